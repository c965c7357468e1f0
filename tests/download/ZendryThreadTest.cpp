#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "download/ZendryThread.h"

namespace {

// A worker whose Run counts itself and, while the gate is closed, waits for it to open.
class CGatedWorker : public CZendryThread {
  public:
    ~CGatedWorker() override {
        Open();
        WaitThread();
    }
    void Close() {
        std::lock_guard lock(m_mutex);
        m_bOpen = false;
    }
    void Open() {
        std::lock_guard lock(m_mutex);
        m_bOpen = true;
        m_cv.notify_all();
    }
    int Runs() const { return m_nRuns.load(); }

  protected:
    void Run() override {
        std::unique_lock lock(m_mutex);
        m_cv.wait(lock, [this] { return m_bOpen; });
        ++m_nRuns;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_bOpen = true;
    std::atomic<int> m_nRuns{0};
};

TEST(ZendryThread, WaitWithoutAThreadReturnsAtOnce) {
    CGatedWorker worker;
    worker.Close();  // a Run would block; there is none
    worker.WaitThread();
    worker.WaitThread();
    EXPECT_EQ(worker.m_dwThreadId, 0u);
    EXPECT_EQ(worker.Runs(), 0);
}

TEST(ZendryThread, RunsAgainOnANewThreadAfterWait) {
    CGatedWorker worker;
    ASSERT_TRUE(worker.StartThread());
    const std::uint32_t dwFirst = worker.m_dwThreadId;
    worker.WaitThread();
    worker.WaitThread();  // already joined: returns at once
    EXPECT_EQ(worker.Runs(), 1);

    ASSERT_TRUE(worker.StartThread());
    worker.WaitThread();
    EXPECT_EQ(worker.Runs(), 2);
    EXPECT_NE(dwFirst, 0u);
    EXPECT_NE(worker.m_dwThreadId, dwFirst);
}

TEST(ZendryThread, TwoWaitersBothReturnOnceRunEnds) {
    CGatedWorker worker;
    worker.Close();
    ASSERT_TRUE(worker.StartThread());
    std::atomic<int> nReturned{0};
    std::thread first([&] {
        worker.WaitThread();
        ++nReturned;
    });
    std::thread second([&] {
        worker.WaitThread();
        ++nReturned;
    });
    EXPECT_EQ(worker.Runs(), 0);
    worker.Open();
    first.join();
    second.join();
    EXPECT_EQ(nReturned.load(), 2);
    EXPECT_EQ(worker.Runs(), 1);
    // Joined exactly once: the object is idle and can run again.
    ASSERT_TRUE(worker.StartThread());
    worker.WaitThread();
    EXPECT_EQ(worker.Runs(), 2);
}

}  // namespace
