#include "commands/manifest.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/files.h"
#include "base/json.h"
#include "data_folder_fixture.h"
#include "support/fake_process_runner.h"
#include "support/fifo_watchdog.h"

namespace ivra::commands {
namespace {

using testing::DataFolderTest;
using testing::FifoWatchdog;
using testing::file_bytes;
using testing::kIdentifier;
using testing::write_text;

// A read's answer with its revision member checked (the SHA-256 of the
// content) and taken out, so that the tables show only what changes.
std::string checked_revision(const std::string& answer) {
  auto parsed = nlohmann::ordered_json::parse(answer);
  EXPECT_EQ(parsed.value("revision", ""), manifest_revision(parsed.value("content", ""))) << answer;
  parsed.erase("revision");
  return parsed.dump();
}

// Stand-ins for entries that are not files, in the tables below.
const std::string kFifo = "<a FIFO>";
const std::string kFolder = "<a folder>";

class ManifestTest : public DataFolderTest {
 protected:
  std::filesystem::path manifest() const { return data_dir() / "manifest.json"; }
  std::filesystem::path bak() const { return data_dir() / "manifest.json.bak"; }
  void put(const std::filesystem::path& path, const std::optional<std::string>& bytes) const {
    if (!bytes) return;
    std::filesystem::create_directories(path.parent_path());
    if (*bytes == kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else if (*bytes == kFolder) {
      std::filesystem::create_directory(path);
    } else {
      write_text(path, *bytes);
    }
  }
  // What lies at the path, read without ever opening a FIFO.
  static std::optional<std::string> entry(const std::filesystem::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
    if (S_ISFIFO(st.st_mode)) return kFifo;
    if (S_ISDIR(st.st_mode)) return kFolder;
    return file_bytes(path);
  }
  // Temporary files left beside the manifest.
  std::vector<std::string> leftover_temps() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(data_dir())) {
      if (e.path().extension() == ".tmp") names.push_back(e.path().filename().string());
    }
    return names;
  }
  std::vector<std::filesystem::path> fifos() const { return {manifest(), bak()}; }
};

TEST(ManifestValidity, OnlyOneJsonObjectInValidUtf8Counts) {
  EXPECT_TRUE(is_valid_manifest_json("{}"));
  EXPECT_TRUE(is_valid_manifest_json(" \n{\"a\":[1]}\n "));
  for (const char* text : {"", "[]", "null", "\"x\"", "1", "true", "{}{}", "{} x", "{\"a\":", "\xEF\xBB\xBF{}"}) {
    EXPECT_FALSE(is_valid_manifest_json(text)) << text;
  }
  EXPECT_FALSE(is_valid_manifest_json("{\"a\":\"\xFF\"}"));
  EXPECT_EQ(manifest_bak_path("/x/manifest.json"), "/x/manifest.json.bak");
}

// What the check answers at each limit of the JSON that manifests are read
// with, whatever parser stands behind it.
TEST(ManifestValidity, KeepsTheLimitsOfTheManifestReader) {
  const auto deep = [](size_t depth) { return "{\"d\":" + std::string(depth, '[') + std::string(depth, ']') + "}"; };
  const auto deep_objects = [](size_t depth) {
    std::string text;
    for (size_t i = 0; i < depth; ++i) text += "{\"o\":";
    return text + "{}" + std::string(depth, '}');
  };
  const auto with_nul = [](std::string_view before, std::string_view after) {
    return std::string(before) + std::string(1, '\0') + std::string(after);
  };
  struct Case {
    const char* label;
    std::string text;
    bool valid;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", true},
      {"every kind of value",
       R"({"s":"x\"\\\/\b\f\n\r\t\u00e9","n":[0,-0,-1.5e+3,2E-2,12e5],"b":[true,false],"z":null,"o":{"a":{}},"a":[[]]})",
       true},
      {"white space of JSON around", " \t\r\n{ \"a\" : [ 1 , 2 ] }\r\n\t ", true},
      {"repeated member", R"({"a":1,"a":2})", true},
      {"empty text", "", false},
      {"only white space", " \n", false},
      {"an array", "[]", false},
      {"a string", R"("x")", false},
      {"a number", "1", false},
      {"null", "null", false},
      {"an object in an array", "[{}]", false},
      {"unclosed object", "{", false},
      {"unclosed array", R"({"a":[1})", false},
      {"member without value", R"({"a":})", false},
      {"member without colon", R"({"a" 1})", false},
      {"member name not a string", "{1:2}", false},
      {"single-quoted name", "{'a':1}", false},
      {"trailing comma in object", R"({"a":1,})", false},
      {"trailing comma in array", R"({"a":[1,]})", false},
      {"leading comma", "{,}", false},
      {"missing comma", R"({"a":1 "b":2})", false},
      {"wrong closer", R"({"a":[1}])", false},
      {"cut literal", R"({"a":tru})", false},
      {"literal in capitals", R"({"a":True})", false},
      {"comment", "{/*c*/}", false},
      {"vertical tab as space", "\v{}", false},
      {"unterminated string", R"({"a":"x})", false},
      {"raw control character in string", "{\"a\":\"\x01\"}", false},
      {"raw tab in string", "{\"a\":\"\t\"}", false},
      {"unknown escape", R"({"a":"\x"})", false},
      {"short unicode escape", R"({"a":"\u12"})", false},
      {"unicode escape with a non-hex digit", R"({"a":"\u12g4"})", false},
      {"leading zero", R"({"n":01})", false},
      {"lone minus", R"({"n":-})", false},
      {"plus sign", R"({"n":+1})", false},
      {"no digit after point", R"({"n":1.})", false},
      {"no digit before point", R"({"n":.5})", false},
      {"no digit in exponent", R"({"n":1e+})", false},
      {"hex number", R"({"n":0x10})", false},
      {"infinity", R"({"n":Infinity})", false},
      {"1e308", R"({"n":1e308})", true},
      {"1e309", R"({"n":1e309})", false},
      {"-1e309", R"({"n":-1e309})", false},
      {"just under the largest double", R"({"n":1.7976931348623157e308})", true},
      {"rounds past the largest double", R"({"n":1.7976931348623159e308})", false},
      {"huge exponent", R"({"n":1e99999999999999999999})", false},
      {"zero with a huge exponent", R"({"n":0e99999999999999999999})", true},
      {"underflow", R"({"n":1e-400})", true},
      {"negative underflow", R"({"n":-1e-99999999999999999999})", true},
      {"past 64 bits", R"({"n":18446744073709551616})", true},
      {"below 64 bits", R"({"n":-9223372036854775809})", true},
      {"300-digit integer", "{\"n\":" + std::string(300, '9') + "}", true},
      {"309-digit integer", "{\"n\":1" + std::string(308, '0') + "}", true},
      {"310-digit integer", "{\"n\":1" + std::string(309, '0') + "}", false},
      {"negative 310-digit integer", "{\"n\":-" + std::string(310, '9') + "}", false},
      {"310 digits scaled down", "{\"n\":" + std::string(310, '9') + "e-30}", true},
      {"310 digits as a fraction", "{\"n\":0." + std::string(310, '9') + "}", true},
      {"paired surrogates", R"({"s":"\ud83d\ude00"})", true},
      {"paired surrogates in capitals", R"({"s":"\uD83D\uDE00"})", true},
      {"escaped NUL", R"({"s":"\u0000"})", true},
      {"lone high surrogate", R"({"s":"\ud800"})", false},
      {"lone high surrogate at the end of the string", R"({"s":"x\ud800"})", false},
      {"lone low surrogate", R"({"s":"\udc00"})", false},
      {"high surrogate before a letter", R"({"s":"\ud800\u0041"})", false},
      {"two high surrogates", R"({"s":"\ud800\ud800"})", false},
      {"surrogates the wrong way round", R"({"s":"\ude00\ud83d"})", false},
      {"high surrogate before a plain letter", R"({"s":"\ud800A"})", false},
      {"NUL after the text", with_nul("{}", ""), true},
      {"NUL then garbage", with_nul("{} ", "garbage]"), true},
      {"NUL inside the object", with_nul("{", "}"), false},
      {"NUL inside a string", with_nul("{\"a\":\"x", "y\"}"), false},
      {"NUL before the text", with_nul("", "{}"), false},
      {"NUL then invalid UTF-8", with_nul("{}", "\xFF"), false},
      {"byte-order mark", "\xEF\xBB\xBF{}", false},
      {"byte-order mark after white space", " \xEF\xBB\xBF{}", false},
      {"byte-order mark inside a string", "{\"a\":\"\xEF\xBB\xBF\"}", true},
      {"two objects", "{}{}", false},
      {"a word after", "{} x", false},
      {"a closer after", "{}]", false},
      {"a comma after", "{},", false},
      {"deep nesting", deep(1000000), true},
      {"deep nesting left open", "{\"d\":" + std::string(1000000, '['), false},
      {"deep objects", deep_objects(1000000), true},
      {"invalid byte", "{\"a\":\"\xFF\"}", false},
      {"overlong encoding", "{\"a\":\"\xC0\xAF\"}", false},
      {"encoded surrogate", "{\"a\":\"\xED\xA0\x80\"}", false},
      {"cut sequence", "{\"a\":\"\xE2\x82\"}", false},
      {"past U+10FFFF", "{\"a\":\"\xF4\x90\x80\x80\"}", false},
      {"four-byte character", "{\"a\":\"\xF0\x9F\x98\x80\"}", true},
      {"non-ASCII outside a string", "{\"a\":\xC3\xA9}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_manifest_json(c.text), c.valid) << c.label;
}

