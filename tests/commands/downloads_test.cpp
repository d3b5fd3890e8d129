#include "commands/downloads.h"

#include <fcntl.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "data_folder_fixture.h"
#include "support/fifo_watchdog.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

TEST(SanitizeFilename, KeepsLettersAndDigitsOfEveryScript) {
  std::string seventy_han;
  for (int i = 0; i < 70; ++i) seventy_han += "色";
  const struct {
    std::string given;
    std::string safe;
  } cases[] = {
      {"My Pack (final).zip", "My_Pack__final_.zip"},
      {"色彩 LUT", "色彩_LUT.zip"},
      {"pack.ivrapkg", "pack.ivrapkg"},
      {"pack.ZIP", "pack.ZIP.zip"},
      {"../../evil", ".._.._evil.zip"},
      {"a\\b:c\td", "a_b_c_d.zip"},
      {"", "download.zip"},
      {"Crème+Brûlée-1_2", "Crème+Brûlée-1_2.zip"},
      {"٣Ⅻ²", "٣Ⅻ².zip"},  // other scripts' digits, letter and other numbers
      {"emoji😀!", "emoji__.zip"},
      {seventy_han, seventy_han.substr(0, 198) + ".zip"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitize_filename(c.given), c.safe) << c.given;
}

class DownloadsTest : public DataFolderTest {
 protected:
  fs::path downloads() const { return package_dir() / "downloads"; }
};

TEST_F(DownloadsTest, ChunksAppendAndAnEmptyChunkResets) {
  write_text(downloads() / "pack.zip", std::string(5 << 20, 'x'));
  auto reset = save_package_chunk(kIdentifier, "pack.zip", "");
  ASSERT_TRUE(reset.has_value()) << reset.error();
  EXPECT_EQ(reset->path, (downloads() / "pack.zip").string());
  EXPECT_EQ(reset->size, 0u);
  EXPECT_EQ(fs::file_size(downloads() / "pack.zip"), 0u);
  for (const auto& [length, total] : {std::pair{10, 10u}, {20, 30u}, {30, 60u}}) {
    const auto chunk = save_package_chunk(kIdentifier, "pack.zip", std::string(static_cast<size_t>(length), 'c'));
    ASSERT_TRUE(chunk.has_value());
    EXPECT_EQ(chunk->size, total);
  }
  OrderedJson json = *save_package_chunk(kIdentifier, "pack.zip", "");
  EXPECT_EQ(to_compact(json), fmt::format(R"({{"path":"{}","size":0}})", (downloads() / "pack.zip").string()));

  fs::remove_all(downloads());
  write_text(downloads(), "a file where the folder should be");
  const std::string not_ours = downloads().string() + " is not a folder of this program (a link or another kind of file is there)";
  EXPECT_EQ(save_package_chunk(kIdentifier, "pack.zip", "").error(), "Failed to reset download file: " + not_ours);
  EXPECT_EQ(save_package_chunk(kIdentifier, "pack.zip", "x").error(), "Failed to open download file: " + not_ours);
}

// A chunk is written only into a regular file directly inside the program's
// own downloads folder: a link at the folder or at the file, or a FIFO at the
// file, is refused at once and what it names keeps its bytes.
TEST_F(DownloadsTest, AChunkNeverGoesThroughALinkOrWaitsOnAFifo) {
  const auto home = temp().path() / "home";
  fs::create_directories(home / "Documents");
  write_text(home / ".bashrc", "keep");
  struct Case {
    const char* name;
    std::function<void()> plant;
    std::string error;
  };
  const std::string not_ours = downloads().string() + " is not a folder of this program (a link or another kind of file is there)";
  const Case cases[] = {
      {"a link at the file", [&] { fs::create_symlink(home / ".bashrc", downloads() / "pack.zip"); },
       "Not a download file: pack.zip"},
      {"a FIFO at the file", [&] { ASSERT_EQ(::mkfifo((downloads() / "pack.zip").c_str(), 0600), 0); },
       "Not a download file: pack.zip"},
      {"a link at the folder",
       [&] {
         fs::remove_all(downloads());
         fs::create_symlink(home / "Documents", downloads());
       },
       not_ours},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(downloads());
    fs::create_directories(downloads());
    c.plant();
    {
      // A chunk stuck opening a FIFO is let go, so the case fails instead of
      // hanging.
      testing::FifoWatchdog watchdog({downloads() / "pack.zip"});
      EXPECT_EQ(save_package_chunk(kIdentifier, "pack.zip", "").error(), "Failed to reset download file: " + c.error);
      EXPECT_EQ(save_package_chunk(kIdentifier, "pack.zip", "evil").error(), "Failed to open download file: " + c.error);
      EXPECT_FALSE(watchdog.fired()) << "a chunk waited on a FIFO";
    }
    EXPECT_EQ(read_text(home / ".bashrc"), "keep");
    EXPECT_TRUE(fs::is_empty(home / "Documents"));
  }
  fs::remove(downloads());
}

TEST_F(DownloadsTest, AWholeDownloadNeverReplacesAFile) {
  EXPECT_EQ(save_package_download(kIdentifier, "", "pack.zip").error(), "Download data is empty");
  EXPECT_FALSE(fs::exists(downloads() / "pack.zip"));

  const auto first = save_package_download(kIdentifier, "first", "pack.ivrapkg");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(*first, (downloads() / "pack.ivrapkg").string());

  // The names for the next few hundred milliseconds are taken already.
  const auto now = unix_millis();
  for (auto ms = now; ms < now + 300; ++ms) write_text(downloads() / fmt::format("pack_{}.zip", ms), "taken");
  const auto second = save_package_download(kIdentifier, "second", "pack.ivrapkg");
  ASSERT_TRUE(second.has_value());
  const auto name = fs::path(*second).filename().string();
  EXPECT_TRUE(name.starts_with("pack_") && name.ends_with(".zip")) << name;
  EXPECT_EQ(read_text(*second), "second");
  EXPECT_EQ(read_text(downloads() / "pack.ivrapkg"), "first");
  for (auto ms = now; ms < now + 300; ++ms) EXPECT_EQ(read_text(downloads() / fmt::format("pack_{}.zip", ms)), "taken");
  EXPECT_EQ(fs::path(*save_package_download(kIdentifier, "x", "a.zip.zip")).filename(), "a.zip.zip");
  EXPECT_TRUE(fs::path(*save_package_download(kIdentifier, "y", "a.zip.zip")).filename().string().starts_with("a_"));
}

TEST_F(DownloadsTest, EachDownloadGetsAFileOfItsOwn) {
  write_text(downloads() / "pack.zip", "an earlier download");
  auto first = create_download_file(kIdentifier, "pack.zip");
  auto second = create_download_file(kIdentifier, "pack.zip");
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_NE(first->path, second->path);
  EXPECT_EQ(first->path.parent_path(), downloads());
  EXPECT_EQ(read_text(downloads() / "pack.zip"), "an earlier download") << "a taken name is never reused";

  // A link of the safe name is never followed.
  const auto outside = temp().path() / "outside.txt";
  write_text(outside, "keep");
  fs::create_symlink(outside, downloads() / "linked.zip");
  auto beside = create_download_file(kIdentifier, "linked.zip");
  ASSERT_TRUE(beside.has_value()) << beside.error();
  EXPECT_NE(beside->path, downloads() / "linked.zip");
  EXPECT_EQ(read_text(outside), "keep");
}

TEST_F(DownloadsTest, OnlyAPartialDownloadInTheFolderIsOpenedAgain) {
  write_text(downloads() / "partial.zip", "half");
  const auto outside = temp().path() / "outside.zip";
  write_text(outside, "keep");
  fs::create_symlink(outside, downloads() / "linked.zip");
  fs::create_directories(downloads() / "sub");
  write_text(downloads() / "sub" / "deeper.zip", "x");

  auto reopened = reopen_download_file(kIdentifier, (downloads() / "partial.zip").string());
  ASSERT_TRUE(reopened.has_value()) << reopened.error();
  for (const fs::path& refused : {outside, downloads() / "linked.zip", downloads() / "sub" / "deeper.zip",
                                  downloads() / "sub", downloads() / ".." / "downloads" / "partial.zip",
                                  downloads() / "missing.zip"}) {
    EXPECT_FALSE(reopen_download_file(kIdentifier, refused.string()).has_value()) << refused;
  }
}

// A finished download takes the name it is kept by, replacing the package of
// an earlier download there; its digest goes with it. Only files directly
// inside the downloads folder move, to a plain name beside them, and what a
// link there names is never touched.
TEST_F(DownloadsTest, AFinishedDownloadReplacesTheKeptPackage) {
  write_text(downloads() / "pack.zip", "old package");
  write_text(downloads() / "pack_17.zip", "new package");
  const auto running = (downloads() / "pack_17.zip").string();
  auto fd = ::open(running.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  remember_digest(running, fd, "digest");
  ::close(fd);

  const auto kept = keep_package_download(kIdentifier, running, "pack.zip");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, (downloads() / "pack.zip").string());
  EXPECT_EQ(read_text(downloads() / "pack.zip"), "new package");
  EXPECT_FALSE(fs::exists(downloads() / "pack_17.zip"));
  fd = ::open(kept->c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(remembered_digest(*kept, fd), std::optional<std::string>("digest"));
  ::close(fd);
  // A name cut at its greatest length is kept as the page gives it.
  const std::string long_name = std::string(200, 'n') + ".zip";
  write_text(downloads() / (std::string(200, 'n') + "_17.zip"), "long");
  const auto long_kept =
      keep_package_download(kIdentifier, (downloads() / (std::string(200, 'n') + "_17.zip")).string(), long_name);
  ASSERT_TRUE(long_kept.has_value()) << long_kept.error();
  EXPECT_EQ(read_text(downloads() / long_name), "long");
  // Already under its name: nothing moves.
  const auto again = keep_package_download(kIdentifier, *kept, "pack.zip");
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(*again, *kept);

  const auto outside = temp().path() / "outside.zip";
  write_text(outside, "the user's own");
  fs::create_symlink(outside, downloads() / "linked.zip");
  write_text(downloads() / "next_18.zip", "newer");
  ASSERT_TRUE(keep_package_download(kIdentifier, (downloads() / "next_18.zip").string(), "linked.zip").has_value());
  EXPECT_FALSE(fs::is_symlink(downloads() / "linked.zip"));
  EXPECT_EQ(read_text(outside), "the user's own");

  fs::create_directories(downloads() / "folder.zip");
  write_text(downloads() / "more_19.zip", "more");
  fs::create_directories(downloads() / "sub");
  write_text(downloads() / "sub" / "deeper.zip", "x");
  struct Refused {
    fs::path path;
    std::string file_name;
  };
  for (const auto& c : std::vector<Refused>{{outside, "pack.zip"},
                                            {downloads() / "sub" / "deeper.zip", "pack.zip"},
                                            {downloads() / ".." / "downloads" / "more_19.zip", "pack.zip"},
                                            {downloads() / "missing.zip", "pack.zip"},
                                            {downloads() / "more_19.zip", "../escaped.zip"},
                                            {downloads() / "more_19.zip", "sub/x.zip"},
                                            {downloads() / "more_19.zip", "folder.zip"},
                                            {downloads() / "more_19.zip", "not-a-package.txt"},
                                            {downloads() / "more_19.zip", ".."},
                                            {downloads() / "more_19.zip", ""}}) {
    SCOPED_TRACE(c.path.string() + " -> " + c.file_name);
    const auto refused = keep_package_download(kIdentifier, c.path.string(), c.file_name);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with("Failed to keep download ")) << refused.error();
  }
  EXPECT_EQ(read_text(downloads() / "more_19.zip"), "more");
  EXPECT_EQ(read_text(outside), "the user's own");
  EXPECT_TRUE(fs::is_directory(downloads() / "folder.zip"));
}

}  // namespace
}  // namespace ivra::commands
