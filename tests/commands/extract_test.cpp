#include "commands/extract.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <thread>

#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "commands/fs_commands.h"
#include "data_folder_fixture.h"
#include "zip_writer.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

class ExtractTest : public DataFolderTest {
 protected:
  fs::path package() const { return temp().path() / "p.zip"; }
  fs::path temp_dir() const { return package_dir() / "temp"; }

  Result<fs::path> extract(const std::vector<ZipEntry>& entries, const ExtractLimits& limits = {}) {
    write_zip(package(), entries);
    return extract_package_into(package(), temp_dir(), limits);
  }

  std::vector<fs::path> extraction_folders() const {
    std::vector<fs::path> out;
    if (!fs::exists(temp_dir())) return out;
    for (const auto& e : fs::directory_iterator(temp_dir())) {
      if (e.path().filename().string().starts_with("extract_")) out.push_back(e.path());
    }
    return out;
  }

  // Every regular file or link in the test's folder that is not the package
  // and not inside an extraction folder.
  std::vector<std::string> written_elsewhere() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(temp().path())) {
      if (e.is_directory() && !e.is_symlink()) continue;
      const auto relative = fs::relative(e.path(), temp_dir()).string();
      if (e.path() == package() || relative.starts_with("extract_")) continue;
      out.push_back(e.path().string());
    }
    return out;
  }
};

std::string noise(size_t size, unsigned seed = 7) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

// Random bytes followed by zeros, deflated, with the count of zeros chosen so
// that uncompressed / compressed (whole numbers) is exactly the given ratio.
ZipEntry entry_with_ratio(std::string name, uint64_t ratio) {
  const auto head = noise(64);
  for (size_t zeros = 0; zeros < 1000000;) {
    auto e = entry(name, head + std::string(zeros, '\0'), kDeflate);
    const uint64_t now = e.size / e.data.size();
    if (now == ratio) return e;
    zeros += now + 1 < ratio ? (ratio * e.data.size() - e.size) / 2 : 1;
  }
  throw std::runtime_error("no such ratio");
}

struct HostileCase {
  const char* label;
  std::vector<ZipEntry> entries;
  std::string error;
};

