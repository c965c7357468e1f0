/*
 * Drives the window message loop through a test front end whose NowMs is a virtual clock, and
 * checks timer order, killed timers, the run's time limit, the order of posts from a worker
 * thread, and the message queue's drop limit and wake batching. CRecordingWnd records each timer
 * fire with the clock's time and each WM_TEST payload. Its hooks run from OnInitDialog, where
 * timers and threads are started, and from each WM_TIMER. RunModal(fe) returns the code passed to
 * EndModal or PostQuitMessage, or -1 when the front end's time limit ends the run.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "ui/Controls.h"
#include "ui/TestFrontEnd.h"
#include "ui/Wnd.h"

namespace {

// Messages from WM_USER on are free for private use, so this one cannot be mistaken for a system
// message.
constexpr UINT WM_TEST = WM_USER + 1;

// A window that records what it handles and can be told to end or to kill a timer.
class CRecordingWnd : public CWnd {
  public:
    // Each fire is stored as (front end's NowMs when handled, timer id), so whole runs can be
    // compared with exact virtual times.
    std::vector<std::pair<std::uint64_t, UINT>> m_timers;  // (time, id)
    std::vector<WPARAM> m_messages;
    std::function<void(CRecordingWnd&)> m_fnInit;
    // Runs after the fire is recorded, so a fire that kills its own timer or ends the run is still
    // counted.
    std::function<void(CRecordingWnd&, UINT)> m_fnTimer;

  protected:
    bool OnInitDialog() override {
        if (m_fnInit) {
            m_fnInit(*this);
        }
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TIMER) {
            m_timers.emplace_back(GetFrontEnd()->NowMs(), static_cast<UINT>(wParam));
            if (m_fnTimer) {
                m_fnTimer(*this, static_cast<UINT>(wParam));
            }
            return 0;
        }
        if (message == WM_TEST) {
            m_messages.push_back(wParam);
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Timer 1000 is due every 100 ms and timer 1001 at 250 ms, and 1001 kills itself on its first
// fire. So the fires are 100, 200, 250 (1001), 300 and 400. At 400 NowMs reaches the limit and
// EndModal(7) ends the run.
TEST(MessageLoop, TimersRunOnTheVirtualClockInOrder) {
    CRecordingWnd wnd;
    wnd.m_fnInit = [](CRecordingWnd& w) {
        w.SetTimer(1000, 100);
        w.SetTimer(1001, 250);
    };
    wnd.m_fnTimer = [](CRecordingWnd& w, UINT id) {
        if (id == 1001) {
            w.KillTimer(1001);
        }
        if (w.GetFrontEnd()->NowMs() >= 400) {
            w.EndModal(7);
        }
    };
    CTestFrontEnd fe;
    EXPECT_EQ(wnd.RunModal(fe), 7);
    const std::vector<std::pair<std::uint64_t, UINT>> expected = {
        {100, 1000}, {200, 1000}, {250, 1001}, {300, 1000}, {400, 1000}};
    EXPECT_EQ(wnd.m_timers, expected);
}

// Timer 5 fires once at 10 ms and kills itself. With nothing left to end the run, only the front
// end's time limit stops it, so RunModal gives -1 and m_bTimedOut is set.
TEST(MessageLoop, KilledTimerNeverFiresAgainAndTimeLimitEndsTheRun) {
    CRecordingWnd wnd;
    wnd.m_fnInit = [](CRecordingWnd& w) { w.SetTimer(5, 10); };
    wnd.m_fnTimer = [](CRecordingWnd& w, UINT) { w.KillTimer(5); };
    CTestFrontEnd fe;
    EXPECT_EQ(wnd.RunModal(fe), -1);
    EXPECT_TRUE(fe.m_bTimedOut);
    EXPECT_EQ(wnd.m_timers.size(), 1u);
}

TEST(MessageLoop, MessagesFromWorkersArriveInOrderAndQuitEndsAfterThem) {
    CRecordingWnd wnd;
    std::thread worker;
    // The worker is started from OnInitDialog so the window exists before the first post. The quit
    // is posted after all 10000 messages, and the run must handle every one of them before
    // returning 3.
    wnd.m_fnInit = [&worker](CRecordingWnd& w) {
        worker = std::thread([&w] {
            for (WPARAM i = 0; i < 10000; ++i) {
                w.PostDroppableMessage(WM_TEST, i, 0);
            }
            w.PostQuitMessage(3);
        });
    };
    CTestFrontEnd fe;
    fe.m_fnBusy = [] { return true; };
    EXPECT_EQ(wnd.RunModal(fe), 3);
    // The worker holds a reference to wnd, so it is joined before the results are read.
    worker.join();
    ASSERT_EQ(wnd.m_messages.size(), 10000u);
    for (WPARAM i = 0; i < 10000; ++i) {
        ASSERT_EQ(wnd.m_messages[i], i);
    }
}

// kDropLimit droppable posts fill the queue and the next droppable one is refused. A plain Post is
// still taken, so TakeAll returns kDropLimit + 1 with the plain post last.
TEST(MessageQueue, DroppablePostsAreRefusedOnlyWhenTheQueueIsFull) {
    CMessageQueue queue;
    for (std::size_t i = 0; i < CMessageQueue::kDropLimit; ++i) {
        ASSERT_TRUE(queue.PostDroppable(MSG{WM_TEST, i, 0}));
    }
    EXPECT_FALSE(queue.PostDroppable(MSG{WM_TEST, 0, 0}));
    EXPECT_TRUE(queue.Post(MSG{WM_TEST + 1, 0, 0}));
    std::deque<MSG> out;
    EXPECT_EQ(queue.TakeAll(out), CMessageQueue::kDropLimit + 1);
    EXPECT_EQ(out.back().message, WM_TEST + 1);
}

// Only the post into an empty queue wakes. The second post finds the batch pending, and the wake
// after TakeAll shows that emptying the queue rearms it.
TEST(MessageQueue, WakesOncePerBatch) {
    CMessageQueue queue;
    int nWakes = 0;
    queue.SetWakeHandler([&nWakes] { ++nWakes; });
    queue.Post(MSG{WM_TEST, 0, 0});
    queue.Post(MSG{WM_TEST, 1, 0});
    EXPECT_EQ(nWakes, 1);
    std::deque<MSG> out;
    queue.TakeAll(out);
    queue.Post(MSG{WM_TEST, 2, 0});
    EXPECT_EQ(nWakes, 2);
}

}  // namespace

namespace {

// Adding in bulk must end exactly where adding one by one ends.
TEST(ComboBox, BulkAddEndsAsOneByOne) {
    // The lists cover unsorted names, duplicates and names differing only in case, a single item,
    // an empty string and repeated non-ASCII text. Each box starts with "m" selected at index 0,
    // so any move of the selection must match too.
    const std::vector<std::vector<std::string>> lists = {{"Zeta", "Alpha", "Mid"},
                                                         {"b", "B", "a", "b", "A"},
                                                         {"x"},
                                                         {"", "服务器", "abc", "ABC", "服务器"}};
    for (const auto& names : lists) {
        CComboBox single(1), bulk(2);
        single.AddString("m");
        bulk.AddString("m");
        single.SetCurSel(0);
        bulk.SetCurSel(0);
        int nLast = CB_ERR;
        std::vector<CComboBox::NewItem> items;
        for (std::size_t i = 0; i < names.size(); ++i) {
            // AddString returns the index the item landed at, so nLast ends as the index of the
            // last name, which AddStrings must also return.
            nLast = single.AddString(names[i]);
            // Data i + 1 is distinct for every name, duplicates included, so equal data at each
            // index shows that the items landed in the same places.
            single.SetItemData(nLast, i + 1);
            items.push_back({names[i], i + 1});
        }
        EXPECT_EQ(bulk.AddStrings(items), nLast);
        ASSERT_EQ(bulk.GetCount(), single.GetCount());
        EXPECT_EQ(bulk.GetCurSel(), single.GetCurSel());
        for (int i = 0; i < single.GetCount(); ++i) {
            std::string a, b;
            single.GetLBText(i, a);
            bulk.GetLBText(i, b);
            EXPECT_EQ(a, b);
            EXPECT_EQ(single.GetItemData(i), bulk.GetItemData(i));
        }
    }
}

}  // namespace
