// CTestFrontEnd: a front end for tests, on a virtual clock. Timers run in microseconds of real
// time and in a fixed order: the clock jumps straight to the next due timer whenever no message
// waits. While the test says work is in flight (worker threads that will post), the loop waits in
// real time for their messages instead of moving the clock.
//
// UI thread only (the thread that calls RunModal).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/FrontEnd.h"

class CTestFrontEnd : public CFrontEnd {
  public:
    struct MessageBoxCall {
        std::string strText;
        std::string strCaption;
        UINT nType = 0;
    };

    // While this answers true the clock stands still and the loop waits for posted messages
    // (asking again every few milliseconds).
    std::function<bool()> m_fnBusy;
    // The run ends (EndModal(-1)) when the virtual clock passes this many milliseconds.
    std::uint64_t m_nLimitMs = 24ull * 3600 * 1000;
    // The run ends (EndModal(-1)) when a busy wait sees no message for this long, in real time.
    std::chrono::milliseconds m_realWaitLimit{30000};

    // What the window showed.
    std::vector<MessageBoxCall> m_messageBoxes;
    std::vector<CRect> m_invalidated;
    bool m_bTimedOut = false;

    std::uint64_t NowMs() override { return m_nNowMs; }
    void Attach(CWnd&) override {}
    void Run(CWnd& wnd) override;
    void Detach(CWnd&) override {}
    int MessageBox(CWnd* pOwner, const std::string& strText, const std::string& strCaption,
                   UINT nType) override;
    void Invalidate(const CRect& rect, bool bErase) override;

  private:
    std::uint64_t m_nNowMs = 0;
};
