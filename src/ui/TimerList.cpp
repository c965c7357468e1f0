/*
 * Keeps a window's timers in a vector and picks by due time. NextDue gives the loop the moment to
 * sleep until. TakeDue fires one due timer per call and schedules it again from the moment it was
 * taken, so a late timer fires once, not once per missed period.
 */
#include "ui/TimerList.h"

#include <algorithm>

namespace {
// Windows raises shorter periods to this minimum.
constexpr std::uint32_t kMinimumPeriodMs = 10;
}  // namespace

void CTimerList::Set(UINT id, std::uint32_t periodMs, std::uint64_t nowMs) {
    // A period of 0 or 5 ms becomes 10 ms.
    periodMs = std::max(periodMs, kMinimumPeriodMs);
    for (Timer& t : m_timers) {
        if (t.id == id) {
            t.periodMs = periodMs;
            t.dueMs = nowMs + periodMs;
            return;
        }
    }
    m_timers.push_back({id, periodMs, nowMs + periodMs});
}

bool CTimerList::Kill(UINT id) {
    auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer& t) { return t.id == id; });
    if (it == m_timers.end()) {
        return false;
    }
    m_timers.erase(it);
    return true;
}

std::optional<std::uint64_t> CTimerList::NextDue() const {
    std::optional<std::uint64_t> next;
    for (const Timer& t : m_timers) {
        if (!next || t.dueMs < *next) {
            next = t.dueMs;
        }
    }
    return next;
}

std::optional<UINT> CTimerList::TakeDue(std::uint64_t nowMs) {
    Timer* pDue = nullptr;
    for (Timer& t : m_timers) {
        // The strict < keeps the earliest-set timer among equal due times.
        if (t.dueMs <= nowMs && (!pDue || t.dueMs < pDue->dueMs)) {
            pDue = &t;
        }
    }
    if (!pDue) {
        return std::nullopt;
    }
    // With a period of 100, a timer due at 1000 and taken at 1350 is next due at 1450.
    pDue->dueMs = nowMs + pDue->periodMs;
    return pDue->id;
}
