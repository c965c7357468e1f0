// The two window timers: the dispatch tick that starts queued jobs one at a time, and the
// deadline that hands over to the launcher when the file jobs are not queued in time.
#include "driver/FormatText.h"
#include "driver/PellwickClientDlg.h"

void CPellwickClientDlg::OnTimer(UINT nIDEvent) {
    if (nIDEvent == IDT_FALLBACK) {
        LaunchPlatformAndExit();
        return;
    }
    if (nIDEvent != IDT_DISPATCH) {
        return;
    }
    std::lock_guard lock(m_csSession);
    if (m_nRunning >= m_nMaxRunning) {
        return;
    }
    // Only the first job is looked at, and it stays first until its completion is handled: the
    // jobs run strictly one after another, in the order they were queued.
    CInetFile* pJob = m_jobs.GetFirst();
    if (!pJob || pJob->m_nStartCount != 0) {
        return;
    }
    if (pJob->m_nKind == JOB_FILE) {
        SetStatus(FormatText("正在更新文件：%s", pJob->m_strFileName.c_str()), 0);
    }
    ++m_nRunning;
    if (!pJob->Start()) {
        // No worker could be made: the job counts as finished with a failure, so that the queue
        // moves on instead of waiting behind it for ever.
        PostMessage(WM_DOWNLOAD_DONE,
                    MAKEWPARAM(static_cast<std::uint32_t>(RESULT_NET_FAILURE),
                               static_cast<std::uint32_t>(pJob->m_nKind)),
                    reinterpret_cast<LPARAM>(pJob));
    }
}
