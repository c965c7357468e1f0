/*
 * Runs a window in real time: it handles everything that waits, then sleeps on the window's queue
 * until the earliest timer is due, a message arrives, or one second passes.
 */
#include "ui/RealTimeLoop.h"

#include "ui/Wnd.h"

std::uint64_t SteadyNowMs() {
    static const auto start = std::chrono::steady_clock::now();
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}

void RunRealTimeLoop(CWnd& wnd) {
    while (!wnd.IsModalEnded()) {
        wnd.PumpOnce();
        // This is checked again after pumping, so a handler that ended the run does not cost one
        // more wait.
        if (wnd.IsModalEnded()) {
            break;
        }
        // Without a timer, wake now and then anyway; a message always wakes at once.
        std::uint64_t waitMs = 1000;
        if (const auto next = wnd.NextTimerDue()) {
            const std::uint64_t now = SteadyNowMs();
            // A timer that is already due gives 0, so the loop pumps again at once.
            waitMs = *next > now ? *next - now : 0;
        }
        if (waitMs > 0) {
            wnd.GetQueue().WaitUntil(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs));
        }
    }
}
