#pragma once

// A process that dies of a fatal signal (a crash, an abort) leaves one line in
// the node-toggle log, in its own format, before it ends as the signal ends it.

#include <cstddef>
#include <string>

namespace ivra::app {

// Writes "[HH:MM:SS.mmm] crash | fatal signal N (NAME)\n" for the signal at
// the given milliseconds since local midnight into `out` (no terminating
// zero); answers its length, 0 when `size` is too small. Only async-signal-safe
// work, so that the handler can call it.
std::size_t format_fatal_signal_line(char* out, std::size_t size, int signal_number, long long local_ms_of_day);

// From now on a fatal signal (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) appends
// that line to the log file and to standard error, then ends the process by the
// same signal. The file is opened now; the local time's offset from UTC is the
// one of now.
void log_fatal_signals_to(const std::string& log_path);

}  // namespace ivra::app
