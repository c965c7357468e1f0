// RunRealTimeLoop: the real-time wait shared by the console front end and the benchmarks: handle
// what waits, then sleep until the next message or the next due timer.
//
// UI thread only.
#pragma once

#include <chrono>
#include <cstdint>

class CWnd;

// Milliseconds of the steady clock since the first call in this process.
std::uint64_t SteadyNowMs();

// Runs wnd's messages and timers until its modal run has ended, on SteadyNowMs.
void RunRealTimeLoop(CWnd& wnd);
