#include "ui/TestFrontEnd.h"

#include "ui/Wnd.h"

void CTestFrontEnd::Run(CWnd& wnd) {
    // The busy answer may change without a message (a test watching its server), so a busy wait
    // looks again every few milliseconds; it gives up after m_realWaitLimit without a message.
    constexpr std::chrono::milliseconds kBusySlice{5};
    auto quietSince = std::chrono::steady_clock::now();
    while (!wnd.IsModalEnded()) {
        if (wnd.GetQueue().Size() > 0) {
            wnd.PumpOnce();
            quietSince = std::chrono::steady_clock::now();
            continue;
        }
        if (m_fnBusy && m_fnBusy()) {
            if (!wnd.GetQueue().WaitUntil(std::chrono::steady_clock::now() + kBusySlice) &&
                std::chrono::steady_clock::now() - quietSince > m_realWaitLimit) {
                m_bTimedOut = true;
                wnd.EndModal(-1);
            }
            continue;
        }
        const auto next = wnd.NextTimerDue();
        if (!next || *next > m_nLimitMs) {
            m_bTimedOut = true;
            wnd.EndModal(-1);
            break;
        }
        if (*next > m_nNowMs) {
            m_nNowMs = *next;
        }
        wnd.PumpOnce();
    }
}

int CTestFrontEnd::MessageBox(CWnd*, const std::string& strText, const std::string& strCaption,
                              UINT nType) {
    m_messageBoxes.push_back({strText, strCaption, nType});
    return IDOK;
}

void CTestFrontEnd::Invalidate(const CRect& rect, bool) {
    m_invalidated.push_back(rect);
}
