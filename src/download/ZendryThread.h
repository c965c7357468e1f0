// CZendryThread: gives an object one restartable worker thread that runs its Run.
//
// The owner's thread calls StartThread and WaitThread; Run and the final signal of the idle event
// happen on the worker. An object can be started again after WaitThread; each run gets a new
// thread. WaitThread joins exactly once even when two threads call it at the same time, and must
// not be called from the worker itself. A subclass whose Run may still be running calls
// WaitThread in its own destructor.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

class CZendryThread {
  public:
    CZendryThread();
    virtual ~CZendryThread();
    CZendryThread(const CZendryThread&) = delete;
    CZendryThread& operator=(const CZendryThread&) = delete;

    // Starts a new thread running Run when none is held; true when a thread now runs it.
    bool StartThread();
    // Waits until no Run is in progress, then joins and releases the thread, if one is held.
    void WaitThread();

    // Id of the thread created last, unique among the threads this process has started (0 before
    // the first).
    std::uint32_t m_dwThreadId = 0;

  protected:
    // The work of one run, on the worker thread. Must not throw.
    virtual void Run() = 0;

  private:
    void ThreadRoutine();
    void SetIdle(bool bIdle);

    // The manual-reset idle event: signalled whenever no Run is in progress.
    std::mutex m_idleMutex;
    std::condition_variable m_idleCv;
    bool m_bIdle = true;

    // The thread started last and not yet joined, or null. Exchanged atomically so that exactly
    // one WaitThread joins it.
    std::atomic<std::thread*> m_hThread{nullptr};
};
