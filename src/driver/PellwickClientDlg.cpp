/*
 * Builds the dialog, routes download and timer messages to their handlers, appends time-stamped
 * lines to the log, and turns byte counters into the remaining-amount text and the two progress
 * bar positions. Progress handling holds m_csSession while it reads the posted job and adds to
 * m_dwTotalDone.
 */
#include "driver/PellwickClientDlg.h"

#include <algorithm>
#include <climits>

#include "driver/FormatText.h"
#include "driver/SessionServices.h"
#include "system/Files.h"

CPellwickClientDlg::CPellwickClientDlg(const CPellwickClientApp& app, CSessionServices& services)
    : m_app(app), m_services(services) {
    DoDataExchange();
}

CPellwickClientDlg::CPellwickClientDlg(const CPellwickClientApp& app, CSessionServices& services,
                                       std::string strModuleDir, std::string strWindowsDir,
                                       std::string strSystemDir)
    : m_files(std::move(strModuleDir), std::move(strWindowsDir), std::move(strSystemDir)),
      m_app(app),
      m_services(services) {
    DoDataExchange();
}

// Members go in reverse order: the log, then the jobs (each cancelled and waited for), the
// manifest, the server list, the lock and the controls.
CPellwickClientDlg::~CPellwickClientDlg() = default;

void CPellwickClientDlg::DoDataExchange() {
    AddControl(m_progressFile);
    AddControl(m_progressTotal);
    AddControl(m_comboServer);
    AddControl(m_listLog);
}

LRESULT CPellwickClientDlg::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_DOWNLOAD_PROGRESS:
            return OnDownloadProgress(wParam, lParam);
        case WM_DOWNLOAD_DONE:
            return OnDownloadDone(wParam, lParam);
        case WM_TIMER:
            OnTimer(static_cast<UINT>(wParam));
            return 0;
        default:
            return CWnd::WindowProc(message, wParam, lParam);
    }
}

void CPellwickClientDlg::SetStatus(std::string strText, std::uint32_t nCode) {
    m_strStatus = std::move(strText);
    const CLocalTime now = GetLocalTime();
    const int nItem = m_listLog.AddString(
        FormatText("%.2u:%.2u:%.2u %s", now.nHour, now.nMinute, now.nSecond, m_strStatus.c_str()));
    m_listLog.SetItemData(nItem, nCode);
    m_listLog.SetCurSel(nItem);
    // Repaints only the band from y 230 to the dialog's bottom edge.
    Invalidate(CRect{0, 230, kDialogWidth, kDialogHeight}, true);
}

std::string CPellwickClientDlg::FormatRemaining() const {
    // Kilobytes of the total less kilobytes received, each rounded down first; never below 0
    // when more arrived than the manifest announced.
    const std::uint32_t nTotalKb = m_dwTotalBytes >> 10;
    const std::uint32_t nDoneKb = m_dwTotalDone >> 10;
    const std::uint32_t nLeftKb = nTotalKb > nDoneKb ? nTotalKb - nDoneKb : 0;
    return FormatText("还剩: %u个文件, 还剩: %u KB", m_nFilesLeft, nLeftKb);
}

namespace {

// value * 100 / divisor without overflow, as a progress position.
int Percent(std::uint64_t nValue, std::uint64_t nDivisor) {
    // 64-bit arithmetic: 3,000,000,000 of 4,000,000,000 gives 75. A zero divisor is not allowed;
    // both callers check for it.
    return static_cast<int>(std::min<std::uint64_t>(nValue * 100 / nDivisor, INT_MAX));
}

}  // namespace

LRESULT CPellwickClientDlg::OnDownloadProgress(WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(m_csSession);
    // The low word is this chunk's byte count, the high word the job kind.
    const std::uint32_t nChunk = LOWORD(wParam);
    const std::uint32_t nKind = HIWORD(wParam);
    const auto* pJob = reinterpret_cast<const CInetFile*>(lParam);
    if (!pJob) {
        return 0;
    }
    // A length of 0 leaves the file bar as it is.
    if (pJob->m_dwLength != 0) {
        m_progressFile.SetPos(
            Percent(pJob->m_dwBytesDone.load(std::memory_order_relaxed), pJob->m_dwLength));
    }
    // Only file jobs count toward the total received.
    if (nKind == static_cast<std::uint32_t>(JOB_FILE)) {
        m_dwTotalDone += nChunk;
        if (m_dwTotalBytes != 0) {
            m_progressTotal.SetPos(Percent(m_dwTotalDone, m_dwTotalBytes));
        }
    }
    return 0;
}
