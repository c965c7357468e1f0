#include "download/ZendryThread.h"

#include <system_error>

namespace {

// Every thread started gets the next number as its id, so a new run never repeats an id even
// when the system reuses the thread's own handle.
std::atomic<std::uint32_t> g_dwNextThreadId{0};

}  // namespace

CZendryThread::CZendryThread() = default;

CZendryThread::~CZendryThread() {
    // The subclass has already waited for a running Run; this only joins a finished thread that
    // nobody joined, so that no std::thread is left joinable.
    WaitThread();
}

bool CZendryThread::StartThread() {
    if (m_hThread.load() != nullptr) {
        return true;
    }
    SetIdle(false);
    try {
        // Owned through m_hThread until WaitThread joins and deletes it.
        auto* pThread = new std::thread(&CZendryThread::ThreadRoutine, this);
        m_dwThreadId = ++g_dwNextThreadId;
        m_hThread.store(pThread);
    } catch (const std::system_error&) {
        SetIdle(true);
        return false;
    } catch (const std::bad_alloc&) {
        SetIdle(true);
        return false;
    }
    return true;
}

void CZendryThread::WaitThread() {
    {
        std::unique_lock lock(m_idleMutex);
        m_idleCv.wait(lock, [this] { return m_bIdle; });
    }
    std::unique_ptr<std::thread> thread(m_hThread.exchange(nullptr));
    if (thread && thread->joinable()) {
        thread->join();
    }
}

void CZendryThread::ThreadRoutine() {
    Run();
    // The last touch of this object by the worker: once the event is set, the owner may join
    // the thread and destroy the object.
    SetIdle(true);
}

void CZendryThread::SetIdle(bool bIdle) {
    std::lock_guard lock(m_idleMutex);
    m_bIdle = bIdle;
    // Notified under the lock: a waiter cannot return, and so cannot destroy the object, before
    // this thread has let go of the mutex.
    m_idleCv.notify_all();
}
