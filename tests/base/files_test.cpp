#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "base/files.h"
#include "support/durable_steps.h"
#include "support/fifo_watchdog.h"
#include "support/temp_dir.h"

namespace ivra::files {
namespace {

using testing::read_text;
using testing::TempDir;
using testing::write_text;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st.st_mode & 07777;
}

class UmaskGuard {
 public:
  explicit UmaskGuard(mode_t mask) : old_(::umask(mask)) {}
  ~UmaskGuard() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST(Files, SendAllDeliversEveryByteAndFailsWithoutSigpipe) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  // More than a socket buffer holds, so the sends come back short.
  std::string bytes(4 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  std::string received;
  std::thread reader([&] {
    char buffer[65536];
    ssize_t n;
    while ((n = ::read(pair[1], buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(files::send_all(pair[0], bytes).has_value());
  ::shutdown(pair[0], SHUT_WR);
  reader.join();
  EXPECT_TRUE(received == bytes);

  ::close(pair[1]);
  const auto closed = files::send_all(pair[0], "more");
  ASSERT_FALSE(closed.has_value());
  EXPECT_TRUE(closed.error().message.ends_with("(os error 32)")) << closed.error();
  ::close(pair[0]);
}

TEST(Files, CreateDirAllMakesParentsUnderTheUmask) {
  TempDir dir;
  UmaskGuard mask(022);
  const auto deep = dir / "a/b/c";
  ASSERT_TRUE(create_dir_all(deep).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(deep));
  EXPECT_EQ(mode_of(dir / "a"), 0755u);
  EXPECT_EQ(mode_of(deep), 0755u);
  // An existing folder is fine; an existing file in the way is not.
  EXPECT_TRUE(create_dir_all(deep).has_value());
  write_text(dir / "file", "x");
  EXPECT_EQ(create_dir_all(dir / "file").error(), "File exists (os error 17)");
  EXPECT_EQ(create_dir_all(dir / "file/sub").error(), "File exists (os error 17)");
}

TEST(Files, WriteFileUsesTheGivenModeUnderTheUmask) {
  TempDir dir;
  UmaskGuard mask(022);
  ASSERT_TRUE(write_file(dir / "plain", "abc").has_value());
  EXPECT_EQ(mode_of(dir / "plain"), 0644u);
  ASSERT_TRUE(write_file(dir / "secret", "abc", kSecretMode).has_value());
  EXPECT_EQ(mode_of(dir / "secret"), 0600u);
  EXPECT_EQ(read_file(dir / "plain").value(), "abc");
  EXPECT_EQ(read_file(dir / "missing").error(), "No such file or directory (os error 2)");
}

TEST(Files, ExclusiveWriteRefusesExistingNamesAndLinks) {
  TempDir dir;
  write_text(dir / "target", "keep");
  std::filesystem::create_symlink(dir / "target", dir / "link");
  EXPECT_EQ(write_file_exclusive(dir / "target", "new").error(), "File exists (os error 17)");
  EXPECT_FALSE(write_file_exclusive(dir / "link", "new").has_value());
  EXPECT_EQ(read_text(dir / "target"), "keep");
  ASSERT_TRUE(write_file_exclusive(dir / "fresh", "new").has_value());
  EXPECT_EQ(read_text(dir / "fresh"), "new");
}

TEST(Files, DurableTempPathReplacesTheExtension) {
  EXPECT_EQ(durable_temp_path("/d/manifest.json"), std::filesystem::path("/d/manifest.json.tmp"));
  EXPECT_EQ(durable_temp_path("/d/state"), std::filesystem::path("/d/state.json.tmp"));
}

TEST(Files, DurableWriteReplacesTheTargetAndLeavesNoTemporaryFile) {
  TempDir dir;
  const auto target = dir / "manifest.json";
  write_text(target, "old");
  ASSERT_TRUE(write_file_durable(target, "new").has_value());
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));
}

TEST(Files, DurableWriteFlushesTheFileBeforeTheRenameAndTheFolderAfterIt) {
  TempDir dir;
  const auto target = dir / "state.json";
  write_text(target, "old");
  testing::DurableSteps steps;
  ASSERT_TRUE(write_file_durable(target, "new", dir / "state.next").has_value());
  EXPECT_EQ(steps.lines(), testing::durable_write_steps(target, dir / "state.next"));

  // A failed flush of the file stops the write before the rename.
  steps.clear();
  set_durable_write_fault([](DurableStep step) { return step == DurableStep::FlushFile ? EIO : 0; });
  EXPECT_FALSE(write_file_durable(target, "newer").has_value());
  set_durable_write_fault({});
  const auto all = testing::durable_write_steps(target, durable_temp_path(target));
  EXPECT_EQ(steps.lines(), std::vector<std::string>(all.begin(), all.begin() + 2));
  EXPECT_EQ(read_text(target), "new");
}

class DurableFaults : public ::testing::TestWithParam<DurableStep> {
 protected:
  void TearDown() override { set_durable_write_fault({}); }
};

TEST_P(DurableFaults, AFailedStepLeavesTheOldOrTheNewContent) {
  TempDir dir;
  const auto target = dir / "manifest.json";
  write_text(target, "old");
  const DurableStep failing = GetParam();
  set_durable_write_fault([failing](DurableStep step) { return step == failing ? EIO : 0; });
  const auto result = write_file_durable(target, "new");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Input/output error (os error 5)");
  // Only a failure after the rename can have the new content in place.
  EXPECT_EQ(read_text(target), failing == DurableStep::FlushDir ? "new" : "old");
  EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));
}

std::string step_name(const ::testing::TestParamInfo<DurableStep>& info) {
  static const char* const kNames[] = {"CreateTemp", "Write", "FlushFile", "Rename", "FlushDir"};
  return kNames[static_cast<int>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(EachStep, DurableFaults,
                         ::testing::Values(DurableStep::CreateTemp, DurableStep::Write, DurableStep::FlushFile,
                                           DurableStep::Rename, DurableStep::FlushDir),
                         step_name);

TEST(Files, DurableWriteDoesNotFollowALinkAtTheTemporaryName) {
  TempDir dir;
  write_text(dir / "outside", "untouched");
  std::filesystem::create_symlink(dir / "outside", dir / "manifest.json.tmp");
  EXPECT_FALSE(write_file_durable(dir / "manifest.json", "new").has_value());
  EXPECT_EQ(read_text(dir / "outside"), "untouched");
}

// A FIFO at the temporary name would hold the open until something reads
// it: the write is refused at once, with or without a reader, and what is
// there is left alone.
TEST(Files, DurableWriteRefusesAFifoAtTheTemporaryNameAtOnce) {
  for (const bool with_reader : {false, true}) {
    SCOPED_TRACE(with_reader ? "a reader holds the FIFO open" : "no reader");
    TempDir dir;
    write_text(dir / "journal.json", "old");
    ASSERT_EQ(::mkfifo((dir / "journal.json.tmp").c_str(), 0600), 0);
    testing::FifoWatchdog watchdog({dir / "journal.json.tmp"});
    const int reader = with_reader ? ::open((dir / "journal.json.tmp").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    const auto written = write_file_durable(dir / "journal.json", "new");
    if (reader >= 0) ::close(reader);
    EXPECT_FALSE(watchdog.fired()) << "the write waited on the FIFO";
    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(read_text(dir / "journal.json"), "old");
    struct stat st {};
    ASSERT_EQ(::lstat((dir / "journal.json.tmp").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
  }
}

}  // namespace
}  // namespace ivra::files