// The quick check answers as a full parse does, on texts at the edges of JSON.
TEST(ManifestValidity, AgreesWithTheStrictParser) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  const std::vector<std::string> texts = {"{\"n\":1e400}", "{\"n\":-0.5e-3}", "{\"n\":01}", "{\"s\":\"\\ud800\"}",
                                 "{\"s\":\"\\ud83d\\ude00\"}", "{\"s\":\"\x01\"}", "{\"s\":\"\xED\xA0\x80\"}",
                                 "{\"a\":1,}", "{\"a\":1,\"a\":2}", "{/*c*/}", "\t{}\r\n", "\v{}", "{\"d\":" + deep + "}",
                                 "{\"x\":tru}", "{\"s\":\"\\x\"}", std::string("{}\0", 3),
                                 std::string("{}\0x", 4), std::string("{\0}", 3), "{\"n\":1e-400}",
                                 "{\"n\":-0.0000001e-320}", "{\"n\":10e308}", "{\"n\":0.01e310}",
                                 "{\"n\":" + std::string(320, '9') + "}", "{\"n\":" + std::string(320, '9') + "e-30}",
                                 "{\"n\":1e99999999999999999999}", "{\"n\":1e-99999999999999999999}", "{\"n\":-}",
                                 "{\"n\":1.}", "{\"n\":.5}", "{\"n\":1e}", "{\"n\":+1}", "{\"s\":\"\\udc00\"}",
                                 "{\"s\":\"\\ud800\\u0041\"}", "{\"s\":\"\\u12\"}", "{\"a\" 1}", "{1:2}", "[{}]"};
  const auto agrees = [](const std::string& text) {
    const auto parsed = parse_json_strict(text);
    return is_valid_manifest_json(text) == (parsed && parsed->is_object());
  };
  for (const auto& text : texts) EXPECT_TRUE(agrees(text)) << text;
  // Every text one byte away from these, by removing it, doubling it or
  // putting a byte of JSON's syntax in its place.
  const std::vector<std::string> seeds = {
      R"( {"a":[1,-2.5e+3,0,true,false,null],"b":{"c":"x\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00"},"d":[],"e":{}} )",
      R"({"n":[-0.0,1E-2,12e5,9007199254740993,1.7976931348623157e308],"s":"Ã©"})",
      R"({"":[[[{"x":[]}]]],"z":"\u0041"})"};
  const std::string replacements = std::string("{}[]\",:\\ 0159-+.eEtnu/\t\n") + std::string(1, '\0') + "\x80\x1f";
  for (const auto& seed : seeds) {
    ASSERT_TRUE(is_valid_manifest_json(seed)) << seed;
    for (size_t i = 0; i < seed.size(); ++i) {
      std::vector<std::string> variants = {seed.substr(0, i) + seed.substr(i + 1), seed.substr(0, i + 1) + seed.substr(i)};
      for (const char r : replacements) variants.push_back(seed.substr(0, i) + r + seed.substr(i + 1));
      for (const auto& v : variants) EXPECT_TRUE(agrees(v)) << v;
    }
  }
}