TEST_F(ExtractTest, RefusedArchivesLeaveNoFolderAndWriteNothingElsewhere) {
  auto lying = entry("lie.txt", std::string(1000, 'z'));
  lying.size = 10;
  auto lying_deflate = entry("bomb.bin", std::string(100000, '\0'), kDeflate);
  lying_deflate.size = 600;
  lying_deflate.comp = 500;  // declared ratio 1; the stream really makes 100000 bytes
  auto lying_zstd = entry("bomb.zst", std::string(100000, '\0'), kZstd);
  lying_zstd.size = 600;
  lying_zstd.comp = 500;
  auto overlapping = entry("second.bin", "");
  overlapping.share_stream_of = 0;
  overlapping.size = lying_deflate.size;
  overlapping.crc = lying_deflate.crc;
  overlapping.method = kDeflate;
  auto symlink = entry("link", "/etc");
  symlink.external_attributes = 0120777u << 16;

  const std::vector<HostileCase> cases = {
      {"parent", {entry("ok.txt", "x"), entry("../x", "evil")}, "Unsafe zip entry name: ../x"},
      {"rooted", {entry("/x", "evil")}, "Unsafe zip entry name: /x"},
      {"backslash", {entry("\\x", "evil")}, "Unsafe zip entry name: \\x"},
      {"inner parent", {entry("a/../b", "evil")}, "Unsafe zip entry name: a/../b"},
      {"two dots in a file name", {entry("notes..txt", "x")}, "Unsafe zip entry name: notes..txt"},
      // The zip reader shows the NUL as a blank; the raw name still counts.
      {"NUL in a name", {entry(std::string("a\0b.txt", 7), "x")}, "Unsafe zip entry name: a b.txt"},
      // Control characters would make folder names and log lines of their own.
      {"newline in a name", {entry("ok.txt", "x"), entry("a\n[recovery] Removed x.cube", "x")},
       "Unsafe zip entry name: a\\n[recovery] Removed x.cube"},
      {"newline in a folder", {entry("LUT\r\n/x.cube", "x")}, "Unsafe zip entry name: LUT\\r\\n/x.cube"},
      {"escape in a name", {entry("\x1b[2Jx.cube", "x")}, "Unsafe zip entry name: \\x1b[2Jx.cube"},
      {"tab in a name", {entry("a\tb.cube", "x")}, "Unsafe zip entry name: a\\tb.cube"},
      {"C1 next line in a name", {entry("a\xC2\x85" "b.cube", "x")}, "Unsafe zip entry name: a\\u0085b.cube"},
      {"ratio 201", {entry_with_ratio("r201.bin", 201)}, "Zip entry has suspicious compression ratio: r201.bin"},
      {"declared size too small", {lying}, "Zip entry too large: lie.txt (1000 bytes)"},
      {"deflate stream larger than declared", {lying_deflate}, "Zip entry too large: bomb.bin (100000 bytes)"},
      {"zstd stream larger than declared", {lying_zstd}, "Zip entry too large: bomb.zst (100000 bytes)"},
      {"overlapping streams", {lying_deflate, overlapping}, "Zip entry too large: bomb.bin (100000 bytes)"},
      {"symlink then escape", {symlink, entry("link/passwd", "x")}, "Failed to create parent dir: File exists (os error 17)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = extract(c.entries);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(extraction_folders().empty());
    EXPECT_TRUE(written_elsewhere().empty());
    fs::remove_all(temp_dir());
  }
}

// Extraction makes no link itself (a link entry becomes a plain file, above),
// so a link inside the folder can only come from someone else while the
// extraction runs. One is planted here the moment the folder appears, far
// ahead of the entry that goes under it; that entry must be refused, not
// written through the link. An attempt where the extraction got there first
// (the link could not be made) proves nothing and is made again.
TEST_F(ExtractTest, AFileUnderALinkPlantedDuringTheExtractionIsRefused) {
  const fs::path outside = temp().path() / "outside";
  fs::create_directories(outside);
  fs::create_directories(temp_dir());
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 200; ++i) entries.push_back(folder(fmt::format("pad/{}/", i)));
  entries.push_back(entry("link/escaped.txt", "evil"));
  write_zip(package(), entries);

  for (int attempt = 0; attempt < 20; ++attempt) {
    const int watch = ::inotify_init1(IN_CLOEXEC);
    if (watch < 0 || ::inotify_add_watch(watch, temp_dir().c_str(), IN_CREATE | IN_ONLYDIR) < 0) {
      const int err = errno;
      if (watch >= 0) ::close(watch);
      GTEST_SKIP() << "no inotify watch on " << temp_dir() << ": " << std::strerror(err);
    }
    bool planted = false;
    std::thread planter([&] {
      pollfd ready{watch, POLLIN, 0};
      if (::poll(&ready, 1, 10000) != 1) return;
      alignas(inotify_event) char buffer[4096];
      if (::read(watch, buffer, sizeof buffer) <= 0) return;
      const auto* event = reinterpret_cast<const inotify_event*>(buffer);
      if (event->len == 0) return;
      planted = ::symlink(outside.c_str(), (temp_dir() / event->name / "link").c_str()) == 0;
    });
    const auto result = extract_package_into(package(), temp_dir());
    planter.join();
    ::close(watch);
    if (!planted) {
      fs::remove_all(temp_dir());
      fs::create_directories(temp_dir());
      continue;
    }
    ASSERT_FALSE(result.has_value()) << "extracted into " << *result;
    EXPECT_EQ(result.error(), "Zip entry escapes extraction dir: link/escaped.txt");
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(extraction_folders().empty());
    return;
  }
  GTEST_SKIP() << "the extraction reached the entry before a link could be planted, 20 times";
}

