#include "ui/MessageQueue.h"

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
    std::unique_lock lock(m_mutex);
    m_cvPosted.wait_until(lock, deadline, [this] { return !m_queue.empty(); });
    return !m_queue.empty();
}