struct ReadCase {
  const char* label;
  std::optional<std::string> manifest;  // nullopt: no file
  std::optional<std::string> backup;
  std::string answer;  // the result text, or the error when it starts with "!"
  std::optional<std::string> manifest_after;
  std::optional<std::string> backup_after;
};

TEST_F(ManifestTest, ReadingRepairsFromAValidBackup) {
  const std::string path = manifest().string();
  const std::vector<ReadCase> cases = {
      {"empty object", "{}", std::nullopt, R"({"content":"{}","recovered":false})", "{}", std::nullopt},
      {"blanks kept", " {\"a\":1}\n", "{\"b\":2}", R"({"content":" {\"a\":1}\n","recovered":false})", " {\"a\":1}\n",
       "{\"b\":2}"},
      {"array, no backup", "[]", std::nullopt, "!Manifest file is corrupt or incomplete (no valid backup available): " + path,
       "[]", std::nullopt},
      {"truncated, good backup", "{\"installations\":[{\"id\":", "{\"b\":2}", R"({"content":"{\"b\":2}","recovered":true})",
       "{\"b\":2}", "{\"b\":2}"},
      {"invalid UTF-8, good backup", "{\"a\":\"\xFF\"}", "{\"b\":2}", R"({"content":"{\"b\":2}","recovered":true})",
       "{\"b\":2}", "{\"b\":2}"},
      {"null, array backup", "null", "[]", "!Manifest file is corrupt or incomplete (no valid backup available): " + path,
       "null", "[]"},
      {"two objects, invalid UTF-8 backup", "{}{}", "{\"b\":\"\xFF\"}",
       "!Manifest file is corrupt or incomplete (no valid backup available): " + path, "{}{}", "{\"b\":\"\xFF\"}"},
      {"no manifest, good backup", std::nullopt, "{\"b\":2}", "!Manifest file does not exist", std::nullopt, "{\"b\":2}"},
      // Whatever is not a regular file reads as no file of that kind, and a
      // FIFO is never opened.
      {"FIFO manifest, good backup", kFifo, "{\"b\":2}", "!Failed to read manifest: not a regular file", kFifo,
       "{\"b\":2}"},
      {"folder manifest, good backup", kFolder, "{\"b\":2}", "!Failed to read manifest: Is a directory (os error 21)",
       kFolder, "{\"b\":2}"},
      {"FIFO manifest, no backup", kFifo, std::nullopt, "!Failed to read manifest: not a regular file", kFifo,
       std::nullopt},
      {"truncated, FIFO backup", "{\"a\":", kFifo,
       "!Manifest file is corrupt or incomplete (no valid backup available): " + path, "{\"a\":", kFifo},
      {"truncated, folder backup", "{\"a\":", kFolder,
       "!Manifest file is corrupt or incomplete (no valid backup available): " + path, "{\"a\":", kFolder},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    put(manifest(), c.manifest);
    put(bak(), c.backup);
    FifoWatchdog watchdog(fifos());
    const auto result = read_manifest(kIdentifier);
    EXPECT_FALSE(watchdog.fired()) << "the read waited on a FIFO";
    if (c.answer.starts_with('!')) {
      ASSERT_FALSE(result.has_value());
      EXPECT_EQ(result.error(), c.answer.substr(1));
    } else {
      ASSERT_TRUE(result.has_value()) << result.error();
      EXPECT_EQ(checked_revision(*result), c.answer);
    }
    EXPECT_EQ(entry(manifest()), c.manifest_after);
    EXPECT_EQ(entry(bak()), c.backup_after);
    EXPECT_EQ(leftover_temps(), std::vector<std::string>{});
    EXPECT_EQ(manifest_exists(kIdentifier), c.manifest.has_value());
  }
}