TEST_F(ExtractTest, TheLimitsHoldAtTheirEdges) {
  const ExtractLimits small{.max_entries = 3, .max_entry_size = 1000, .max_ratio = 200, .max_total_size = 1500};
  struct Case {
    const char* label;
    std::vector<ZipEntry> entries;
    std::string error;  // empty: extracted
  };
  auto shared = entry("second", "");
  shared.share_stream_of = 0;
  shared.size = 1000;
  shared.crc = crc32_of(std::string(1000, 'k'));
  const std::vector<Case> cases = {
      {"three entries", {entry("a", ""), entry("b", ""), entry("c", "")}, ""},
      {"four entries", {entry("a", ""), entry("b", ""), entry("c", ""), entry("d", "")},
       "Package contains too many entries (4 > 3)"},
      {"entry at the size limit", {entry("a", std::string(1000, 'k'))}, ""},
      {"entry over the size limit", {entry("a", std::string(1001, 'k'))}, "Zip entry too large: a (1001 bytes)"},
      {"total over the limit", {entry("a", std::string(1000, 'k')), entry("b", std::string(501, 'k'))},
       "Package uncompressed size exceeds 1500 bytes"},
      {"two entries over one stream", {entry("first", std::string(1000, 'k')), shared},
       "Package uncompressed size exceeds 1500 bytes"},
      {"ratio 200", {entry_with_ratio("r200.bin", 200)}, ""},
      {"empty entry stored with compressed size 0", {entry("empty", "")}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = extract(c.entries, c.label == std::string_view("ratio 200") ? ExtractLimits{} : small);
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error();
    } else {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.error);
      EXPECT_TRUE(extraction_folders().empty());
    }
    fs::remove_all(temp_dir());
  }
}

TEST_F(ExtractTest, TheRealLimitsCountEntriesAndDeclaredSizes) {
  std::vector<ZipEntry> entries;
  for (int i = 0; i < 10000; ++i) entries.push_back(folder(fmt::format("d{}/", i)));
  ASSERT_TRUE(extract(entries).has_value());
  fs::remove_all(temp_dir());

  entries.push_back(folder("one-more/"));
  EXPECT_EQ(extract(entries).error(), "Package contains too many entries (10001 > 10000)");
  EXPECT_TRUE(extraction_folders().empty());

  auto huge = entry("huge.bin", "x");
  huge.size = 209715201;
  huge.comp = 1048576;
  EXPECT_EQ(extract({huge}).error(), "Zip entry too large: huge.bin (209715201 bytes)");
  // Folder entries carry no data, so their declared sizes are only counted.
  auto at_limit = folder("a/");
  at_limit.size = 209715200;
  at_limit.comp = 1048576;
  ASSERT_TRUE(extract({at_limit}).has_value());
  fs::remove_all(temp_dir());
  auto second = at_limit;
  second.name = "b/";
  EXPECT_EQ(extract({at_limit, second}).error(), "Package uncompressed size exceeds 209715200 bytes");
  EXPECT_TRUE(extraction_folders().empty());
}

TEST_F(ExtractTest, EveryMethodAndNameFormComesOutAsPlainFiles) {
  auto symlink = entry("link.cube", "/etc/passwd");
  symlink.external_attributes = 0120777u << 16;
  auto legacy = entry("legacy.txt", "");
  legacy.method = kZstd;
  legacy.data = zstd_legacy_v07_of("from an old zstd");
  legacy.size = 15;
  legacy.crc = crc32_of("from an old zstd");
  legacy.size = 16;
  auto cp437 = entry("caf\x82.cube", "cp437");
  auto utf8 = entry("色彩.cube", "utf8");
  utf8.flags = 0x0800;
  const std::string big = noise(300000);

  const auto result = extract({
      entry("stored.txt", "plain"),
      entry("deflate.txt", big, kDeflate),
      entry("bzip2.txt", big, kBzip2),
      entry("zstd.txt", big, kZstd),
      legacy,
      symlink,
      entry("a/b/c.cube", "deep"),
      folder("only/folder/"),
      cp437,
      utf8,
      entry("dup.txt", "first"),
      entry("dup.txt", "second"),
      entry("./dot/x.txt", "dot"),
  });
  ASSERT_TRUE(result.has_value()) << result.error();
  const auto& dir = *result;
  EXPECT_EQ(dir.parent_path(), temp_dir());
  EXPECT_EQ(read_text(dir / "stored.txt"), "plain");
  EXPECT_EQ(read_text(dir / "deflate.txt"), big);
  EXPECT_EQ(read_text(dir / "bzip2.txt"), big);
  EXPECT_EQ(read_text(dir / "zstd.txt"), big);
  EXPECT_EQ(read_text(dir / "legacy.txt"), "from an old zstd");
  EXPECT_FALSE(fs::is_symlink(dir / "link.cube"));
  EXPECT_EQ(read_text(dir / "link.cube"), "/etc/passwd");
  EXPECT_EQ(read_text(dir / "a/b/c.cube"), "deep");
  EXPECT_TRUE(fs::is_directory(dir / "only/folder"));
  EXPECT_EQ(read_text(dir / "café.cube"), "cp437");
  EXPECT_EQ(read_text(dir / "色彩.cube"), "utf8");
  EXPECT_EQ(read_text(dir / "dup.txt"), "second");
  EXPECT_EQ(read_text(dir / "dot/x.txt"), "dot");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "stored.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~0022u) << "files get 0666 under the umask";
  EXPECT_TRUE(written_elsewhere().empty());
}

