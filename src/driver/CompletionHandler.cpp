// The completion handler: every finished download moves the update one step on. Also the
// requests that queue the server-list and manifest downloads, and the common end.
#include <filesystem>
#include <memory>

#include "app/PellwickClientApp.h"
#include "driver/FormatText.h"
#include "driver/PellwickClientDlg.h"
#include "driver/SessionServices.h"
#include "serverlist/ServerListReader.h"
#include "system/Files.h"
#include "system/Md5.h"
#include "system/Process.h"

namespace {

// The programs started, besides the launcher, when an update has finished.
constexpr const char* kSiblingPrograms[] = {"qarv1.exe", "mesk1.exe", "tilo1.exe", "brun1.exe"};

bool EqualsAsciiNoCase(const std::string& a, const std::string& b) {
    auto fold = [](char c) {
        return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
    };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [&](char x, char y) { return fold(x) == fold(y); });
}

bool IsSamePath(const std::string& a, const std::string& b) {
    return std::filesystem::path(a).lexically_normal() ==
           std::filesystem::path(b).lexically_normal();
}

// A new job notifying dlg; the registry takes it over with Add.
std::unique_ptr<CInetFile> NewJob(int nKind, CWnd* pDlg) {
    auto pJob = std::make_unique<CInetFile>();
    pJob->m_bStatusCallback = true;
    pJob->m_nKind = nKind;
    pJob->m_hNotifyWnd = pDlg;
    return pJob;
}

// A new empty temporary file for a downloaded list or manifest. Without one the download fails
// to write, which the session treats like a failed download.
std::string NewTempFile() {
    std::string strPath;
    MakeTempFile("Xml", strPath);
    return strPath;
}

}  // namespace

void CPellwickClientDlg::RequestServerList(std::string strURL) {
    const std::string strTemp = NewTempFile();
    m_files.Clear();
    m_progressFile.SetPos(0);
    m_progressTotal.SetPos(0);
    SetStatus("正在连接获取服务器列表", 0);
    m_dwTotalDone = 0;
    auto pJob = NewJob(JOB_SERVER_LIST, this);
    pJob->m_strURL = std::move(strURL);
    pJob->m_strLocalPath = strTemp;
    m_jobs.Add(pJob.release());
}

void CPellwickClientDlg::RequestManifest() {
    const int nSel = m_comboServer.GetCurSel();
    if (nSel == CB_ERR) {
        return;
    }
    const auto* pServer = reinterpret_cast<const CServer*>(m_comboServer.GetItemData(nSel));
    if (!pServer) {
        return;
    }
    const std::string strTemp = NewTempFile();
    m_files.Clear();
    m_progressFile.SetPos(0);
    m_progressTotal.SetPos(0);
    SetStatus(FormatText("正在连接：%s", pServer->m_strName.c_str()), 0);
    m_dwTotalDone = 0;
    auto pJob = NewJob(JOB_MANIFEST, this);
    pJob->m_strURL = pServer->m_strURL;
    pJob->m_strServerName = pServer->m_strName;
    pJob->m_strLocalPath = strTemp;
    m_jobs.Add(pJob.release());
}

void CPellwickClientDlg::RefillServerCombo() {
    // Emptying the box at once ends where deleting item 0 until the box refuses ends, without
    // the quadratic cost on long lists.
    m_comboServer.ResetContent();
    m_servers.FillComboBox(m_comboServer);
}

void CPellwickClientDlg::LaunchPlatformAndExit() {
    m_services.ShellExecute("Tolvane.exe", "auto", "");
    m_services.ExitProcess(0);
}

LRESULT CPellwickClientDlg::OnDownloadDone(WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_csSession);
    const std::uint32_t nKind = HIWORD(wParam);
    const std::uint32_t nCode = LOWORD(wParam);
    auto* pJob = reinterpret_cast<CInetFile*>(lParam);
    if (!pJob) {
        return 0;
    }
    bool bEnded = false;
    switch (nKind) {
        case JOB_SERVER_LIST:
            bEnded = HandleServerListDone(pJob, nCode);
            break;
        case JOB_MANIFEST:
            bEnded = HandleManifestDone(pJob, nCode);
            break;
        case JOB_FILE:
            bEnded = HandleFileDone(pJob, nCode);
            break;
        default:
            break;
    }
    if (bEnded) {
        return 0;
    }
    m_jobs.Delete(pJob);
    if (nKind == JOB_FILE && m_jobs.GetCount() == 0) {
        SetStatus("更新完毕", nCode);
        for (const char* szProgram : kSiblingPrograms) {
            m_services.ShellExecute(szProgram, "", "open");
        }
        LaunchPlatformAndExit();
        return 0;
    }
    --m_nRunning;
    return 0;
}

bool CPellwickClientDlg::HandleServerListDone(CInetFile* pJob, std::uint32_t nCode) {
    // A failed download leaves the file empty or cut short; the reading then finds fewer lines.
    const std::uint32_t nCount = ReadServerList(pJob->m_strLocalPath, m_servers);
    if (nCount == SERVER_LIST_NOT_OPENED) {
        return false;
    }
    if (nCount == 0) {
        SetStatus("获得服务器列表失败", 0);
        LaunchPlatformAndExit();
        return true;
    }
    SetStatus(FormatText("获取服务器列表成功,共取得 %u 个可选服务器", nCount), nCode);
    RefillServerCombo();
    if (m_app.m_bAuto) {
        RequestManifest();
    }
    DeleteFile(pJob->m_strLocalPath);
    return false;
}