TEST_F(ManifestTest, AFolderNamedManifestExistsButCannotBeRead) {
  std::filesystem::create_directories(manifest());
  EXPECT_TRUE(manifest_exists(kIdentifier));
  EXPECT_EQ(read_manifest(kIdentifier).error(), "Failed to read manifest: Is a directory (os error 21)");
}

TEST_F(ManifestTest, WritingKeepsThePreviousGoodTextAsBackup) {
  for (const char* bad : {"{}{}", "null", "[]", "", "\"x\""}) {
    EXPECT_EQ(write_manifest(kIdentifier, bad).error(), "Invalid JSON: manifest must be a valid JSON object") << bad;
  }
  EXPECT_FALSE(std::filesystem::exists(manifest()));

  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"A\"}").has_value());
  EXPECT_EQ(file_bytes(bak()), std::nullopt);
  ASSERT_TRUE(write_manifest(kIdentifier, " {\"v\":\"B\"}\n").has_value());
  EXPECT_EQ(file_bytes(manifest()), " {\"v\":\"B\"}\n");
  EXPECT_EQ(file_bytes(bak()), "{\"v\":\"A\"}");

  // A damaged manifest is not backed up: the backup keeps the last good text.
  write_text(manifest(), "{\"v\":");
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"C\"}").has_value());
  EXPECT_EQ(file_bytes(manifest()), "{\"v\":\"C\"}");
  EXPECT_EQ(file_bytes(bak()), "{\"v\":\"A\"}");
  EXPECT_EQ(write_manifest(kIdentifier, "[]").error(), "Invalid JSON: manifest must be a valid JSON object");
  EXPECT_EQ(file_bytes(manifest()), "{\"v\":\"C\"}");
  EXPECT_FALSE(std::filesystem::exists(data_dir() / "manifest.json.tmp"));
}

TEST_F(ManifestTest, WritingNeverWaitsOnAFifoAtEitherName) {
  struct Case {
    const char* label;
    std::optional<std::string> manifest;
    std::optional<std::string> backup;
    std::optional<std::string> backup_after;
  };
  const std::vector<Case> cases = {
      {"FIFO manifest", kFifo, "{\"b\":2}", "{\"b\":2}"},
      {"FIFO backup", "{\"a\":1}", kFifo, "{\"a\":1}"},
      {"both FIFOs", kFifo, kFifo, kFifo},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    put(manifest(), c.manifest);
    put(bak(), c.backup);
    FifoWatchdog watchdog(fifos());
    const auto written = write_manifest(kIdentifier, "{\"v\":\"new\"}");
    EXPECT_FALSE(watchdog.fired()) << "the write waited on a FIFO";
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(entry(manifest()), "{\"v\":\"new\"}");
    EXPECT_EQ(entry(bak()), c.backup_after);
  }
}

// A FIFO at a temporary name or at the lock would freeze the program until
// something opened its other end; every read and write answers at once.
TEST_F(ManifestTest, AFifoAtATemporaryNameOrTheLockIsRefusedAtOnce) {
  constexpr const char* kGood = "{\"v\":\"good\"}";
  struct Case {
    const char* label;
    std::string fifo;  // the name beside the manifest
    std::optional<std::string> manifest;
    std::string command;
    std::string error;  // empty: the command succeeds
  };
  const std::vector<Case> cases = {
      {"the lock, on a read", "manifest.json.lock", kGood, "read", "Failed to lock manifest: "},
      {"the lock, on a write", "manifest.json.lock", kGood, "write", "Failed to write manifest: Failed to lock manifest: "},
      {"the backup's temporary file", "manifest.json.bak.tmp", kGood, "write", "Failed to back up manifest: "},
      // The repair's write-back fails and is logged; the read still gives the backup.
      {"the repair's temporary file", "manifest.json.tmp", "{\"v\":", "read", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    put(manifest(), c.manifest);
    put(bak(), kGood);
    put(data_dir() / c.fifo, kFifo);
    FifoWatchdog watchdog({data_dir() / c.fifo});
    Result<std::string> answer = fail("not run");
    if (c.command == "read") {
      answer = read_manifest(kIdentifier);
    } else if (auto written = write_manifest(kIdentifier, "{\"v\":\"new\"}"); !written) {
      answer = fail(written.error());
    } else {
      answer = std::string();
    }
    EXPECT_FALSE(watchdog.fired()) << "the command waited on a FIFO";
    if (c.error.empty()) {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(nlohmann::json::parse(*answer).at("content"), kGood);
      continue;
    }
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().message.starts_with(c.error)) << answer.error();
    EXPECT_EQ(entry(manifest()), c.manifest);
    EXPECT_EQ(entry(data_dir() / c.fifo), kFifo);
  }
}