// A partly written package is of no use to anyone: whatever ends an
// extraction early takes its folder with it.
TEST_F(ExtractTest, DamagedDataFailsAndLeavesNoFolder) {
  auto bad_crc = entry("bad.txt", "hello");
  bad_crc.crc ^= 1;
  auto bad_zstd_crc = entry("bad.zst", std::string(1000, 'y'), kZstd);
  bad_zstd_crc.crc ^= 1;
  auto short_data = entry("short.txt", "hello");
  short_data.size = 50;
  auto cut_zstd = entry("cut.zst", noise(5000), kZstd);
  cut_zstd.data.resize(cut_zstd.data.size() - 3);
  auto bad_deflate_crc = entry("bad.cube", noise(5000), kDeflate);
  bad_deflate_crc.crc ^= 1;
  auto cut_deflate = entry("cut.cube", noise(5000), kDeflate);
  cut_deflate.data.resize(cut_deflate.data.size() - 3);
  // A block of the reserved type 3 right at the start.
  auto broken_deflate = entry("broken.cube", "data", kDeflate);
  broken_deflate.data = std::string("\x07\x00\x00\x00", 4);
  struct Case {
    const char* label;
    ZipEntry entry;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"CRC mismatch", bad_crc, "Failed to write file: CRC error"},
      {"zstd CRC mismatch", bad_zstd_crc, "Failed to write file: CRC error"},
      {"shorter than declared", short_data, "Failed to write file: Zip archive inconsistent"},
      {"cut zstd stream", cut_zstd, "Failed to write file: truncated zstd data"},
      {"deflate CRC mismatch", bad_deflate_crc, "Failed to write file: CRC error"},
      {"cut deflate stream", cut_deflate, "Failed to write file: truncated deflate data"},
      {"broken deflate stream", broken_deflate, "Failed to write file: invalid block type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = extract({entry("first.txt", "kept"), c.entry});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(extraction_folders().empty());
    fs::remove_all(temp_dir());
  }
}

TEST_F(ExtractTest, EmptyArchivesAndMissingOrBrokenPackages) {
  const auto empty = extract({});
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(fs::is_empty(*empty));

  EXPECT_EQ(extract_package_into(temp().path() / "missing.zip", temp_dir()).error(), "Package file does not exist");
  write_text(package(), "not a zip at all");
  EXPECT_EQ(extract_package_into(package(), temp_dir()).error().message.rfind("Failed to read zip: ", 0), 0u);
}

TEST_F(ExtractTest, EachExtractionGetsAFolderOfItsOwn) {
  // Folders for the next few hundred milliseconds are taken already.
  const auto now = unix_millis();
  for (unsigned long long ms = now; ms < now + 300; ++ms) {
    write_text(temp_dir() / fmt::format("extract_{}", ms) / "other.txt", "another package");
  }
  const auto result = extract({entry("mine.txt", "x")});
  ASSERT_TRUE(result.has_value()) << result.error();
  EXPECT_FALSE(fs::exists(*result / "other.txt"));
  EXPECT_TRUE(fs::exists(*result / "mine.txt"));
  const auto again = extract({entry("mine.txt", "x")});
  ASSERT_TRUE(again.has_value());
  EXPECT_NE(*again, *result);
}

