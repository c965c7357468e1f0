// Putting a checked download in place of its target, then running or registering it.
#include "driver/FormatText.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "system/Files.h"

void CPellwickClientDlg::InstallFile(CInetFile* pJob) {
    const std::string& strTarget = pJob->m_strLocalPath;
    if (!RenameNoReplace(strTarget + ".update", strTarget)) {
        SetStatus(FormatText("重命名文件失败 [%s]", pJob->m_strFileName.c_str()), 0);
        return;
    }
    SetStatus(FormatText("下载文件成功 [%s]", pJob->m_strFileName.c_str()), 0);
    if (pJob->m_bExecute) {
        m_services.ShellExecute(strTarget, pJob->m_strExecutePar, "");
    }
    if (pJob->m_bRegister) {
        // Quoted, so that a path with blanks reaches the registration tool as one argument.
        m_services.ShellExecute("regsvr32", "/s \"" + strTarget + "\"", "");
    }
}
