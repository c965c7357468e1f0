// CMessageQueue: the posted messages of one window, in the order they were posted.
//
// Any thread may post; only the UI thread takes. Posting never waits for the UI thread's work.
// Ordinary posts are never dropped; a droppable post (progress) is refused only while the queue
// is very long, so that a flood of progress can never push out a completion.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

#include "ui/Message.h"

class CMessageQueue {
public:
    // Droppable posts are refused while this many messages wait.
    static constexpr std::size_t kDropLimit = 1u << 18;

    CMessageQueue() = default;
    CMessageQueue(const CMessageQueue&) = delete;
    CMessageQueue& operator=(const CMessageQueue&) = delete;

    // Any thread. Appends the message; always succeeds.
    bool Post(const MSG& msg);
    // Any thread. Appends the message unless kDropLimit messages wait; false when dropped.
    bool PostDroppable(const MSG& msg);

    // UI thread. Moves every waiting message to the end of out, in order; returns how many.
    std::size_t TakeAll(std::deque<MSG>& out);
    // Any thread. Number of waiting messages.
    std::size_t Size() const;
    // Any thread. Blocks until a message waits or the deadline passes; true when one waits.
    bool WaitUntil(std::chrono::steady_clock::time_point deadline);

    // Called (on the posting thread, without the queue's lock) when a post finds the queue
    // empty since the last TakeAll: once per batch. Any thread; an empty function removes it.
    void SetWakeHandler(std::function<void()> fnWake);

private:
    bool Append(const MSG& msg, bool bDroppable);

    // Guarded by m_mutex.
    mutable std::mutex m_mutex;
    std::function<void()> m_fnWake;
    std::condition_variable m_cvPosted;
    std::deque<MSG> m_queue;
    bool m_bWakePending = false;
};