// A link at the lock's name is refused, never opened through: a lock taken
// with O_CREAT through it would make a file wherever it points.
TEST_F(ManifestTest, ALinkAtTheLockIsRefusedAndNothingIsMadeWhereItPoints) {
  const auto elsewhere = temp().path() / "elsewhere" / "made";
  const auto lock = data_dir() / "manifest.json.lock";
  for (const std::string command : {"read", "write"}) {
    SCOPED_TRACE(command);
    std::filesystem::remove_all(data_dir());
    put(manifest(), "{\"v\":1}");
    std::filesystem::create_directories(elsewhere.parent_path());
    std::filesystem::create_symlink(elsewhere, lock);
    std::string error;
    if (command == "read") {
      const auto answer = read_manifest(kIdentifier);
      error = answer ? "succeeded" : answer.error().message;
      EXPECT_TRUE(error.starts_with("Failed to lock manifest: ")) << error;
    } else {
      const auto answer = write_manifest(kIdentifier, "{\"v\":2}");
      error = answer ? "succeeded" : answer.error().message;
      EXPECT_TRUE(error.starts_with("Failed to write manifest: Failed to lock manifest: ")) << error;
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(elsewhere)));
    EXPECT_TRUE(std::filesystem::is_symlink(lock));
    EXPECT_EQ(file_bytes(manifest()), "{\"v\":1}");
  }
}

// A manifest or backup far larger than any real one (planted, or a disk
// that went wrong) is not read whole: the read answers at once, from the
// backup when it can, as it does for a damaged manifest.
TEST_F(ManifestTest, AManifestFarLargerThanAnyRealOneIsNotReadWhole) {
  const std::string kHuge = "<1 GiB>";
  const auto plant = [&](const std::filesystem::path& at, const std::optional<std::string>& bytes) {
    if (bytes != kHuge) return put(at, bytes);
    write_text(at, "{");
    ASSERT_EQ(::truncate(at.c_str(), off_t{1} << 30), 0);
  };
  const auto what = [&](const std::filesystem::path& at) -> std::optional<std::string> {
    if (std::filesystem::is_regular_file(at) && std::filesystem::file_size(at) == (uintmax_t{1} << 30)) return kHuge;
    return entry(at);
  };
  const std::string path = manifest().string();
  const std::vector<ReadCase> cases = {
      {"huge manifest, good backup", kHuge, "{\"b\":2}", R"({"content":"{\"b\":2}","recovered":true})", "{\"b\":2}",
       "{\"b\":2}"},
      {"huge manifest, no backup", kHuge, std::nullopt,
       "!Failed to read manifest: " + path + " is larger than 64 MiB (no valid backup available)", kHuge, std::nullopt},
      {"damaged manifest, huge backup", "{\"a\":", kHuge,
       "!Manifest file is corrupt or incomplete (no valid backup available): " + path, "{\"a\":", kHuge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    plant(manifest(), c.manifest);
    plant(bak(), c.backup);
    const auto answer = read_manifest(kIdentifier);
    if (c.answer.starts_with("!")) {
      ASSERT_FALSE(answer.has_value()) << *answer;
      EXPECT_EQ(answer.error(), c.answer.substr(1));
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error();
      EXPECT_EQ(checked_revision(*answer), c.answer);
    }
    EXPECT_EQ(what(manifest()), c.manifest_after);
    EXPECT_EQ(what(bak()), c.backup_after);
  }
  // A write over a huge manifest replaces it and keeps the good backup.
  std::filesystem::remove_all(data_dir());
  plant(manifest(), kHuge);
  plant(bak(), "{\"b\":2}");
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"c\":3}").has_value());
  EXPECT_EQ(file_bytes(manifest()), "{\"c\":3}");
  EXPECT_EQ(file_bytes(bak()), "{\"b\":2}");
}

// Another program that holds the lock and never lets go is waited for a few
// seconds, then every read and write is refused with a clear message.
TEST_F(ManifestTest, ALockHeldByAnotherProcessIsRefusedAfterAWhile) {
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"held\"}").has_value());
  int ready[2], release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(ready[0]);
    ::close(release[1]);
    const int fd = ::open((data_dir() / "manifest.json.lock").c_str(), O_RDWR | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_EX) == 0;
    (void)!::write(ready[1], held ? "1" : "0", 1);
    char byte;
    (void)!::read(release[0], &byte, 1);  // until the parent closes its end
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(release[0]);
  char held = '0';
  ASSERT_EQ(::read(ready[0], &held, 1), 1);
  ASSERT_EQ(held, '1');
  // Should the commands wait for the lock without end, the other program is
  // told to let go after a long while, and the test fails instead of hanging.
  std::mutex mutex;
  std::condition_variable done_changed;
  bool done = false;
  std::thread let_go([&] {
    std::unique_lock lock(mutex);
    done_changed.wait_for(lock, std::chrono::seconds(30), [&] { return done; });
    ::close(release[1]);
  });
  set_manifest_lock_patience(std::chrono::milliseconds(200));
  const auto read = read_manifest(kIdentifier);
  const auto written = write_manifest(kIdentifier, "{\"v\":\"new\"}");
  set_manifest_lock_patience(kManifestLockPatience);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  done_changed.notify_all();
  let_go.join();
  ::close(ready[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), kManifestLockedError);
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "Failed to write manifest: " + std::string(kManifestLockedError));
  EXPECT_EQ(file_bytes(manifest()), "{\"v\":\"held\"}");
  // Once the other program lets go, the manifest is the program's again.
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"new\"}").has_value());
}

