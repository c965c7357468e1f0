/*
 * Runs a window modally and delivers its posted messages and timers. RunModal attaches the front
 * end and calls OnInitDialog. Unless that already ended the run, it lets the front end loop, then
 * detaches and returns the result EndModal stored. The front end calls PumpOnce repeatedly: it
 * dispatches the queued messages through WindowProc, stops at WM_QUIT or once EndModal has run,
 * and then fires due timers.
 */
#include "ui/Wnd.h"

bool CWnd::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_queue.Post(MSG{message, wParam, lParam});
}

bool CWnd::PostDroppableMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_queue.PostDroppable(MSG{message, wParam, lParam});
}

int CWnd::RunModal(CFrontEnd& frontEnd) {
    m_pFrontEnd = &frontEnd;
    m_bEnded = false;
    m_nResult = 0;
    frontEnd.Attach(*this);
    OnInitDialog();
    // OnInitDialog may already have called EndModal; the front end's loop is then skipped, but
    // Detach still runs.
    if (!m_bEnded) {
        frontEnd.Run(*this);
    }
    frontEnd.Detach(*this);
    m_pFrontEnd = nullptr;
    return m_nResult;
}

void CWnd::EndModal(int nResult) {
    // Only the first call counts: a later EndModal, such as one from a WM_QUIT after OnCancel,
    // keeps the earlier result.
    if (!m_bEnded) {
        m_bEnded = true;
        m_nResult = nResult;
    }
}

void CWnd::PostQuitMessage(int nExitCode) { PostMessage(WM_QUIT, static_cast<WPARAM>(nExitCode), 0); }

void CWnd::SetTimer(UINT nId, UINT nElapseMs) {
    m_timers.Set(nId, nElapseMs, m_pFrontEnd ? m_pFrontEnd->NowMs() : 0);
}

bool CWnd::KillTimer(UINT nId) { return m_timers.Kill(nId); }

void CWnd::Invalidate(const CRect& rect, bool bErase) {
    if (m_pFrontEnd) {
        m_pFrontEnd->Invalidate(rect, bErase);
    }
}

int CWnd::MessageBox(const std::string& strText, const std::string& strCaption, UINT nType) {
    return m_pFrontEnd ? m_pFrontEnd->MessageBox(this, strText, strCaption, nType) : IDOK;
}

LRESULT CWnd::WindowProc(UINT message, WPARAM, LPARAM) {
    if (message == WM_CLOSE) {
        OnCancel();
    }
    return 0;
}

std::size_t CWnd::PumpOnce() {
    std::size_t nHandled = 0;
    // The queue is taken once per call, so messages that handlers post during this batch wait for
    // the next PumpOnce.
    m_queue.TakeAll(m_batch);
    while (!m_batch.empty() && !m_bEnded) {
        const MSG msg = m_batch.front();
        m_batch.pop_front();
        ++nHandled;
        if (msg.message == WM_QUIT) {
            // wParam carries the exit code: PostQuitMessage(3) ends the run with 3.
            EndModal(static_cast<int>(msg.wParam));
            break;
        }
        WindowProc(msg.message, msg.wParam, msg.lParam);
    }
    if (m_bEnded) {
        // The window is gone: what was still queued is never delivered.
        m_batch.clear();
        return nHandled;
    }
    // One clock reading serves the whole pass; each TakeDue call yields at most one due id, so the
    // loop runs until none is due.
    const std::uint64_t nowMs = m_pFrontEnd ? m_pFrontEnd->NowMs() : 0;
    while (!m_bEnded) {
        const std::optional<UINT> id = m_timers.TakeDue(nowMs);
        if (!id) {
            break;
        }
        ++nHandled;
        WindowProc(WM_TIMER, *id, 0);
    }
    return nHandled;
}
