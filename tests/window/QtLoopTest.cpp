// The Qt front end's loop: messages from other threads, window timers, a flood of posts, a nested
// event loop inside a handler, and message boxes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QMetaObject>
#include <QTimer>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "ui/Wnd.h"
#include "ui/qt/QtFrontEnd.h"

namespace {

// A private message id above WM_USER, used for every test post.
constexpr UINT WM_TEST = WM_USER + 1;

// A window whose initialisation, messages and timers are the test's functions.
class CLoopWnd : public CWnd {
  public:
    std::function<void(CLoopWnd&)> m_fnInit;
    // Called for each WM_TEST with its wParam; without it WM_TEST goes to CWnd::WindowProc.
    std::function<void(CLoopWnd&, WPARAM)> m_fnMessage;
    std::function<void(CLoopWnd&, UINT)> m_fnTimer;

  protected:
    bool OnInitDialog() override {
        if (m_fnInit) {
            m_fnInit(*this);
        }
        return true;
    }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_TEST && m_fnMessage) {
            m_fnMessage(*this, wParam);
            return 0;
        }
        if (message == WM_TIMER && m_fnTimer) {
            m_fnTimer(*this, static_cast<UINT>(wParam));
            return 0;
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// The message box now shown, or null.
QMessageBox* ShownMessageBox() {
    // Returns the first visible QMessageBox among the top-level widgets, which is how the tests
    // reach a box opened by a blocking call.
    for (QWidget* pWidget : QApplication::topLevelWidgets()) {
        if (auto* pBox = qobject_cast<QMessageBox*>(pWidget); pBox && pBox->isVisible()) {
            return pBox;
        }
    }
    return nullptr;
}

// Four threads each post 20000 messages. wParam carries the thread in bits 24 and up and the
// sequence number in the low 24 bits, which is enough because 20000 is below 2^24. The handler
// checks that each thread's numbers arrive contiguously, and ends the run with 5 at message 80000.
TEST(QtLoop, MessagesFromWorkerThreadsAreAllHandledInTheirOrder) {
    constexpr unsigned kThreads = 4;
    constexpr unsigned kEach = 20000;
    CLoopWnd wnd;
    std::vector<std::thread> workers;
    std::vector<WPARAM> next(kThreads, 0);
    unsigned nHandled = 0;
    bool bInOrder = true;
    wnd.m_fnInit = [&](CLoopWnd& w) {
        for (unsigned t = 0; t < kThreads; ++t) {
            workers.emplace_back([&w, t] {
                for (WPARAM i = 0; i < kEach; ++i) {
                    w.PostMessage(WM_TEST, (WPARAM{t} << 24) | i, 0);
                }
            });
        }
    };
    wnd.m_fnMessage = [&](CLoopWnd& w, WPARAM wParam) {
        const WPARAM t = wParam >> 24;
        const WPARAM i = wParam & 0xFFFFFF;
        // bInOrder stays false once any message is out of order, and t is range-checked before
        // next is indexed.
        bInOrder = bInOrder && t < kThreads && next[t] == i;
        if (t < kThreads) {
            next[t] = i + 1;
        }
        if (++nHandled == kThreads * kEach) {
            w.EndModal(5);
        }
    };
    CQtFrontEnd frontEnd;
    EXPECT_EQ(wnd.RunModal(frontEnd), 5);
    // The workers are joined only after the run, since the handler, not the join, waits for their
    // last message.
    for (std::thread& worker : workers) {
        worker.join();
    }
    EXPECT_EQ(nHandled, kThreads * kEach);
    EXPECT_TRUE(bInOrder);
}

// Timer 1 (20 ms) kills itself and sets timer 2 (15 ms). On its second fire, the third in all,
// timer 2 is killed and timer 3 (5 ms) is set, and timer 3 ends the run with 9, giving the
// sequence 1, 2, 2, 3.
TEST(QtLoop, TimersFireWhenDueAndAKilledTimerNeverAgain) {
    // Each handler sets the next timer, so the order is fixed whatever the machine's load.
    CLoopWnd wnd;
    CQtFrontEnd frontEnd;
    struct Fire {
        UINT id;
        std::uint64_t nEarliestMs;  // the set time (read before SetTimer) plus the period
        std::uint64_t nFiredMs;
    };
    std::vector<UINT> fired;
    std::vector<Fire> firstFires;
    std::uint64_t nEarliest = 0;
    auto setTimer = [&](CLoopWnd& w, UINT id, UINT nMs) {
        // NowMs is read before SetTimer, so nEarliest is a lower bound on the time the new timer
        // may first fire.
        nEarliest = frontEnd.NowMs() + nMs;
        w.SetTimer(id, nMs);
    };
    wnd.m_fnInit = [&](CLoopWnd& w) { setTimer(w, 1, 20); };
    wnd.m_fnTimer = [&](CLoopWnd& w, UINT id) {
        // A fire counts as first when the previous fire was of another timer. Only those fires are
        // checked against nEarliest, because repeats are due one period later.
        const bool bFirst = fired.empty() || fired.back() != id;
        fired.push_back(id);
        if (bFirst) {
            firstFires.push_back({id, nEarliest, frontEnd.NowMs()});
        }
        if (id == 1) {
            w.KillTimer(1);
            setTimer(w, 2, 15);
        } else if (id == 2 && fired.size() == 3) {
            w.KillTimer(2);
            setTimer(w, 3, 5);
        } else if (id == 3) {
            w.EndModal(9);
        }
    };
    EXPECT_EQ(wnd.RunModal(frontEnd), 9);
    EXPECT_EQ(fired, (std::vector<UINT>{1, 2, 2, 3}));
    for (const Fire& fire : firstFires) {
        SCOPED_TRACE(fire.id);
        EXPECT_GE(fire.nFiredMs, fire.nEarliestMs);
    }
}

// The worker floods droppable posts until bStop is set, and a zero-delay Qt timer stands in for
// painting and input. Timer 1 ends the run only once that Qt event has run, so the test finishes
// only if the flood leaves room for both Qt's events and window timers.
TEST(QtLoop, AFloodOfPostsLeavesRoomForQtEventsAndTimers) {
    CLoopWnd wnd;
    std::atomic<bool> bStop{false};
    std::thread worker;
    bool bQtEventSeen = false;
    unsigned nHandled = 0;
    wnd.m_fnInit = [&](CLoopWnd& w) {
        w.SetTimer(1, 10);
        worker = std::thread([&w, &bStop] {
            while (!bStop.load()) {
                w.PostDroppableMessage(WM_TEST, 0, 0);
            }
        });
        // One of Qt's own events, as painting and input are: it must get its turn.
        QTimer::singleShot(0, [&bQtEventSeen] { bQtEventSeen = true; });
    };
    wnd.m_fnMessage = [&](CLoopWnd&, WPARAM) { ++nHandled; };
    wnd.m_fnTimer = [&](CLoopWnd& w, UINT) {
        if (bQtEventSeen) {
            // Stops the worker before ending, so its posting loop exits. It is set again after
            // RunModal so the join below always finds the flag set.
            bStop = true;
            w.EndModal(1);
        }
    };
    CQtFrontEnd frontEnd;
    EXPECT_EQ(wnd.RunModal(frontEnd), 1);
    bStop = true;
    worker.join();
    EXPECT_TRUE(bQtEventSeen);
    EXPECT_GT(nHandled, 0u);
}

// Message 1 opens a message box. Inside the box's loop a zero-delay timer posts message 2 and then
// queues the box's closing. The log must show message 2 handled only after the box has closed, not
// within the box's loop.
TEST(QtLoop, AMessageBoxInsideAHandlerDoesNotPumpAgainInside) {
    CLoopWnd wnd;
    CQtFrontEnd frontEnd;
    std::vector<std::string> log;
    wnd.m_fnInit = [](CLoopWnd& w) { w.PostMessage(WM_TEST, 1, 0); };
    wnd.m_fnMessage = [&](CLoopWnd& w, WPARAM wParam) {
        if (wParam != 1) {
            log.push_back("second");
            w.EndModal(4);
            return;
        }
        log.push_back("box");
        // Inside the box's own loop a message arrives, then the box closes; the closing is
        // queued after the wake that the post causes.
        QTimer::singleShot(0, [&w] {
            w.PostMessage(WM_TEST, 2, 0);
            QMetaObject::invokeMethod(
                qApp,
                [] {
                    if (QMessageBox* pBox = ShownMessageBox()) {
                        pBox->accept();
                    }
                },
                Qt::QueuedConnection);
        });
        // Blocks in the box's own Qt loop until the queued accept closes it.
        w.MessageBox("text", "caption", MB_OK);
        log.push_back("box closed");
    };
    EXPECT_EQ(wnd.RunModal(frontEnd), 4);
    EXPECT_EQ(log, (std::vector<std::string>{"box", "box closed", "second"}));
}

// MB_OK must show no icon and MB_ICONERROR the critical one. The zero-delay timer runs once the
// box's loop is up: it reads the title, text, icon and button count, then accepts, so MessageBox
// returns IDOK. The non-ASCII strings check the conversion from UTF-8.
TEST(QtLoop, MessageBoxShowsCaptionTextAndIcon) {
    struct Case {
        UINT nType;
        QMessageBox::Icon icon;
    };
    const Case cases[] = {{MB_OK, QMessageBox::NoIcon},
                          {MB_OK | MB_ICONERROR, QMessageBox::Critical}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.nType);
        QString strTitle, strText;
        // Starts at an icon neither case expects, so a box that was never found cannot pass the
        // check.
        QMessageBox::Icon icon = QMessageBox::Information;
        qsizetype nButtons = 0;
        QTimer::singleShot(0, [&] {
            QMessageBox* pBox = ShownMessageBox();
            ASSERT_NE(pBox, nullptr);
            strTitle = pBox->windowTitle();
            strText = pBox->text();
            icon = pBox->icon();
            nButtons = pBox->buttons().size();
            pBox->accept();
        });
        CQtFrontEnd frontEnd;
        EXPECT_EQ(frontEnd.MessageBox(nullptr, "请检查网络是否正常连接！", "更新错误", c.nType),
                  IDOK);
        EXPECT_EQ(strTitle, QString::fromUtf8("更新错误"));
        EXPECT_EQ(strText, QString::fromUtf8("请检查网络是否正常连接！"));
        EXPECT_EQ(icon, c.icon);
        EXPECT_EQ(nButtons, 1);
    }
}

}  // namespace