// The manifest before the write comes from this process's own write or from
// another program's (a file this process never saw).
struct OldManifestCase {
  const char* label;
  bool own;
};
const std::vector<OldManifestCase> kOldManifests = {{"written here", true}, {"written by another program", false}};

TEST_F(ManifestTest, AFailedStepOfTheWriteLeavesTheOldOrTheNewManifest) {
  constexpr const char* kOld = "{\"v\":\"old\"}";
  constexpr const char* kNew = "{\"v\":\"new\"}";
  for (const auto& c : kOldManifests) {
    SCOPED_TRACE(c.label);
    // The backup (a link and a rename), then the manifest (five steps).
    int failing = 0;
    for (bool written = false; !written; ++failing) {
      SCOPED_TRACE(failing);
      std::filesystem::remove_all(data_dir());
      ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"older\"}").has_value());
      if (c.own) {
        ASSERT_TRUE(write_manifest(kIdentifier, kOld).has_value());
      } else {
        write_text(bak(), "{\"v\":\"older\"}");
        write_text(manifest(), kOld);
      }
      int step = 0;
      files::set_durable_write_fault([&](files::DurableStep) { return step++ == failing ? EIO : 0; });
      written = write_manifest(kIdentifier, kNew).has_value();
      files::set_durable_write_fault({});
      const auto read = read_manifest(kIdentifier);
      ASSERT_TRUE(read.has_value()) << read.error();
      // Only a failed flush of the folder comes after the new manifest is in place.
      if (written) {
        EXPECT_EQ(checked_revision(*read), R"({"content":"{\"v\":\"new\"}","recovered":false})");
      } else {
        EXPECT_THAT(checked_revision(*read), ::testing::AnyOf(R"({"content":"{\"v\":\"old\"}","recovered":false})",
                                                              R"({"content":"{\"v\":\"new\"}","recovered":false})"));
      }
      EXPECT_THAT(file_bytes(bak()), ::testing::AnyOf(std::optional<std::string>("{\"v\":\"older\"}"),
                                                      std::optional<std::string>(kOld)));
      EXPECT_EQ(leftover_temps(), std::vector<std::string>{});
      // A write after the failed one backs up what is there now and leaves
      // no temporary file, even when the failed one had made the backup a
      // second name of the manifest.
      const auto content = nlohmann::json::parse(*read).at("content").get<std::string>();
      ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"next\"}").has_value());
      EXPECT_EQ(file_bytes(bak()), content);
      EXPECT_EQ(leftover_temps(), std::vector<std::string>{});
    }
    EXPECT_EQ(failing, 8);
  }
}

TEST_F(ManifestTest, ACrashAtAnyStepOfTheWriteLeavesTheOldOrTheNewManifest) {
  constexpr const char* kOld = "{\"v\":\"old\"}";
  constexpr const char* kNew = "{\"v\":\"new\"}";
  int crash_at = 0;
  for (bool finished = false; !finished; ++crash_at) {
    SCOPED_TRACE(crash_at);
    std::filesystem::remove_all(data_dir());
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"older\"}").has_value());
    ASSERT_TRUE(write_manifest(kIdentifier, kOld).has_value());
    // A backup link made by a write that died before renaming it.
    write_text(data_dir() / "manifest.json.bak.tmp", "{\"v\":");
    const pid_t child = ::fork();
    if (child < 0) GTEST_SKIP() << "fork failed: " << std::strerror(errno);
    if (child == 0) {
      // The child dies at the chosen step as if the machine went down there;
      // exit code 3 says it got through every step.
      int step = 0;
      files::set_durable_write_fault([&](files::DurableStep) {
        if (step++ == crash_at) ::_exit(0);
        return 0;
      });
      ::_exit(write_manifest(kIdentifier, kNew) ? 3 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    finished = WEXITSTATUS(status) == 3;
    ASSERT_NE(WEXITSTATUS(status), 4);
    const auto read = read_manifest(kIdentifier);
    ASSERT_TRUE(read.has_value()) << read.error();
    EXPECT_THAT(checked_revision(*read), ::testing::AnyOf(R"({"content":"{\"v\":\"old\"}","recovered":false})",
                                        R"({"content":"{\"v\":\"new\"}","recovered":false})"));
    const auto backup = file_bytes(bak());
    ASSERT_TRUE(backup.has_value());
    EXPECT_TRUE(is_valid_manifest_json(*backup)) << *backup;
    // The next write goes through whatever the dead one left behind.
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"next\"}").has_value());
    EXPECT_EQ(file_bytes(bak()), nlohmann::json::parse(*read).at("content").get<std::string>());
  }
  EXPECT_EQ(crash_at, 8);
}

// A write after another program changed the manifest works on what is on
// disk now, never on what this process wrote or read before.
TEST_F(ManifestTest, AWriteAfterAnotherProgramChangedTheFileSeesTheChange) {
  constexpr const char* kA = "{\"v\":\"A\"}";
  struct Case {
    const char* label;
    std::function<void(const std::filesystem::path&)> change;
    std::string backup_after;  // after a write of C on top of the change
  };
  const std::vector<Case> cases = {
      {"rewritten in place, same size", [](const auto& m) { write_text(m, "{\"v\":\"B\"}"); }, "{\"v\":\"B\"}"},
      {"replaced by another file",
       [](const auto& m) {
         write_text(m.string() + ".other", "{\"v\":\"B\"}");
         std::filesystem::rename(m.string() + ".other", m);
       },
       "{\"v\":\"B\"}"},
      // The backup keeps the last good text, never the damaged one.
      {"damaged in place, same size", [](const auto& m) { write_text(m, "{\"v\":\"A\"]"); }, "{\"v\":\"0\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"0\"}").has_value());
    const auto a = write_manifest(kIdentifier, kA);
    ASSERT_TRUE(a.has_value());
    c.change(manifest());
    const auto refused = write_manifest(kIdentifier, "{\"v\":\"C\"}", a->revision);
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().message.starts_with(kManifestChangedError)) << refused.error();
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"C\"}").has_value());
    EXPECT_EQ(file_bytes(manifest()), "{\"v\":\"C\"}");
    EXPECT_EQ(file_bytes(bak()), c.backup_after);
  }
}

