// A move across file systems ended at every step, between two tmpfs disks of
// a private mount namespace: what is left is whole on one side, and the
// move can be finished and made again.

#include "commands/fs_move.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <random>
#include <regex>

#include "base/files.h"
#include "base/unique_fd.h"
#include "support/durable_steps.h"
#include "support/in_child.h"
#include "support/temp_dir.h"
#include "support/tree_snapshot.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

bool is_part_of(const Snapshot& part, const Snapshot& whole) {
  return std::all_of(part.begin(), part.end(), [&](const auto& entry) {
    const auto found = whole.find(entry.first);
    return found != whole.end() && found->second == entry.second;
  });
}

// The add-ons moved: a folder (a file of several blocks, a nested file, a
// link, an empty folder) and one large file.
struct Item {
  const char* label;
  std::string name;
  std::function<void(const fs::path&)> make;
};
const std::vector<Item>& items() {
  static const std::vector<Item> table = {
      {"a folder", "ivraworks_Film",
       [](const fs::path& at) {
         write_text(at / "look_4.cube", noise(300 * 1024, 4));
         write_text(at / "nested" / "b.dctl", "dctl");
         fs::create_symlink("look_4.cube", at / "same.cube");
         fs::create_directories(at / "empty");
       }},
      {"a file", "look_9.cube", [](const fs::path& at) { write_text(at, noise(200 * 1024, 9)); }},
  };
  return table;
}

