// The package commands through the real dispatcher, as the front-end and the
// developer tool reach them.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "commands/package_files.h"
#include "data_folder_fixture.h"
#include "platform/process_runner.h"

namespace ivra::app {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

// A manifest whose LUT root is the given folder.
std::string manifest_with_lut_root(const fs::path& root) {
  return Json{{"hostApps", {{"davinciResolve", {{"enabled", true}, {"installRoots", {{"lut", {{"path", root.string()}, {"status", "exists"}}}}}}}}}}
      .dump();
}

class PackageRowsTest : public DataFolderTest {
 protected:
  // Copies land only inside an install root: the manifest names the test's
  // folder as one.
  void name_the_test_folder_as_root() {
    ASSERT_TRUE(call("write_manifest", {{"data", manifest_with_lut_root(temp().path())}}));
  }
  Result<OrderedJson> call(std::string_view name, const Json& json) {
    CommandServices services;
    services.identifier = kIdentifier;
    Result<OrderedJson> answer = fail("no answer");
    EXPECT_TRUE(dispatch_command(name, CommandArgs{json}, services, [&](Result<OrderedJson> r) { answer = std::move(r); }));
    return answer;
  }
  std::string at(std::string_view name) const { return (temp().path() / name).string(); }
};

// What the page is answered with when a command fails: the kind of what
// failed, chosen where the system call or check failed, beside the message.
TEST_F(PackageRowsTest, AFailureCarriesTheKindOfWhatFailed) {
  name_the_test_folder_as_root();
  write_text(at("taken"), "a file");
  write_text(at("source.cube"), "lut");
  fs::create_symlink(at("elsewhere.cube"), at("link.cube"));
  const auto lease = [&] { return call("open_install_lease", {{"window", "main"}, {"pluginId", "p"}})->get<std::string>(); };
  const std::string holder = lease();
  ASSERT_TRUE(call("write_install_journal", {{"pluginId", "p"}, {"entry", "{}"}, {"lease", holder}}));

  struct Case {
    const char* what;
    std::string command;
    Json args;
    std::string kind;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"a folder that is not there", "read_directory", {{"path", at("missing")}}, "not-found",
       "Not a directory: " + at("missing")},
      {"ENOENT", "restore_update_backup", {{"backupId", "gone"}, {"newPaths", Json::array()}}, "not-found",
       "Failed to read update backup manifest: No such file or directory (os error 2)"},
      {"EEXIST", "create_folder", {{"path", at("taken")}, {"roots", {temp().path().string()}}}, "exists",
       "Failed to create folder: File exists (os error 17)"},
      {"a link below a root", "copy_package_files",
       {{"sourcePaths", {at("source.cube")}}, {"targetPaths", {at("link.cube")}}, {"overwrite", true}},
       "refused-link", fmt::format("Failed to copy {} -> {}: refusing to follow the link at {}", at("source.cube"),
                                   at("link.cube"), at("link.cube"))},
      {"a journal another transaction holds", "write_install_journal",
       {{"pluginId", "p"}, {"entry", "{}"}, {"lease", lease()}}, "locked",
       "Failed to write install journal: an earlier install of p is not finished or undone yet"},
      {"a manifest written since it was read", "write_manifest", {{"data", "{}"}, {"expectedRevision", "0"}}, "changed",
       "Manifest changed on disk: another window wrote it since it was read; read it again and retry"},
      {"a manifest that is not JSON", "write_manifest", {{"data", "{"}}, "invalid",
       "Invalid JSON: manifest must be a valid JSON object"},
      {"a path outside every root", "move_to_trash", {{"path", "/etc/hostname"}}, "not-a-root",
       "Failed to move to trash: /etc/hostname is not inside an install folder"},
      {"arguments of the wrong type", "read_directory", {{"path", 5}}, "invalid",
       "invalid args `path` for command `read_directory`: invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.what;
    EXPECT_EQ(to_compact(failure_json(answer.error())), to_compact(Json{{"kind", c.kind}, {"message", c.message}}))
        << c.what;
  }
}

TEST_F(PackageRowsTest, EveryRowOfTheAreaTakesItsKeys) {
  const std::map<std::string_view, std::vector<std::string_view>> expected = {
      {"read_manifest", {}},
      {"write_manifest", {"data", "expectedRevision"}},
      {"manifest_exists", {}},
      {"get_manifest_path", {}},
      {"open_manifest_folder", {}},
      {"save_package_download", {"data", "fileName"}},
      {"save_package_chunk", {"fileName", "data"}},
      {"keep_package_download", {"path", "fileName"}},
      {"extract_package", {"packagePath", "stagingRoot"}},
      {"read_package_manifest", {"tempDir"}},
      {"cleanup_temp_package", {"tempDir"}},
      {"copy_package_files", {"sourcePaths", "targetPaths", "overwrite", "roots"}},
      {"write_marker_file", {"folder", "data", "roots"}},
      {"create_backup", {"sourcePath", "backupPath"}},
      {"restore_backup", {"backupPath", "restorePath"}},
      {"remove_backup", {"backupPath"}},
      {"create_update_backup", {"sourcePaths"}},
      {"restore_update_backup", {"backupId", "newPaths"}},
      {"remove_update_backup", {"backupId"}},
      {"remove_install_leftovers", {"roots", "folders"}},
      {"open_install_lease", {"window", "pluginId"}},
      {"write_install_journal", {"pluginId", "entry", "lease"}},
      {"list_install_journals", {"lease"}},
      {"remove_install_journal", {"pluginId", "lease"}},
      {"install_layout", {}},
  };
  const auto rows = package_command_rows();
  ASSERT_EQ(rows.size(), expected.size());
  for (const auto& r : rows) {
    std::vector<std::string_view> keys;
    for (const auto& a : r.args) keys.push_back(a.key);
    EXPECT_EQ(keys, expected.at(r.name)) << r.name;
    // Only the two whose work may take long after the add-on shows as
    // installed answer later, from another thread.
    EXPECT_EQ(r.asynchronous, r.name == "keep_package_download" || r.name == "remove_install_journal") << r.name;
  }
}

// Each lease is a new one, whichever window asks and however often.
TEST_F(PackageRowsTest, EveryLeaseIsANewOne) {
  const auto first = call("open_install_lease", Json{{"window", "main"}, {"pluginId", ""}}).value();
  const auto second = call("open_install_lease", Json{{"window", "main"}, {"pluginId", ""}}).value();
  ASSERT_TRUE(first.is_string());
  EXPECT_EQ(first.get<std::string>().size(), 32u);
  EXPECT_NE(first, second);
}

TEST_F(PackageRowsTest, InstallLayoutNamesWhatTheInstallLeavesBehind) {
  const auto layout = call("install_layout", Json::object()).value();
  EXPECT_EQ(layout.dump(),
            R"({"stagingFolder":".ivra-staging","extractionPrefix":"extract_","temporarySiblingPrefix":".",)"
            R"("temporarySiblingInfix":".ivra-","temporarySiblingSuffix":".tmp","updateBackupsFolder":"update-backups",)"
            R"("installJournalFolder":"install-journal"})");
  // The names it gives are the ones the program makes and sweeps.
  const std::string sibling = layout["temporarySiblingPrefix"].get<std::string>() + "look_1.cube" +
                              layout["temporarySiblingInfix"].get<std::string>() + "0123456789abcdef" +
                              layout["temporarySiblingSuffix"].get<std::string>();
  EXPECT_TRUE(commands::is_replacing_write_leftover(sibling)) << sibling;
}

TEST_F(PackageRowsTest, ManifestRoundTrip) {
  EXPECT_EQ(to_compact(*call("manifest_exists", Json::object())), "false");
  EXPECT_EQ(call("read_manifest", Json::object()).error(), "Manifest file does not exist");
  // The revision is the SHA-256 of '{"a":1}'.
  const std::string revision = "015abd7f5cc57a2dd94b7590f04ad8084273905ee33ec5cebeae62276a97f862";
  EXPECT_EQ(to_compact(*call("write_manifest", {{"data", "{\"a\":1}"}})), R"({"revision":")" + revision + R"("})");
  EXPECT_EQ(to_compact(*call("read_manifest", Json::object())),
            R"("{\"content\":\"{\\\"a\\\":1}\",\"recovered\":false,\"revision\":\")" + revision + R"(\"}")");
  EXPECT_TRUE(call("write_manifest", {{"data", "{\"a\":2}"}, {"expectedRevision", "0"}})
                  .error()
                  .message.starts_with("Manifest changed on disk"));
  EXPECT_EQ(*call("get_manifest_path", Json::object()), (data_dir() / "manifest.json").string());
  EXPECT_EQ(call("write_manifest", {{"data", 5}}).error(),
            "invalid args `data` for command `write_manifest`: invalid type: integer `5`, expected a string");
}

TEST_F(PackageRowsTest, OverwriteIsAnOptionalBool) {
  name_the_test_folder_as_root();
  write_text(at("src.cube"), "new");
  write_text(at("dst.cube"), "old");
  const Json pair = {{"sourcePaths", {at("src.cube")}}, {"targetPaths", {at("dst.cube")}}};
  auto without = pair;
  EXPECT_EQ(to_compact(*call("copy_package_files", without)), R"({"copied":0,"skipped":1})");
  auto with_null = pair;
  with_null["overwrite"] = nullptr;
  EXPECT_EQ(to_compact(*call("copy_package_files", with_null)), R"({"copied":0,"skipped":1})");
  auto with_text = pair;
  with_text["overwrite"] = "yes";
  EXPECT_EQ(call("copy_package_files", with_text).error(),
            "invalid args `overwrite` for command `copy_package_files`: invalid type: string \"yes\", expected a boolean");
  EXPECT_EQ(read_text(at("dst.cube")), "old");
  auto with_true = pair;
  with_true["overwrite"] = true;
  EXPECT_EQ(to_compact(*call("copy_package_files", with_true)), R"({"copied":1,"skipped":0})");
  EXPECT_EQ(read_text(at("dst.cube")), "new");
}

TEST_F(PackageRowsTest, MarkerDataAsObjectOrArray) {
  name_the_test_folder_as_root();
  const Json object = {{"plugin_id", "p"},  {"plugin_name", "n"},     {"plugin_type", "t"},      {"version", "v"},
                       {"installed_at", "i"}, {"manager_version", "m"}, {"install_strategy", "s"}, {"note", "x"},
                       {"ignored", 1}};
  const auto by_object = call("write_marker_file", {{"folder", at("m1")}, {"data", object}});
  ASSERT_TRUE(by_object.has_value()) << by_object.error();
  EXPECT_EQ(*by_object, at("m1/ivra-installation.json"));
  ASSERT_TRUE(call("write_marker_file", {{"folder", at("m2")}, {"data", {"p", "n", "t", "v", "i", "m", "s", "x"}}}));
  EXPECT_EQ(read_text(at("m1/ivra-installation.json")), read_text(at("m2/ivra-installation.json")));

  auto missing = object;
  missing.erase("note");
  auto number = object;
  number["version"] = 2;
  const struct {
    Json data;
    std::string cause;
  } cases[] = {
      {missing, "missing field `note`"},
      {number, "invalid type: integer `2`, expected a string"},
      {Json::array({"p", "n"}), "invalid length 2, expected struct MarkerFileData with 8 elements"},
      {"text", "invalid type: string \"text\", expected struct MarkerFileData"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("write_marker_file", {{"folder", at("m3")}, {"data", c.data}}).error(),
              "invalid args `data` for command `write_marker_file`: " + c.cause);
  }
  EXPECT_FALSE(fs::exists(at("m3")));
}

// A disk that is not plugged in: no command rebuilds its root on the system
// disk, also when the page gives no roots of its own.
TEST_F(PackageRowsTest, CommandsGivenNoRootsTakeTheManifestsAndNeverMakeARoot) {
  const fs::path root = temp().path() / "volume" / "LUT";
  ASSERT_TRUE(call("write_manifest", {{"data", manifest_with_lut_root(root)}}));
  write_text(data_dir() / "ivraworks" / "disabled" / "ivraworks_Film" / "a.cube", "a");
  // A downloaded file, which the copy may take.
  const std::string downloaded = (package_dir() / "downloads" / "a.cube").string();
  write_text(downloaded, "a");
  const Json marker = {"p", "n", "t", "v", "i", "m", "s", "x"};
  const std::string missing = "Install folder is not available: " + root.string();
  const struct {
    std::string_view command;
    Json args;
    std::string error;
  } cases[] = {
      {"copy_package_files",
       {{"sourcePaths", {downloaded}}, {"targetPaths", {(root / "ivraworks_Film" / "a.cube").string()}}},
       "Failed to copy file " + downloaded + ": " + missing},
      {"write_marker_file", {{"folder", (root / "ivraworks_Film").string()}, {"data", marker}}, missing},
      {"create_folder", {{"path", (root / "ivraworks_Film").string()}}, "Failed to create folder: " + missing},
      {"rename_file",
       {{"source", (data_dir() / "ivraworks" / "disabled" / "ivraworks_Film").string()},
        {"dest", (root / "ivraworks_Film").string()}},
       "Failed to create destination parent directory: " + missing},
  };
  for (const auto& c : cases) {
    const auto answer = call(c.command, c.args);
    ASSERT_FALSE(answer.has_value()) << c.command;
    EXPECT_THAT(answer.error().message, ::testing::HasSubstr(missing)) << c.command << ": " << answer.error();
    EXPECT_FALSE(fs::exists(temp().path() / "volume")) << c.command;
  }
  EXPECT_EQ(read_text(data_dir() / "ivraworks" / "disabled" / "ivraworks_Film" / "a.cube"), "a");
}

TEST_F(PackageRowsTest, BytesMustBeAnArrayOfNumbers) {
  EXPECT_EQ(call("save_package_chunk", {{"fileName", "a.zip"}, {"data", "abc"}}).error(),
            "invalid args `data` for command `save_package_chunk`: invalid type: string \"abc\", expected a sequence");
  EXPECT_EQ(to_compact(*call("save_package_chunk", {{"fileName", "a.zip"}, {"data", {1, 2, 255}}})),
            fmt::format(R"({{"path":"{}","size":3}})", (package_dir() / "downloads" / "a.zip").string()));
}

// Permission-denied cases: the developer tool runs as an unprivileged user,
// since the tests run as root.
class UnprivilegedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
    ::chmod(temp_.path().c_str(), 0755);
    fs::create_directories(data_dir());
    for (auto dir = data_dir(); dir != temp_.path(); dir = dir.parent_path()) ::chmod(dir.c_str(), 0777);
    fs::create_directories(package_dir());
    for (auto dir = package_dir(); dir != temp_.path(); dir = dir.parent_path()) ::chmod(dir.c_str(), 0777);
  }