// The backup is the previous manifest file itself, given the backup's name;
// afterwards the two names are two files again.
TEST_F(ManifestTest, TheBackupIsThePreviousManifestFile) {
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"A\"}").has_value());
  struct stat before {};
  ASSERT_EQ(::lstat(manifest().c_str(), &before), 0);
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"B\"}").has_value());
  struct stat backup {}, now {};
  ASSERT_EQ(::lstat(bak().c_str(), &backup), 0);
  ASSERT_EQ(::lstat(manifest().c_str(), &now), 0);
  EXPECT_EQ(backup.st_ino, before.st_ino);
  EXPECT_NE(now.st_ino, before.st_ino);
  EXPECT_EQ(backup.st_nlink, 1u);
  EXPECT_EQ(now.st_nlink, 1u);
  EXPECT_EQ(file_bytes(bak()), "{\"v\":\"A\"}");
}

// Links at the store's names are never followed: they are replaced, or
// refused and left, and what they point to stays as it was.
TEST_F(ManifestTest, LinksAtTheStoresNamesAreNotFollowed) {
  const auto outside = temp().path() / "outside.json";
  constexpr const char* kOutside = "{\"outside\":true}";
  struct Case {
    const char* label;
    std::string linked;  // the name beside the manifest that is a link to outside
    std::string error;   // empty: the write succeeds
    std::optional<std::string> backup_after;  // nullopt: not looked at
  };
  const std::vector<Case> cases = {
      {"the backup", "manifest.json.bak", "", "{\"v\":\"A\"}"},
      {"the backup's temporary name", "manifest.json.bak.tmp", "Failed to back up manifest: ", "{\"v\":\"0\"}"},
      // The backup is never made a second name of the link itself.
      {"the manifest", "manifest.json", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    write_text(outside, kOutside);
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"0\"}").has_value());
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":\"A\"}").has_value());
    const auto link = data_dir() / c.linked;
    std::filesystem::remove(link);
    std::filesystem::create_symlink(outside, link);
    const auto written = write_manifest(kIdentifier, "{\"v\":\"new\"}");
    if (c.error.empty()) {
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(file_bytes(manifest()), "{\"v\":\"new\"}");
      EXPECT_FALSE(std::filesystem::is_symlink(bak()));
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_TRUE(written.error().message.starts_with(c.error)) << written.error();
      EXPECT_TRUE(std::filesystem::is_symlink(link));
    }
    if (c.backup_after) {
      EXPECT_EQ(file_bytes(bak()), *c.backup_after);
    }
    EXPECT_EQ(file_bytes(outside), kOutside);
  }
}

