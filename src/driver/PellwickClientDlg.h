// CPellwickClientDlg: the one window, and the owner of the update session: the server list, the
// manifest, the job registry, the counters that the window shows, the status line and the log.
//
// Everything here runs on the UI thread; workers only post WM_DOWNLOAD_PROGRESS and
// WM_DOWNLOAD_DONE. m_csSession is held for the whole of the completion, dispatch-tick and
// progress handlers; a collection's own lock is only ever taken after it.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "download/InetFiles.h"
#include "manifest/UpdateFiles.h"
#include "serverlist/Server.h"
#include "ui/Controls.h"
#include "ui/Resource.h"
#include "ui/Wnd.h"

class CPellwickClientApp;
class CSessionServices;

class CPellwickClientDlg : public CWnd {
  public:
    // The application's URL and flag are read at start-up; services are borrowed for the
    // dialog's life. The base directories of the manifest come from files (tests pass their own).
    CPellwickClientDlg(const CPellwickClientApp& app, CSessionServices& services);
    CPellwickClientDlg(const CPellwickClientApp& app, CSessionServices& services,
                       std::string strModuleDir, std::string strWindowsDir,
                       std::string strSystemDir);
    ~CPellwickClientDlg() override;

    // The session (the update driver).
    void RequestServerList(std::string strURL);
    void RequestManifest();
    void RefillServerCombo();
    void LaunchPlatformAndExit();
    void InstallFile(CInetFile* pJob);
    void SetStatus(std::string strText, std::uint32_t nCode);

    // Handlers of the message map.
    LRESULT OnDownloadDone(WPARAM wParam, LPARAM lParam);
    LRESULT OnDownloadProgress(WPARAM wParam, LPARAM lParam);
    void OnTimer(UINT nIDEvent);

    // The remaining amount the window paints: "还剩: %u个文件, 还剩: %u KB".
    std::string FormatRemaining() const;

    // Resource name of the window icon in the Qt resource system: icon-<size>.png after it.
    const char* const m_hIcon = ":/pellwick/icon";
    CProgressCtrl m_progressFile{IDC_PROGRESS_FILE};
    CProgressCtrl m_progressTotal{IDC_PROGRESS_TOTAL};
    CComboBox m_comboServer{IDC_SERVER_COMBO};
    std::uint32_t m_nFilesLeft = 0;
    std::uint32_t m_dwTotalBytes = 0;
    std::uint32_t m_dwTotalDone = 0;
    std::mutex m_csSession;
    CServers m_servers;
    CUpdateFiles m_files;
    CInetFiles m_jobs;
    CListBox m_listLog{IDC_LOG_LIST};
    std::uint32_t m_nMaxRunning = 5;
    std::uint32_t m_nRunning = 0;
    std::string m_strStatus;

  protected:
    bool OnInitDialog() override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

  private:
    void DoDataExchange();
    // The steps of OnDownloadDone for each kind of job; true when the process was ended.
    bool HandleServerListDone(CInetFile* pJob, std::uint32_t nCode);
    bool HandleManifestDone(CInetFile* pJob, std::uint32_t nCode);
    bool HandleFileDone(CInetFile* pJob, std::uint32_t nCode);
    // Queues the download of one manifest entry.
    void QueueFileJob(const CUpdateFile& file, const std::string& strServerName);
    // Running as the updater's new copy: puts it in place of the old executable, then hands over.
    void ReplaceOwnExecutable(const std::string& strOwnPath);

    const CPellwickClientApp& m_app;
    CSessionServices& m_services;
};

// Creates every missing directory of the path, parents first. Reports nothing: a chain that
// could not be made shows later as the download's local-file failure.
void CreateDirectoryChain(const std::string& strPath);