  fs::path data_dir() const { return temp_ / "data" / kIdentifier / "IVRA Manager"; }
  // Where the downloads and extraction folders are.
#ifdef __APPLE__
  fs::path package_dir() const { return data_dir(); }
#else
  fs::path package_dir() const { return temp_ / ".cache" / kIdentifier; }
#endif
  std::string at(std::string_view name) const { return (temp_ / name).string(); }

  // The command's kind and error text ("not-writable: Failed to …"), or "ok" when it succeeded.
  std::string run_as_nobody(std::string_view name, const Json& args) const {
    const auto output = platform::process_runner().run(
        {.argv = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "env",
                  "XDG_DATA_HOME=" + (temp_ / "data").string(), "XDG_CACHE_HOME=" + (temp_ / ".cache").string(),
                  "HOME=" + temp_.path().string(),
                  IVRA_BINARY_DIR "/src/app/ivra-cmd", std::string(name), to_compact(args)}});
    if (!output) return "could not start: " + output.error().message;
    if (output->exit_code == 0) return "ok";
    const auto failure = parse_json_strict(output->err);
    if (!failure || !failure->is_object()) return "not one failure: " + output->err;
    return failure->value("kind", "") + ": " + failure->value("message", "");
  }

  TempDir temp_;
};

TEST_F(UnprivilegedTest, AnUnreadableBackupLeavesTheTargetInPlace) {
  const auto backup = data_dir() / "update-backups" / "backup";
  write_text(backup / "a.cube", "backup");
  ::chmod(backup.parent_path().c_str(), 0777);
  ::chmod(backup.c_str(), 0700);
  write_text(at("resolve/target/keep.cube"), "keep");
  ::chmod(at("resolve").c_str(), 0777);
  ::chmod(at("resolve/target").c_str(), 0777);
  write_text(data_dir() / "manifest.json",
             Json{{"hostApps", {{"davinciResolve", {{"installRoots", {{"lut", {{"path", at("resolve")}}}}}}}}}}.dump());
  ::chmod((data_dir() / "manifest.json").c_str(), 0666);
  EXPECT_EQ(run_as_nobody("restore_backup", {{"backupPath", backup.string()}, {"restorePath", at("resolve/target")}}),
            "not-writable: Failed to restore backup: Failed to read src dir: "
            "Permission denied (os error 13)");
  EXPECT_EQ(read_text(at("resolve/target/keep.cube")), "keep");
}

TEST_F(UnprivilegedTest, FoldersAndFilesThatCannotBeWritten) {
  write_text(data_dir() / "manifest.json", "{\"old\":1}");
  ::chmod(data_dir().c_str(), 0755);
  fs::create_directories(package_dir() / "downloads");
  EXPECT_EQ(run_as_nobody("write_manifest", {{"data", "{}"}}),
            "not-writable: Failed to back up manifest: Permission denied (os "
            "error 13)");
  EXPECT_EQ(read_text(data_dir() / "manifest.json"), "{\"old\":1}");
  EXPECT_EQ(run_as_nobody("save_package_chunk", {{"fileName", "a.zip"}, {"data", {1}}}),
            "not-writable: Failed to open download file: Permission denied (os "
            "error 13)");

  write_text(at("locked.zip"), "PK");
  ::chmod(at("locked.zip").c_str(), 0600);
  ::chmod(data_dir().c_str(), 0777);
  EXPECT_EQ(run_as_nobody("extract_package", {{"packagePath", at("locked.zip")}}),
            "not-writable: Failed to open package: Permission denied (os error 13)");
}

}  // namespace
}  // namespace ivra::app