TEST(ManifestRevision, IsTheSha256OfTheTextInLowercaseHex) {
  EXPECT_EQ(manifest_revision("{}"), "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_NE(manifest_revision("{}"), manifest_revision("{} "));
}

TEST_F(ManifestTest, AWriteMadeOnAnOlderManifestIsRefused) {
  constexpr const char* kA = "{\"v\":\"A\"}";
  constexpr const char* kNew = "{\"v\":\"new\"}";
  struct Case {
    const char* label;
    std::optional<std::string> manifest_before, bak_before;
    std::optional<std::string> expected;  // the revision the write names
    bool written;
  };
  const std::string a = manifest_revision(kA);
  const std::vector<Case> cases = {
      {"no revision named: written as before", kA, std::nullopt, std::nullopt, true},
      {"the revision on disk", kA, std::nullopt, a, true},
      {"an older revision", kA, std::nullopt, manifest_revision("{\"v\":\"older\"}"), false},
      {"none expected and none there", std::nullopt, std::nullopt, "", true},
      {"none expected but one there", kA, std::nullopt, "", false},
      // No read gives a revision that is neither empty nor a digest: a page
      // names one for a manifest it never read.
      {"a revision no read gives, a manifest there", kA, std::nullopt, "never-read", false},
      {"a revision no read gives, none there", std::nullopt, std::nullopt, "never-read", false},
      // A read gives the backup of a damaged manifest, with its revision.
      {"damaged manifest, the backup's revision", "{\"v\":", kA, a, true},
      {"damaged manifest, the damaged text's revision", "{\"v\":", kA, manifest_revision("{\"v\":"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    put(manifest(), c.manifest_before);
    put(bak(), c.bak_before);
    const auto written = write_manifest(kIdentifier, kNew, c.expected);
    if (c.written) {
      ASSERT_TRUE(written.has_value()) << written.error();
      EXPECT_EQ(written->revision, manifest_revision(kNew));
      EXPECT_EQ(file_bytes(manifest()), kNew);
    } else {
      ASSERT_FALSE(written.has_value());
      EXPECT_TRUE(written.error().message.starts_with(kManifestChangedError)) << written.error();
      EXPECT_EQ(file_bytes(manifest()), c.manifest_before);
      EXPECT_EQ(file_bytes(bak()), c.bak_before);
    }
  }
}

TEST_F(ManifestTest, TwoWritersHeldAgainstEachOtherNeverTearOrLoseAWrite) {
  // The first writer is held inside its write until the second is seen
  // waiting for the lock, or has finished (as it must not while the first
  // holds the lock).
  struct Case {
    const char* label;
    bool name_revision;  // both name the revision they read
  };
  for (const Case c : {Case{"both on the revision they read", true}, Case{"neither names a revision", false}}) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(data_dir());
    ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":0}").has_value());
    const std::optional<std::string> base =
        c.name_revision ? std::optional<std::string>(manifest_revision("{\"v\":0}")) : std::nullopt;

    std::mutex mutex;
    std::condition_variable changed;
    bool first_inside = false, second_blocked = false, second_done = false;
    const auto held_thread = std::this_thread::get_id();
    std::thread::id first_thread;
    set_manifest_write_pause([&] {
      std::unique_lock lock(mutex);
      if (std::this_thread::get_id() != first_thread) return;
      first_inside = true;
      changed.notify_all();
      changed.wait(lock, [&] { return second_blocked || second_done; });
    });
    set_manifest_lock_wait_observer([&] {
      std::lock_guard lock(mutex);
      second_blocked = true;
      changed.notify_all();
    });
    Result<ManifestWriteResult> first = fail(""), second = fail("");
    std::thread one([&] {
      {
        std::lock_guard lock(mutex);
        first_thread = std::this_thread::get_id();
      }
      first = write_manifest(kIdentifier, "{\"v\":\"first\"}", base);
    });
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return first_inside; });
    }
    std::thread two([&] {
      second = write_manifest(kIdentifier, "{\"v\":\"second\"}", base);
      std::lock_guard lock(mutex);
      second_done = true;
      changed.notify_all();
    });
    one.join();
    two.join();
    set_manifest_write_pause({});
    set_manifest_lock_wait_observer({});
    ASSERT_NE(held_thread, first_thread);
    EXPECT_TRUE(second_blocked) << "the second writer got in while the first held the lock";

    const auto read = read_manifest(kIdentifier);
    ASSERT_TRUE(read.has_value()) << read.error();
    const auto content = nlohmann::json::parse(*read).at("content").get<std::string>();
    ASSERT_TRUE(is_valid_manifest_json(content)) << content;
    EXPECT_EQ(nlohmann::json::parse(*read).at("recovered"), false);
    EXPECT_EQ(leftover_temps(), std::vector<std::string>{});
    if (c.name_revision) {
      // Exactly one gets through; the other is told so and can read again.
      ASSERT_NE(first.has_value(), second.has_value());
      const auto& refused = first ? second : first;
      EXPECT_TRUE(refused.error().message.starts_with(kManifestChangedError)) << refused.error();
      EXPECT_EQ(content, first ? "{\"v\":\"first\"}" : "{\"v\":\"second\"}");
    } else {
      // Both are done, one after the other: the file holds the last, the
      // backup the one before.
      ASSERT_TRUE(first.has_value()) << first.error();
      ASSERT_TRUE(second.has_value()) << second.error();
      EXPECT_EQ(content, "{\"v\":\"second\"}");
      EXPECT_EQ(file_bytes(bak()), "{\"v\":\"first\"}");
    }
  }
}

TEST_F(ManifestTest, AWriteRemovesTheTemporaryFilesOfWritesThatNeverFinished) {
  ASSERT_TRUE(write_manifest(kIdentifier, "{}").has_value());
  for (const char* name : {"manifest.json.tmp", "manifest.json.12-3.tmp"}) write_text(data_dir() / name, "{\"v\":");
  // Not the form of ours: left alone.
  write_text(data_dir() / "manifest.json.notes.tmp", "mine");
  ASSERT_TRUE(write_manifest(kIdentifier, "{\"v\":1}").has_value());
  EXPECT_EQ(leftover_temps(), std::vector<std::string>{"manifest.json.notes.tmp"});
}

TEST_F(ManifestTest, TheFolderIsHandedToTheSystemOpener) {
  testing::FakeProcessRunner runner([](const platform::ProcessSpec& spec) -> Result<platform::ProcessOutput> {
    if (spec.argv[1].ends_with("IVRA Manager")) return testing::FakeProcessRunner::exited(0);
    return testing::FakeProcessRunner::exited(4, "", "no handler\n");
  });
  testing::ScopedProcessRunner scoped(runner);
  ASSERT_TRUE(open_manifest_folder(kIdentifier).has_value());
  EXPECT_TRUE(std::filesystem::is_directory(data_dir()));
  EXPECT_EQ(runner.calls().at(0).argv.at(1), data_dir().string());
  EXPECT_EQ(get_manifest_path(kIdentifier), manifest().string());

  runner.set_handler([](const platform::ProcessSpec&) -> Result<platform::ProcessOutput> {
    return testing::FakeProcessRunner::exited(4, "", "no handler\n");
  });
  EXPECT_EQ(open_manifest_folder(kIdentifier).error(), "Failed to open folder: exited with status 4: no handler");
}

}  // namespace
}  // namespace ivra::commands
