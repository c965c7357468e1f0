// Running download jobs in tests: start a job, wait for its worker, and check what it posted.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>

#include "download/InetFile.h"
#include "ui/Wnd.h"

// What one or more runs of a job posted, once checked for form.
struct CJobOutcome {
    int nResult = -1;  // the code of the last WM_DOWNLOAD_DONE
    std::size_t nDone = 0;
    std::size_t nProgress = 0;
    std::uint64_t nProgressBytes = 0;  // sum of the progress messages' low words
};

// Checks that every message names the job and its kind, that each progress piece holds 1 to 1024
// bytes, and that a WM_DOWNLOAD_DONE ends each run (so the last message is one).
inline CJobOutcome CheckMessages(const std::deque<MSG>& messages, const CInetFile& job) {
    CJobOutcome outcome;
    for (const MSG& msg : messages) {
        EXPECT_EQ(msg.lParam, reinterpret_cast<LPARAM>(&job));
        EXPECT_EQ(HIWORD(msg.wParam), static_cast<std::uint32_t>(job.m_nKind));
        if (msg.message == WM_DOWNLOAD_PROGRESS) {
            EXPECT_GE(LOWORD(msg.wParam), 1u);
            EXPECT_LE(LOWORD(msg.wParam), 1024u);
            ++outcome.nProgress;
            outcome.nProgressBytes += LOWORD(msg.wParam);
        } else {
            EXPECT_EQ(msg.message, WM_DOWNLOAD_DONE);
            ++outcome.nDone;
            outcome.nResult = static_cast<int>(LOWORD(msg.wParam));
        }
    }
    EXPECT_FALSE(messages.empty());
    if (!messages.empty()) {
        EXPECT_EQ(messages.back().message, WM_DOWNLOAD_DONE);
    }
    return outcome;
}

// Starts the job (posting to wnd), waits until its run has ended and checks what it posted.
inline CJobOutcome RunJob(CInetFile& job, CWnd& wnd) {
    job.m_hNotifyWnd = &wnd;
    EXPECT_TRUE(job.Start());
    job.WaitThread();
    std::deque<MSG> messages;
    wnd.GetQueue().TakeAll(messages);
    return CheckMessages(messages, job);
}