bool CPellwickClientDlg::HandleManifestDone(CInetFile* pJob, std::uint32_t nCode) {
    if (nCode != RESULT_OK) {
        SetStatus(FormatText("%s：%s", pJob->m_strError.c_str(), pJob->m_strServerName.c_str()),
                  nCode);
        return false;
    }
    SetStatus(FormatText("获取更新文件列表成功：%s", pJob->m_strServerName.c_str()), nCode);
    if (!m_files.Load(pJob->m_strLocalPath)) {
        DeleteFile(pJob->m_strLocalPath);
        return false;
    }
    for (const std::string& strName : m_files.TakeUnsafeNames()) {
        SetStatus(FormatText("文件路径不安全 [%s]", strName.c_str()), nCode);
    }
    m_nFilesLeft = m_files.SelectNeedUpdate();
    m_dwTotalBytes = m_files.GetTotalLength();
    if (m_nFilesLeft == 0) {
        SetStatus("你当前的版本是最新的", nCode);
        // The process ends here; leave no temporary manifest behind.
        DeleteFile(pJob->m_strLocalPath);
        LaunchPlatformAndExit();
        return true;
    }
    SetStatus(
        FormatText("需更新文件数: %u, 文件总长度: %u KB", m_nFilesLeft, m_dwTotalBytes / 1024),
        nCode);
    while (CUpdateFile* pEntry = m_files.PopFirst()) {
        const std::unique_ptr<CUpdateFile> pFile(pEntry);
        QueueFileJob(*pFile, pJob->m_strServerName);
    }
    KillTimer(IDT_FALLBACK);
    DeleteFile(pJob->m_strLocalPath);
    return false;
}

void CPellwickClientDlg::QueueFileJob(const CUpdateFile& file, const std::string& strServerName) {
    // Resolved paths use "/" only; the directory is everything before the last one.
    const std::string& strPath = file.m_strFilePath;
    const std::size_t nSlash = strPath.rfind('/');
    const std::string strDir =
        nSlash == std::string::npos ? std::string() : strPath.substr(0, nSlash);
    if (!strDir.empty() && !IsDirectory(strDir)) {
        CreateDirectoryChain(strDir);
    }
    auto pJob = NewJob(JOB_FILE, this);
    pJob->m_strURL = file.m_strURL;
    pJob->m_strServerName = strServerName;
    pJob->m_strLocalPath = strPath;
    pJob->m_dwLength = static_cast<std::uint32_t>(file.m_nLength);
    pJob->m_strFileName = file.m_strFileName;
    pJob->m_strFileMD5 = file.m_strFileMD5;
    pJob->m_bRegister = file.m_bRegister;
    pJob->m_bExecute = file.m_bExecute;
    pJob->m_strExecutePar = file.m_strExecutePar;
    m_jobs.Add(pJob.release());
}

bool CPellwickClientDlg::HandleFileDone(CInetFile* pJob, std::uint32_t nCode) {
    const std::string& strTarget = pJob->m_strLocalPath;
    const std::string strDownload = strTarget + ".update";
    if (nCode != RESULT_OK) {
        SetStatus(
            FormatText("下载文件失败 [%s], 错误代码 [%u]", pJob->m_strFileName.c_str(), nCode),
            nCode);
        return false;
    }
    if (!EqualsAsciiNoCase(Md5OfFile(strDownload), pJob->m_strFileMD5)) {
        // Never install what the manifest does not vouch for; the target stays as it was.
        SetStatus(FormatText("文件校验失败 [%s]", pJob->m_strFileName.c_str()), nCode);
        DeleteFile(strDownload);
        return false;
    }
    --m_nFilesLeft;
    if (!IsFileReadable(strTarget)) {
        // A new file: executable when it is a program or the manifest runs it.
        std::uint32_t nMode = 0;
        if ((pJob->m_bExecute || IsNativeExecutable(strDownload)) &&
            GetFileMode(strDownload, nMode)) {
            SetFileMode(strDownload, nMode | ((nMode & 0444) >> 2));
        }
        InstallFile(pJob);
        return false;
    }
    // A replaced file keeps the permission bits of the old one.
    std::uint32_t nMode = 0;
    if (GetFileMode(strTarget, nMode)) {
        SetFileMode(strDownload, nMode);
    }
    if (IsSamePath(strTarget, m_services.GetModulePath())) {
        // The updater's own new copy: it takes over, replaces this executable and hands over.
        if (m_services.StartProcess(strDownload)) {
            m_services.ExitProcess(0);
            return true;
        }
        // A copy that cannot be started (a Windows program without wine, say) never takes the
        // place of the executable that runs: the next start would find no updater that works.
        // The running executable counts as one that cannot be deleted; its copy stays beside it
        // for the next start to remove.
        SetStatus(FormatText("删除文件失败 [%s]", pJob->m_strFileName.c_str()), nCode);
        return false;
    }
    if (DeleteFile(strTarget)) {
        InstallFile(pJob);
    } else {
        SetStatus(FormatText("删除文件失败 [%s]", pJob->m_strFileName.c_str()), nCode);
    }
    return false;
}

void CreateDirectoryChain(const std::string& strPath) {
    if (IsDirectory(strPath)) {
        return;
    }
    // Every prefix that ends before a separator, then the whole path; the first one (the root,
    // empty for an absolute path) is never created.
    std::vector<std::string> prefixes;
    std::string strBuilt;
    for (char c : strPath) {
        if (c == '/') {
            prefixes.push_back(strBuilt);
        }
        strBuilt += c;
    }
    prefixes.push_back(strBuilt);
    for (std::size_t i = 1; i < prefixes.size(); ++i) {
        CreateDirectory(prefixes[i]);
    }
}
