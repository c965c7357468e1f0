// CInetFile: one download job: what to fetch, where to write it, what to do with it afterwards,
// and the bookkeeping of its worker thread.
//
// The UI thread fills the fields, then calls Start; while the worker runs, it writes only
// m_dwBytesDone, m_strError and m_strURL (the server-list fallback) and reports by posting
// WM_DOWNLOAD_PROGRESS after every piece and exactly one WM_DOWNLOAD_DONE as its last touch of
// the job. The UI thread reads the other fields only after WM_DOWNLOAD_DONE. Destroying a job
// cancels its transfer and waits for the worker; the registry (CInetFiles) owns every job.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "download/ZendryThread.h"
#include "ui/Message.h"

// Job kinds (m_nKind; the high word of both notifications' wParam).
inline constexpr int JOB_SERVER_LIST = 0;
inline constexpr int JOB_MANIFEST = 1;
inline constexpr int JOB_FILE = 2;

// Result codes (the low word of WM_DOWNLOAD_DONE's wParam).
inline constexpr int RESULT_OK = 0;
inline constexpr int RESULT_BAD_URL = 1;
inline constexpr int RESULT_NET_FAILURE = 2;
inline constexpr int RESULT_REDIRECT_FAILED = 3;
inline constexpr int RESULT_BAD_REDIRECT_URL = 4;
inline constexpr int RESULT_NOT_HTTP = 5;
inline constexpr int RESULT_HTTP_STATUS = 6;
inline constexpr int RESULT_LOCAL_FILE = 7;
inline constexpr int RESULT_CANCELLED = 8;
inline constexpr int RESULT_URL_INVALID = 9;

// Notifications: wParam = MAKEWPARAM(chunk size or result code, kind), lParam = the job.
inline constexpr UINT WM_DOWNLOAD_PROGRESS = WM_USER + 100;
inline constexpr UINT WM_DOWNLOAD_DONE = WM_USER + 101;

// The text of a result code (codes outside 1..9 give the default connect-failure text).
const char* ResultCodeText(int nCode);

class CInetFile : public CZendryThread {
  public:
    // Thrown by RaiseError inside one attempt of the worker and caught there; never leaves Run.
    struct CInetFileException {
        int m_nCode = 0;
    };

    CInetFile();
    ~CInetFile() override;

    // UI thread: counts the start, waits for a previous run, clears the cancel flag and starts a
    // new worker; true when a worker now runs the job.
    bool Start();
    // Worker thread: stores the code's text in m_strError, then throws CInetFileException.
    [[noreturn]] void RaiseError(int nCode);

    std::string m_strError;
    bool m_bStatusCallback = false;
    int m_nKind = JOB_FILE;
    std::string m_strLocalPath;
    std::string m_strFileName;
    std::string m_strURL;
    std::string m_strFileMD5;
    HWND m_hNotifyWnd = nullptr;
    std::string m_strServerName;
    std::atomic<bool> m_bCancel{false};
    int m_nStartCount = 0;
    std::atomic<std::uint32_t> m_dwBytesDone{0};
    std::uint32_t m_dwLength = 0;
    bool m_bRegister = false;
    bool m_bExecute = false;
    std::string m_strExecutePar;
    // Where a server-list job makes its second attempt: the build's fallback server-list URL,
    // unless the creator sets another before Start.
    std::string m_strFallbackURL;

  protected:
    // The transfer (InetWorker.cpp).
    void Run() override;
};
