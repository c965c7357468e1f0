// CTimerList: the window timers of one window, on a millisecond clock given by the caller.
//
// UI thread only. A timer fires at most once per due time, however late it is taken; after
// firing it is due again one period after the moment it was taken. A killed timer never fires.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "ui/Message.h"

class CTimerList {
public:
    // Sets or replaces timer id with the given period; first due period ms after nowMs.
    void Set(UINT id, std::uint32_t periodMs, std::uint64_t nowMs);
    // Removes timer id; false when there was none.
    bool Kill(UINT id);
    // Earliest due time of any timer, or none when no timer is set.
    std::optional<std::uint64_t> NextDue() const;
    // The id of the earliest timer due at nowMs, rescheduled to nowMs plus its period.
    std::optional<UINT> TakeDue(std::uint64_t nowMs);
    bool Empty() const { return m_timers.empty(); }

private:
    struct Timer {
        UINT id;
        std::uint32_t periodMs;
        std::uint64_t dueMs;
    };
    // In the order they were set; few timers, so a linear search is right.
    std::vector<Timer> m_timers;
};