TEST_F(ExtractTest, TheCommandExtractsUnderTheDataFolder) {
  write_zip(package(), {entry("ivra-package.json", "{\"name\": \"pack\"}")});
  const auto dir = extract_package(kIdentifier, package().string());
  ASSERT_TRUE(dir.has_value()) << dir.error();
  EXPECT_TRUE(dir->starts_with((temp_dir() / "extract_").string()));
  EXPECT_EQ(read_package_manifest(*dir).value(), "{\"name\": \"pack\"}");
  EXPECT_EQ(read_package_manifest(temp().path().string()).error(), "ivra-package.json not found in package");
  write_text(temp().path() / "ivra-package.json", "\xFF");
  EXPECT_EQ(
      read_package_manifest(temp().path().string()).error().message.rfind("Failed to read ivra-package.json: ", 0), 0u);

  ASSERT_TRUE(cleanup_temp_package(kIdentifier, *dir + "/").has_value());
  EXPECT_FALSE(fs::exists(*dir));
  EXPECT_TRUE(cleanup_temp_package(kIdentifier, *dir).has_value()) << "already gone";
}

TEST_F(ExtractTest, CleanupRemovesOnlyFoldersInsideTheTemporaryFolder) {
  const auto outside = temp().path() / "outside";
  write_text(outside / "keep.txt", "keep");
  fs::create_directories(temp_dir());
  fs::create_directories(data_dir());
  fs::create_directory_symlink(outside, temp_dir() / "link");
  write_text(temp_dir() / "drag-preview.png", "png");

  for (const auto& path : {outside, temp_dir(), temp_dir() / "link" / ".", data_dir(), temp_dir() / "..",
                           temp_dir() / "drag-preview.png"}) {
    SCOPED_TRACE(path.string());
    const auto result = cleanup_temp_package(kIdentifier, path.string());
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().message.rfind("Failed to cleanup temp dir: ", 0), 0u);
  }
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_TRUE(fs::exists(temp_dir() / "drag-preview.png"));

  // A folder reached through a link to elsewhere is refused; a link at an
  // extraction folder's name is removed without following it.
  write_text(outside / "sub" / "x.txt", "x");
  EXPECT_FALSE(cleanup_temp_package(kIdentifier, (temp_dir() / "link" / "sub").string()).has_value());
  EXPECT_TRUE(fs::exists(outside / "sub" / "x.txt"));
  fs::create_directory_symlink(outside, temp_dir() / "extract_5");
  ASSERT_TRUE(cleanup_temp_package(kIdentifier, (temp_dir() / "extract_5").string()).has_value());
  EXPECT_FALSE(fs::is_symlink(temp_dir() / "extract_5"));
  EXPECT_EQ(read_text(outside / "keep.txt"), "keep");
  EXPECT_TRUE(cleanup_temp_package(kIdentifier, (temp().path() / "nothing-here").string()).has_value());
}

}  // namespace
}  // namespace ivra::commands

namespace ivra::commands {
namespace {

// What was verified is what is extracted: a package whose file changed after
// its digest was taken is refused, and nothing of it is extracted.
TEST_F(ExtractTest, APackageChangedAfterItWasHashedIsRefused) {
  forget_digests_for_testing();
  struct Case {
    std::string name;
    std::function<void(const fs::path&)> change;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}},
      {"bytes appended", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
      {"replaced by another file",
       [](const fs::path& p) {
         const auto other = p.string() + ".other";
         fs::copy_file(p, other);
         fs::rename(other, p);
       }},
      {"rewritten in place with the same length",
       [](const fs::path& p) {
         auto bytes = read_text(p);
         bytes[0] = bytes[0] == 'P' ? 'Q' : 'P';
         write_text(p, bytes);
       }},
  };
  for (const Case& c : cases) {
    write_zip(package(), {entry("LUT/a.cube", "cube")});
    const auto digest = calculate_sha256(package().string());
    ASSERT_TRUE(digest.has_value()) << digest.error();
    c.change(package());
    const auto folders_before = extraction_folders().size();
    const auto result = extract_package_into(package(), temp_dir());
    if (c.name == "unchanged") {
      EXPECT_TRUE(result.has_value()) << result.error();
      continue;
    }
    ASSERT_FALSE(result.has_value()) << c.name;
    EXPECT_EQ(result.error(), "Package file changed after it was verified: " + package().string()) << c.name;
    EXPECT_EQ(extraction_folders().size(), folders_before) << c.name;
  }
  forget_digests_for_testing();
}

}  // namespace
}  // namespace ivra::commands
