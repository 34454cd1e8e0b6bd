// Start-up phases for the benchmark: with KORVANTA_STARTUP_TRACE set, the end of each phase is written once
// to standard error as "startup-trace PHASE MICROSECONDS" (CLOCK_MONOTONIC, as g_get_monotonic_time()
// gives it). Called by app/run.cpp and the toolkit at the end of each phase, from any thread; without the
// variable it does nothing.
#pragma once

namespace korvanta::webview {

void startup_trace(const char* phase);

}  // namespace korvanta::webview
