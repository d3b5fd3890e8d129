#pragma once
// Start-up pieces of the application shell that do not need a window: the
// quit stamp and the signal handlers that write it, the rapid-restart wait,
// and the main window's size for a monitor.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ivra::app {

// The quit stamp lives in the temporary folder under this name.
inline constexpr std::string_view kQuitStampName = "ivra-node-toggle-quit-stamp";

// Remembers where the quit stamp goes, so that the signal handler needs no
// allocation. Called once at start-up, before the handlers are installed.
void prepare_quit_stamp(const std::filesystem::path& temp_dir);

// Writes the current Unix time in decimal seconds to the quit stamp. Safe to
// call from a signal handler and never blocks; never reports an error. Only a
// regular file of this user is written: a link or FIFO placed at the stamp's
// name is replaced, never written through; another user's file is left alone.
void write_quit_stamp();

// The most the quit stamp is read of; a longer file counts as unreadable.
inline constexpr std::size_t kQuitStampMaxBytes = 64;

// The quit stamp's text, or nothing when it cannot be read: no such file, or
// not a regular file of this user (a link or FIFO is never followed or waited
// on), or longer than kQuitStampMaxBytes.
std::optional<std::string> read_quit_stamp();

// Writes the stamp and ends the process at once with 128 + the signal.
void stamp_on_signal(int signal_number);

// Installs stamp_on_signal for SIGTERM and then SIGINT.
void register_signal_handlers();

// The stamp's number: white space trimmed, one leading "+" allowed, decimal
// digits only, within 64 bits; anything else gives nothing.
std::optional<std::uint64_t> parse_quit_stamp(std::string_view text);

// How the rapid-restart wait reaches the world, so tests can drive it.
struct RestartWaitEnv {
  std::function<void(std::chrono::milliseconds)> sleep;
  std::function<void(std::string_view)> print;  // to standard output
};

// The rapid-restart check: with a stamp fewer than 5 seconds old (a future
// stamp counts as 0), prints the waiting line and polls up to 12 times, 500 ms
// apart, for a web-content process of the web view, printing the cleared line
// once none is left.
void rapid_restart_wait(std::optional<std::string> stamp_text, std::uint64_t now_seconds,
                        const RestartWaitEnv& env);

// The web view's web-content process as `pgrep -f` looks for it.
std::string_view web_content_process_name();

// The desktop's key for quitting, which every window of the program answers:
// "Cmd+Q" on macOS, "Ctrl+Q" on Linux.
std::string_view quit_accelerator();

// The main window's size in points for a monitor of the given size in pixels
// and scale factor: width = clamp(points - 96, 960, 1219), height 950.
struct WindowSize {
  double width;
  double height;
};
WindowSize main_window_size(double monitor_width_pixels, double monitor_height_pixels, double scale_factor);

}  // namespace ivra::app
