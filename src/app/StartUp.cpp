// The start-up sequence of the main dialog and the updater's self-replacement.
#include "app/PellwickClientApp.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "system/Files.h"
#include "system/Process.h"

namespace {

constexpr const char kNewCopyMark[] = "PellwickClient.exe.update";
constexpr const char kUpdaterName[] = "PellwickClient.exe";
constexpr const char kUpdateSuffix[] = ".update";

// How often, and how far apart, the new copy tries to take the old executable's place: about
// five seconds in all, enough for the old process to be gone.
constexpr int kReplaceAttempts = 25;
constexpr unsigned kReplacePauseMs = 200;

}  // namespace

bool CPellwickClientDlg::OnInitDialog() {
    m_services.EnablePrivilege("SeDebugPrivilege");
    m_progressFile.SetRange(0, 100);
    m_progressTotal.SetRange(0, 100);

    if (!m_services.IsNetworkReachable()) {
        MessageBox("请检查网络是否正常连接！", "更新错误", MB_OK);
        LaunchPlatformAndExit();
        return true;
    }
    if (m_app.m_strServerListURL.empty()) {
        MessageBox("请输传递服务器列表参数 格式： ...exe http://..../..serverlist.txt auto",
                   "系统提示", MB_OK | MB_ICONERROR);
        PostQuitMessage(0);
        return false;
    }

    SetTimer(IDT_DISPATCH, 100);
    SetTimer(IDT_FALLBACK, 10000);
    m_services.KillProcessesByName("Tolvane.exe");

    // The new copy runs under the name the download gave it, next to the old executable. Only the
    // file name counts: an install folder whose name contains the mark is not a new copy.
    const std::string strOwnPath = m_services.GetModulePath();
    const std::string strMark = std::string("/") + kNewCopyMark;
    if (strOwnPath.size() > strMark.size() &&
        strOwnPath.compare(strOwnPath.size() - strMark.size(), strMark.size(), strMark) == 0) {
        ReplaceOwnExecutable(strOwnPath);
        return true;
    }
    const std::string strLeftover = strOwnPath + kUpdateSuffix;
    if (IsFileReadable(strLeftover)) {
        DeleteFile(strLeftover);
    }

    RequestServerList(m_app.m_strServerListURL);
    m_comboServer.ShowWindow(false);
    return true;
}

void CPellwickClientDlg::ReplaceOwnExecutable(const std::string& strOwnPath) {
    // The old updater, which started this copy, must be gone before its file is replaced.
    m_services.KillProcessesByName(kUpdaterName);
    // The target is this path without its final ".update" (a folder named "x.update" stays).
    const std::string strTarget =
        strOwnPath.substr(0, strOwnPath.size() - (sizeof(kUpdateSuffix) - 1));
    const std::string strStaged = strTarget + ".new";
    // Copy beside the target, then rename over it: the install always has a whole updater.
    for (int nAttempt = 0; nAttempt < kReplaceAttempts; ++nAttempt) {
        if (CopyFileTo(strOwnPath, strStaged) && RenameReplace(strStaged, strTarget)) {
            break;
        }
        DeleteFile(strStaged);
        m_services.Sleep(kReplacePauseMs);
    }
    // Replaced or not, the player gets the platform.
    LaunchPlatformAndExit();
}