Result<void> move(const fs::path& from, const fs::path& to) {
  const UniqueFd from_dir(::open(from.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const UniqueFd to_dir(::open(to.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return move_across_file_systems(from_dir.get(), from.filename().string(), from, to_dir.get(), to.filename().string(), to);
}

// Names in folder other than `keep`.
std::vector<std::string> others_in(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> out;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().filename() != keep) out.push_back(entry.path().filename().string());
  }
  return out;
}

// In the child: one mount namespace, a tmpfs for Resolve's folder and one
// for the manager's own.
std::string two_disks(const fs::path& resolve, const fs::path& own) {
  if (auto ready = private_tmpfs(resolve, "size=16m"); !ready.empty()) return ready;
  fs::create_directories(own);
  if (::mount("tmpfs", own.c_str(), "tmpfs", 0, "size=16m") != 0) return std::string(kNoPrivateMounts) + "second tmpfs";
  return {};
}

TEST(MoveAcrossFileSystems, AKillAtAnyStepLeavesOneWholeSideAndTheMoveCanBeFinished) {
  TempDir tmp;
  const fs::path resolve = tmp / "resolve";
  const fs::path own = tmp / "own";
  const auto outcome = run_in_child([&]() -> std::string {
    if (auto ready = two_disks(resolve, own); !ready.empty()) return ready;
    std::string report;
    for (const auto& item : items()) {
      const fs::path source = resolve / "LUT" / item.name;
      const fs::path dest = own / "disabled" / item.name;
      int moved_with_remainder = 0;
      int with_temporary = 0;
      bool finished = false;
      for (uint64_t kill_at = 1; kill_at < 500 && !finished; ++kill_at) {
        const auto fail = [&](const std::string& what) { report += fmt::format("{}, killed at step {}: {}\n", item.label, kill_at, what); };
        fs::remove_all(resolve / "LUT");
        fs::remove_all(own / "disabled");
        fs::create_directories(resolve / "LUT");
        fs::create_directories(own / "disabled");
        item.make(source);
        const Snapshot whole = snapshot(source);
        const auto run = run_in_child([&]() -> std::string {
          uint64_t steps = 0;
          files::set_durable_write_recorder([&](files::DurableStep, const fs::path&) {
            if (++steps == kill_at) ::kill(::getpid(), SIGKILL);
          });
          const auto moved = move(source, dest);
          return moved ? std::string() : moved.error().message;
        });
        if (!run.killed) {
          finished = true;
          if (!run.report.empty()) fail("the move failed: " + run.report);
          if (snapshot(dest) != whole || fs::exists(fs::symlink_status(source))) fail("the move did not end whole at the destination");
          if (!others_in(own / "disabled", item.name).empty()) fail("the move left something beside the destination");
          continue;
        }
        // What the kill left: a partial entry never lies under a real name.
        const Snapshot at_dest = snapshot(dest);
        const Snapshot at_source = snapshot(source);
        if (!at_dest.empty()) {
          if (at_dest != whole) fail("a partial copy lies under the real name at the destination");
          if (!is_part_of(at_source, whole)) fail("the source holds what the copy does not");
          if (!at_source.empty()) ++moved_with_remainder;
        } else if (at_source != whole) {
          fail("the source is not whole while nothing is at the destination");
        }
        for (const auto& other : others_in(own / "disabled", item.name)) {
          if (!is_move_temporary_of(other, item.name)) fail("an entry under a real name beside the destination: " + other);
          else ++with_temporary;
        }
        // Made again, the same move finishes what was cut short after its
        // rename (every other such kill; the rest are finished as a
        // recovery would).
        if (!at_dest.empty() && !at_source.empty() && kill_at % 2 == 1) {
          if (auto again = move(source, dest); !again) {
            fail("the same move again was refused: " + again.error().message);
          }
          else if (snapshot(dest) != whole || fs::exists(fs::symlink_status(source))) fail("the same move again did not end whole");
          if (auto back = move(dest, source); !back) fail("the move back was refused: " + back.error().message);
          continue;
        }
        // Whoever recorded the move finishes it.
        const auto state = finish_interrupted_move(source, dest);
        if (!state) {
          fail(state.error().message);
          continue;
        }
        const bool moved = *state == InterruptedMove::Moved;
        if (moved != !at_dest.empty()) fail("the move was finished the wrong way");
        const fs::path now = moved ? dest : source;
        const fs::path gone = moved ? source : dest;
        if (snapshot(now) != whole || fs::exists(fs::symlink_status(gone))) fail("not whole on exactly one side once finished");
        if (!others_in(own / "disabled", item.name).empty()) fail("a leftover stays beside the destination");
        // And the add-on moves again: Disable once more, or Enable.
        if (auto again = move(now, gone); !again) {
          fail("the next move was refused: " + again.error().message);
        }
        else if (snapshot(gone) != whole || fs::exists(fs::symlink_status(now))) fail("the next move did not end whole");
      }
      if (!finished) report += fmt::format("{}: the move never ended\n", item.label);
      if (moved_with_remainder == 0) report += fmt::format("{}: no kill fell in the source's removal\n", item.label);
      if (with_temporary == 0) report += fmt::format("{}: no kill fell in the copy\n", item.label);
    }
    return report;
  });
  if (outcome.report.starts_with(kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
}

// The crash tables of the whole program end a move through its kill points:
// the file's steps are its entry made, four blocks written, the rename and
// the removal.
TEST(MoveAcrossFileSystems, ItsKillPointsEndTheProcessAtTheirStep) {
  TempDir tmp;
  const fs::path resolve = tmp / "resolve";
  const fs::path own = tmp / "own";
  const auto outcome = run_in_child([&]() -> std::string {
    if (auto ready = two_disks(resolve, own); !ready.empty()) return ready;
    const auto& item = items().back();
    const fs::path source = resolve / "LUT" / item.name;
    const fs::path dest = own / "disabled" / item.name;
    std::string report;
    for (const auto& [point, moved] : {std::pair{"move:5", false}, std::pair{"move:6", true}}) {
      fs::remove_all(resolve / "LUT");
      fs::remove_all(own / "disabled");
      fs::create_directories(dest.parent_path());
      item.make(source);
      const Snapshot whole = snapshot(source);
      const auto run = run_in_child([&]() -> std::string {
        ::setenv("IVRA_FAULT_KILL", point, 1);
        (void)move(source, dest);
        return "not killed";
      });
      if (!run.killed) report += fmt::format("{}: not killed\n", point);
      if ((snapshot(dest) == whole) != moved || snapshot(source) != whole) report += fmt::format("{}: killed at another step\n", point);
    }
    return report;
  });
  if (outcome.report.starts_with(kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
}

// The source is removed through the folder handles the copy read it by: a
// folder on its way swapped for a link to another folder after the copy, or
// a folder inside it swapped so, leads the removal nowhere else.
TEST(MoveAcrossFileSystems, TheSourceIsRemovedThroughFolderHandlesAndNeverThroughALink) {
  TempDir tmp;
  const fs::path resolve = tmp / "resolve";
  const fs::path own = tmp / "own";
  const auto outcome = run_in_child([&]() -> std::string {
    if (auto ready = two_disks(resolve, own); !ready.empty()) return ready;
    const auto& item = items().front();
    const fs::path source = resolve / "LUT" / item.name;
    const fs::path dest = own / "disabled" / item.name;
    fs::create_directories(dest.parent_path());
    item.make(source);
    // Another folder of the same shape, and one for the inner swap.
    item.make(resolve / "victim" / item.name);
    write_text(resolve / "victim2" / "kept.dctl", "kept");
    const Snapshot victim = snapshot(resolve / "victim");
    bool swapped = false;
    files::set_durable_write_recorder([&](files::DurableStep step, const fs::path& path) {
      if (swapped || step != files::DurableStep::Rename || path != dest) return;
      swapped = true;
      fs::rename(resolve / "LUT" / item.name / "nested", resolve / "nested.aside");
      fs::create_directory_symlink(resolve / "victim2", resolve / "LUT" / item.name / "nested");
      fs::rename(resolve / "LUT", resolve / "LUT.aside");
      fs::create_directory_symlink(resolve / "victim", resolve / "LUT");
    });
    const auto moved = move(source, dest);
    files::set_durable_write_recorder({});
    std::string report;
    if (!swapped) report += "the swap never happened\n";
    if (!moved) report += "the move failed: " + moved.error().message + "\n";
    if (snapshot(resolve / "victim") != victim) report += "the folder the link leads to was touched\n";
    if (read_text(resolve / "victim2" / "kept.dctl") != "kept") report += "the folder the inner link leads to was touched\n";
    if (fs::exists(fs::symlink_status(resolve / "LUT.aside" / item.name))) report += "the source was not removed\n";
    if (!fs::exists(dest / "nested" / "b.dctl")) report += "the copy is not whole\n";
    return report;
  });
  if (outcome.report.starts_with(kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
}

// The order that survives a power cut, which a kill cannot show: every file
// and folder of the copy is flushed before the rename that makes it the
// destination, the rename is flushed before the source loses anything, and
// the source's folder is flushed after its last removal.
TEST(MoveAcrossFileSystems, TheCopyIsOnDiskBeforeItsRenameAndTheRenameBeforeTheSourceGoes) {
  TempDir tmp;
  const fs::path resolve = tmp / "resolve";
  const fs::path own = tmp / "own";
  const auto outcome = run_in_child([&]() -> std::string {
    if (auto ready = two_disks(resolve, own); !ready.empty()) return ready;
    const auto& item = items().front();
    const fs::path source = resolve / "LUT" / item.name;
    const fs::path dest = own / "disabled" / item.name;
    fs::create_directories(dest.parent_path());
    item.make(source);
    DurableSteps steps;
    if (auto moved = move(source, dest); !moved) return moved.error().message;
    // The copy's temporary name, read as the name it is for.
    static const std::regex temporary("/\\.ivraworks_Film\\.ivra-[0-9a-f]{16}\\.tmp");
    std::vector<std::string> lines;
    for (const auto& line : steps.lines()) lines.push_back(std::regex_replace(line, temporary, "/ivraworks_Film"));
    const auto at = [&](const std::string& line) {
      return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
    };
    using files::DurableStep;
    const size_t rename = at(durable_step_line(DurableStep::Rename, dest));
    const size_t rename_flushed = at(durable_step_line(DurableStep::FlushDir, dest.parent_path()));
    std::string report;
    if (rename == lines.size()) return "no rename: " + fmt::format("{}", fmt::join(lines, "\n"));
    for (const auto& flushed : {durable_step_line(DurableStep::FlushFile, dest / "look_4.cube"),
                                durable_step_line(DurableStep::FlushFile, dest / "nested" / "b.dctl"),
                                durable_step_line(DurableStep::FlushDir, dest / "nested"),
                                durable_step_line(DurableStep::FlushDir, dest / "empty"),
                                durable_step_line(DurableStep::FlushDir, dest)}) {
      if (at(flushed) >= rename) report += flushed + " is not before the rename\n";
    }
    // The destination folder is flushed once before the rename (the copy's
    // entry) and once after it.
    const auto after = std::find(lines.begin() + static_cast<std::ptrdiff_t>(rename), lines.end(),
                                 durable_step_line(DurableStep::FlushDir, dest.parent_path()));
    size_t first_removal = lines.size();
    size_t last_removal = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with("Remove ")) {
        first_removal = std::min(first_removal, i);
        last_removal = i;
      }
    }
    if (rename_flushed >= rename) report += "the copy's entry is not flushed before the rename\n";
    if (after == lines.end() || static_cast<size_t>(after - lines.begin()) >= first_removal) {
      report += "the rename is not flushed before the source goes\n";
    }
    if (first_removal == lines.size() || lines[last_removal] != durable_step_line(DurableStep::Remove, source)) {
      report += "the source is not removed, its folder last\n";
    }
    if (at(durable_step_line(DurableStep::FlushDir, source.parent_path())) <= last_removal ||
        at(durable_step_line(DurableStep::FlushDir, source.parent_path())) == lines.size()) {
      report += "the source's folder is not flushed after the removal\n";
    }
    if (!report.empty()) report += fmt::format("{}\n", fmt::join(lines, "\n"));
    return report;
  });
  if (outcome.report.starts_with(kNoPrivateMounts)) GTEST_SKIP() << outcome.report;
  EXPECT_EQ(outcome.exit_code, 0);
  EXPECT_EQ(outcome.report, "");
}

// The recovery removes what is left of a source only when it is a part of
// the destination; anything else is left for the user, with an error.
TEST(MoveAcrossFileSystems, FinishingRemovesASourceOnlyWhenItIsAPartOfTheDestination) {
  TempDir tmp;
  struct Case {
    const char* label;
    std::function<void(const fs::path& source, const fs::path& dest)> make;
    std::string outcome;  // "moved", "not moved" or the error's end
  };
  const std::vector<Case> cases = {
      {"only the source", [](const fs::path& s, const fs::path&) { write_text(s / "a.cube", "a"); }, "not moved"},
      {"only the destination", [](const fs::path&, const fs::path& d) { write_text(d / "a.cube", "a"); }, "moved"},
      {"a part of the destination left",
       [](const fs::path& s, const fs::path& d) {
         write_text(d / "a.cube", "a");
         write_text(d / "sub" / "b.cube", "b");
         write_text(s / "sub" / "b.cube", "b");
       },
       "moved"},
      {"a file that differs",
       [](const fs::path& s, const fs::path& d) {
         write_text(d / "a.cube", "a");
         write_text(s / "a.cube", "A");
       },
       "both are there and the source holds what the destination does not; nothing was removed"},
      {"a file the destination lacks",
       [](const fs::path& s, const fs::path& d) {
         write_text(d / "a.cube", "a");
         write_text(s / "new.cube", "n");
       },
       "both are there and the source holds what the destination does not; nothing was removed"},
      {"neither", [](const fs::path&, const fs::path&) {}, "neither is there"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path source = tmp / "LUT" / "ivraworks_Film";
    const fs::path dest = tmp / "disabled" / "ivraworks_Film";
    fs::remove_all(tmp / "LUT");
    fs::remove_all(tmp / "disabled");
    fs::create_directories(tmp / "LUT");
    fs::create_directories(tmp / "disabled");
    c.make(source, dest);
    // A copy an earlier move left is always taken away.
    write_text(tmp / "disabled" / ".ivraworks_Film.ivra-0123456789abcdef.tmp" / "a.cube", "half");
    const Snapshot source_before = snapshot(source);
    const auto state = finish_interrupted_move(source, dest);
    EXPECT_FALSE(fs::exists(tmp / "disabled" / ".ivraworks_Film.ivra-0123456789abcdef.tmp"));
    if (c.outcome == "moved" || c.outcome == "not moved") {
      ASSERT_TRUE(state.has_value()) << state.error();
      EXPECT_EQ(*state == InterruptedMove::Moved ? "moved" : "not moved", c.outcome);
      EXPECT_EQ(fs::exists(source), c.outcome == "not moved");
      continue;
    }
    ASSERT_FALSE(state.has_value());
    EXPECT_TRUE(state.error().message.ends_with(c.outcome)) << state.error();
    EXPECT_EQ(snapshot(source), source_before);
  }
}

// The temporary name stays within the limit on a name, and only a move's
// own temporary of that name is taken for one.
TEST(MoveAcrossFileSystems, TemporaryNamesFitAndAreKnownByTheirFinalName) {
  const std::string long_name = std::string(240, 'a') + ".cube";
  const std::string stem(temporary_stem(long_name));
  EXPECT_LE(stem.size() + 27, 255u);
  EXPECT_TRUE(is_move_temporary_of("." + stem + ".ivra-0123456789abcdef.tmp", long_name));
  EXPECT_TRUE(is_move_temporary_of(".a.cube.ivra-0123456789abcdef.tmp", "a.cube"));
  EXPECT_FALSE(is_move_temporary_of(".a.cube.ivra-0123456789abcdef.tmp", "b.cube"));
  EXPECT_FALSE(is_move_temporary_of(".x.a.cube.ivra-0123456789abcdef.tmp", "a.cube"));
  EXPECT_FALSE(is_move_temporary_of(".a.cube.ivra-0123456789ABCDEF.tmp", "a.cube"));
  EXPECT_FALSE(is_move_temporary_of("a.cube", "a.cube"));
  const std::string chinese = "色";  // three bytes
  std::string wide;
  while (wide.size() < 250) wide += chinese;
  EXPECT_EQ(temporary_stem(wide).size() % 3, 0u) << "cut on a character boundary";
}

}  // namespace
}  // namespace ivra::commands
