#pragma once
// Records the steps of crash-safe writes while it lives, as "Step path" lines
// with the paths made canonical, so that a test can compare the order of
// writes, flushes and renames with what a crash-safe write must do.

#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"

namespace ivra::testing {

inline std::string durable_step_name(files::DurableStep step) {
  static const char* const kNames[] = {"CreateTemp", "Write", "FlushFile", "Rename", "FlushDir", "Remove"};
  return kNames[static_cast<int>(step)];
}

inline std::string durable_step_line(files::DurableStep step, const std::filesystem::path& path) {
  std::error_code ignored;
  return durable_step_name(step) + " " + std::filesystem::weakly_canonical(path, ignored).string();
}

class DurableSteps {
 public:
  DurableSteps() {
    files::set_durable_write_recorder(
        [this](files::DurableStep step, const std::filesystem::path& path) { lines_.push_back(durable_step_line(step, path)); });
  }
  ~DurableSteps() { files::set_durable_write_recorder({}); }
  DurableSteps(const DurableSteps&) = delete;
  DurableSteps& operator=(const DurableSteps&) = delete;

  const std::vector<std::string>& lines() const { return lines_; }
  void clear() { lines_.clear(); }

 private:
  std::vector<std::string> lines_;
};

// The steps of one crash-safe write of target through temp, in the only
// order that survives a crash: the bytes are on disk before the rename makes
// them the target, and the rename is on disk before the write reports success.
inline std::vector<std::string> durable_write_steps(const std::filesystem::path& target,
                                                    const std::filesystem::path& temp) {
  using files::DurableStep;
  return {durable_step_line(DurableStep::CreateTemp, temp), durable_step_line(DurableStep::Write, temp),
          durable_step_line(DurableStep::FlushFile, temp), durable_step_line(DurableStep::Rename, target),
          durable_step_line(DurableStep::FlushDir, target.parent_path())};
}

}  // namespace ivra::testing
