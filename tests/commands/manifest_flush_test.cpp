// The manifest and its backup survive a power cut only if every write is on
// disk before it is renamed into place and the rename is on disk before the
// command answers. A killed process keeps the page cache, so only the order
// of the recorded flushes shows that.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "commands/manifest.h"
#include "data_folder_fixture.h"
#include "support/durable_steps.h"

namespace ivra::commands {
namespace {

using testing::DataFolderTest;
using testing::durable_write_steps;
using testing::file_bytes;
using testing::kIdentifier;
using testing::write_text;

class ManifestFlushes : public DataFolderTest {
 protected:
  std::filesystem::path manifest() const { return data_dir() / "manifest.json"; }
  std::filesystem::path bak() const { return data_dir() / "manifest.json.bak"; }
  // A write goes through a temporary name of its own ("manifest.json.<pid>-<n>.tmp",
  // shown with <n> in the lines); the self-repair through the fixed one.
  std::vector<std::string> write_steps() const { return durable_write_steps(manifest(), data_dir() / "manifest.json.<n>.tmp"); }
  std::vector<std::string> repair_steps() const { return durable_write_steps(manifest(), data_dir() / "manifest.json.tmp"); }
  std::vector<std::string> bak_steps() const { return durable_write_steps(bak(), data_dir() / "manifest.json.bak.tmp"); }
  // The backup as a second name of the current manifest: linked at its
  // temporary name, then renamed over the old backup. Its folder is flushed
  // with the manifest's rename that follows.
  std::vector<std::string> bak_link_steps() const {
    using files::DurableStep;
    return {testing::durable_step_line(DurableStep::CreateTemp, data_dir() / "manifest.json.bak.tmp"),
            testing::durable_step_line(DurableStep::Rename, bak())};
  }
  // The current manifest flushed, when this process did not write it itself.
  std::vector<std::string> current_flush() const {
    return {testing::durable_step_line(files::DurableStep::FlushFile, manifest())};
  }
};

std::vector<std::string> with_unique_names_shown(std::vector<std::string> lines) {
  static const std::regex unique(R"(manifest\.json\.[0-9]+-[0-9]+\.tmp)");
  for (auto& line : lines) line = std::regex_replace(line, unique, "manifest.json.<n>.tmp");
  return lines;
}

std::vector<std::string> then(std::vector<std::string> first, const std::vector<std::string>& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

TEST_F(ManifestFlushes, EveryWriteIsFlushedBeforeItsRenameAndItsFolderAfterIt) {
  struct Case {
    const char* label;
    std::optional<std::string> manifest_before, bak_before;
    std::function<bool()> run;
    std::vector<std::string> steps;
    std::string manifest_after, bak_after;
  };
  const auto write_b = [] { return write_manifest(kIdentifier, "{\"v\":\"B\"}").has_value(); };
  const auto read = [] { return read_manifest(kIdentifier).has_value(); };
  const std::vector<Case> cases = {
      {"first write: nothing to back up", std::nullopt, std::nullopt, write_b, write_steps(), "{\"v\":\"B\"}", ""},
      {"a write over another's manifest: it is flushed and linked as the backup, then the manifest is written",
       "{\"v\":\"A\"}", std::nullopt, write_b, then(then(current_flush(), bak_link_steps()), write_steps()),
       "{\"v\":\"B\"}", "{\"v\":\"A\"}"},
      {"a write over its own write: the flushed file is linked as it is", std::nullopt, std::nullopt,
       [] { return write_manifest(kIdentifier, "{\"v\":\"A\"}") && write_manifest(kIdentifier, "{\"v\":\"B\"}"); },
       then(then(write_steps(), bak_link_steps()), write_steps()), "{\"v\":\"B\"}", "{\"v\":\"A\"}"},
      {"self-repair: the manifest first, then the backup", "{\"v\":", "{\"v\":\"A\"}", read,
       then(repair_steps(), bak_steps()), "{\"v\":\"A\"}", "{\"v\":\"A\"}"},
      {"a valid manifest is read without writing", "{\"v\":\"A\"}", "{}", read, {}, "{\"v\":\"A\"}", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    if (c.manifest_before) write_text(manifest(), *c.manifest_before);
    if (c.bak_before) write_text(bak(), *c.bak_before);
    testing::DurableSteps steps;
    ASSERT_TRUE(c.run());
    EXPECT_EQ(with_unique_names_shown(steps.lines()), c.steps);
    EXPECT_EQ(file_bytes(manifest()), c.manifest_after);
    EXPECT_EQ(file_bytes(bak()).value_or(""), c.bak_after);
  }
}

}  // namespace
}  // namespace ivra::commands
