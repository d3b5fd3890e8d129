#pragma once
// The paths the shell handed a window's page because the user chose them:
// the answer of the window's own save dialog, the files and folders dropped
// on the window. A command that writes a report, or reads a file from
// outside the program's folders, acts only on such a path of the window
// whose page asked for it.

#include <filesystem>
#include <string>
#include <string_view>

namespace ivra::user_paths {

enum class Way { SaveDialog, Drop };

// Remembers a path the window's page was handed.
void remember(std::string_view window, Way way, const std::filesystem::path& path);

// Forgets everything a window was handed (it was closed).
void forget_window(std::string_view window);

// Whether the window was handed the path that way; a path inside a dropped
// folder counts as dropped. Paths are compared as written, "." parts taken
// out; a path with a ".." part never counts.
bool handed(std::string_view window, Way way, const std::filesystem::path& path);

// The window whose page's command runs on this thread now; empty when a
// command runs without a window (the developer tool).
std::string calling_window();

// Names the calling window for the commands served while it lives.
class CallingWindow {
 public:
  explicit CallingWindow(std::string window);
  ~CallingWindow();
  CallingWindow(const CallingWindow&) = delete;
  CallingWindow& operator=(const CallingWindow&) = delete;

 private:
  std::string previous_;
};

// Forgets every window's paths (for tests).
void forget_all_for_testing();

}  // namespace ivra::user_paths
