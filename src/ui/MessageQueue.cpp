#include "ui/MessageQueue.h"

#include <algorithm>
#include <thread>

namespace {

// How long a waiting thread keeps looking at an empty queue before it sleeps. A download worker
// posts the pieces of one chunk a few hundred nanoseconds apart, and the UI thread handles each
// faster than that: were it to sleep whenever it had emptied the queue, it would be put to sleep
// and woken again every few messages, and those sleeps and wakes (system calls and context
// switches) would cost more than handling the messages. Looking on for a moment carries it across
// one chunk's posts, so it sleeps about once per chunk.
constexpr std::chrono::microseconds kLookBeforeSleeping{50};

}  // namespace

bool CMessageQueue::Post(const MSG& msg) { return Append(msg, false); }

bool CMessageQueue::PostDroppable(const MSG& msg) { return Append(msg, true); }

void CMessageQueue::SetWakeHandler(std::function<void()> fnWake) {
    std::lock_guard lock(m_mutex);
    m_fnWake = std::move(fnWake);
}

bool CMessageQueue::Append(const MSG& msg, bool bDroppable) {
    bool bWake = false;
    std::function<void()> fnWake;
    {
        std::lock_guard lock(m_mutex);
        if (bDroppable && m_queue.size() >= kDropLimit) {
            return false;
        }
        m_queue.push_back(msg);
        if (!m_bWakePending) {
            m_bWakePending = true;
            bWake = true;
            fnWake = m_fnWake;
        }
    }
    if (bWake) {
        m_cvPosted.notify_all();
        if (fnWake) {
            fnWake();
        }
    }
    return true;
}

std::size_t CMessageQueue::TakeAll(std::deque<MSG>& out) {
    std::lock_guard lock(m_mutex);
    const std::size_t n = m_queue.size();
    if (out.empty()) {
        out.swap(m_queue);
    } else {
        out.insert(out.end(), m_queue.begin(), m_queue.end());
        m_queue.clear();
    }
    m_bWakePending = false;
    return n;
}

std::size_t CMessageQueue::Size() const {
    std::lock_guard lock(m_mutex);
    return m_queue.size();
}

bool CMessageQueue::WaitUntil(std::chrono::steady_clock::time_point deadline) {
    const auto lookUntil =
        std::min(deadline, std::chrono::steady_clock::now() + kLookBeforeSleeping);
    while (std::chrono::steady_clock::now() < lookUntil) {
        {
            std::lock_guard lock(m_mutex);
            if (!m_queue.empty()) {
                return true;
            }
        }
        // Lets a poster on this processor go on meanwhile.
        std::this_thread::yield();
    }
    std::unique_lock lock(m_mutex);
    m_cvPosted.wait_until(lock, deadline, [this] { return !m_queue.empty(); });
    return !m_queue.empty();
}
