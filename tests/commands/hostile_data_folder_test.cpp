// A data folder, a journal or a backup that someone else planted never makes
// the program touch the user's own files: links at the program's folders are
// refused, and paths outside the install folders are refused and named. In
// every case the user's home is the same, byte for byte, afterwards.

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>

#include "commands/backups.h"
#include "commands/extract.h"
#include "commands/install_journal.h"
#include "commands/install_leftovers.h"
#include "commands/manifest.h"
#include "data_folder_fixture.h"
#include "support/fifo_watchdog.h"
#include "zip_writer.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;
using namespace ivra::testing;

// Every entry below folder: its kind, its bytes or where a link points.
std::string fingerprint(const fs::path& folder) {
  std::map<std::string, std::string> entries;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    const auto name = e.path().lexically_relative(folder).string();
    if (e.is_symlink()) entries[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_directory()) entries[name] = "folder";
    else entries[name] = "file " + read_text(e.path());
  }
  std::string out;
  for (const auto& [name, what] : entries) out += name + ": " + what + "\n";
  return out;
}

std::string journal(const std::vector<std::string>& targets, const std::vector<std::string>& created = {},
                    const std::vector<std::string>& roots = {}, const std::vector<std::string>& folders = {}) {
  return nlohmann::json{{"pluginId", "p"},        {"pluginName", "P"},     {"version", "1"},
                        {"isUpdate", false},      {"backupId", nullptr},   {"previousInstalledAt", nullptr},
                        {"targets", targets},     {"preexisting", nlohmann::json::array()},
                        {"createdFolders", created}, {"roots", roots},     {"folders", folders}}
      .dump();
}

class HostileDataFolderTest : public DataFolderTest {
 protected:
  void SetUp() override {
    DataFolderTest::SetUp();
    write_text(home() / "thesis.txt", "four years of work");
    write_text(home() / ".bashrc", "export PATH=$HOME/bin:$PATH");
    write_text(home() / "Music" / "song.flac", "la la");
    write_text(home() / "Documents" / "backup.json", R"({"entries":[]})");
    write_text(home() / "extract_1" / "photo.jpg", "jpeg");
    write_text(home() / ".ivra-staging" / "extract_2" / "keep", "k");
    write_text(home() / ".notes.txt.ivra-0123456789abcdef.tmp", "the user's");
    write_text(home() / "x.json", journal({(home() / "thesis.txt").string()}));
    fs::create_directories(lut());
    fs::create_symlink(home(), lut() + "/out");
    write_manifest_with_roots({lut()});
  }
  fs::path home() const { return temp().path() / "home"; }
  std::string lut() const { return (temp().path() / "resolve" / "LUT").string(); }
  std::string in_home(std::string_view name) const { return (home() / name).string(); }
  fs::path own(std::string_view name) const {
    return (name == "temp" || name == "downloads" ? package_dir() : data_dir()) / name;
  }
  void link_to_home(const fs::path& at) {
    fs::remove_all(at);
    fs::create_directories(at.parent_path());
    fs::create_symlink(home(), at);
  }
  // A backup of the program's own whose list names the given path.
  std::string plant_backup(const std::string& original) {
    const std::string id = "4242-1";
    write_text(own("update-backups") / id / "0.bak", "planted bytes");
    write_text(own("update-backups") / id / "backup.json",
               nlohmann::json{{"entries", {{{"originalPath", original}, {"backupName", "0.bak"}}}}}.dump());
    return id;
  }
  // A file of 1 GiB that takes no room: far larger than any record.
  static void plant_huge(const fs::path& at) {
    fs::remove(at);
    write_text(at, "{");
    ASSERT_EQ(::truncate(at.c_str(), off_t{1} << 30), 0);
  }
  static void plant_fifo(const fs::path& at) {
    fs::remove(at);
    fs::create_directories(at.parent_path());
    ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
  }
};

TEST_F(HostileDataFolderTest, NothingOutsideTheInstallFoldersIsTouched) {
  const std::string not_own = " is not a folder of this program (a link or another kind of file is there)";
  const auto error_of = [](const auto& result) -> std::string { return result ? "succeeded" : result.error().message; };
  struct Case {
    const char* label;
    std::function<void()> plant;
    std::function<std::string()> run;
    std::string error;  // what the answer must start with
    std::vector<fs::path> left_in_place = {};
    std::vector<fs::path> never_made = {};
    std::vector<fs::path> fifos = {};  // let go by the watchdog, should the command wait on one
    bool root_unchanged = false;
  };
  const auto backup_file = [&](std::string_view name) { return own("update-backups") / "4242-1" / name; };
  const std::vector<Case> cases = {
      {"a link at update-backups: the home's folders are not orphan backups",
       [&] { link_to_home(own("update-backups")); },
       [&] { return error_of(remove_update_backup(kIdentifier, "Documents")); },
       "Failed to remove update backup: " + own("update-backups").string() + not_own},
      {"a link at update-backups: nothing is restored from the home",
       [&] { link_to_home(own("update-backups")); },
       [&] { return error_of(restore_update_backup(kIdentifier, "Documents", {})); },
       "Failed to read update backup manifest: " + own("update-backups").string() + not_own},
      {"a link at install-journal: the home's files are not journals",
       [&] { link_to_home(own("install-journal")); },
       [&] { return error_of(list_install_journals(kIdentifier, "l")); },
       "Failed to read install journal: " + own("install-journal").string() + not_own},
      {"a link at install-journal: a journal is not written into the home",
       [&] { link_to_home(own("install-journal")); },
       [&] { return error_of(write_install_journal(kIdentifier, "p", "{}", "l")); },
       "Failed to create install journal folder: " + own("install-journal").string() + not_own},
      {"a link at temp: the leftovers sweep does not reach the home",
       [&] { link_to_home(own("temp")); },
       [&] { return error_of(remove_install_leftovers(kIdentifier, {}, {})); },
       "Failed to read the temporary folder: " + own("temp").string() + not_own},
      {"a link at temp: an extraction folder there is not removed",
       [&] { link_to_home(own("temp")); },
       [&] { return error_of(cleanup_temp_package(kIdentifier, (own("temp") / "extract_1").string())); },
       "Failed to cleanup temp dir: " + own("temp").string() + not_own},
      {"a link at temp: nothing is extracted into the home",
       [&] {
         link_to_home(own("temp"));
         write_zip(temp().path() / "p.zip", {entry("a.cube", "a")});
       },
       [&] { return error_of(extract_package(kIdentifier, (temp().path() / "p.zip").string())); },
       "Failed to create temp dir: " + own("temp").string() + not_own},
      {"a link at a staging folder: the sweep refuses it",
       [&] { link_to_home(lut() + "/.ivra-staging"); },
       [&] { return error_of(remove_install_leftovers(kIdentifier, {lut()}, {})); },
       "Failed to remove " + lut() + "/.ivra-staging: " + lut() + "/.ivra-staging" + not_own},
      {"a link at a staging folder: an extraction folder there is not removed",
       [&] { link_to_home(lut() + "/.ivra-staging"); },
       [&] { return error_of(cleanup_temp_package(kIdentifier, lut() + "/.ivra-staging/extract_1")); },
       "Failed to cleanup temp dir: " + lut() + "/.ivra-staging" + not_own},
      {"an extraction folder's name anywhere else is not ours",
       [] {}, [&] { return error_of(cleanup_temp_package(kIdentifier, in_home(".ivra-staging/extract_2"))); },
       "Failed to cleanup temp dir: " + in_home(".ivra-staging/extract_2") + " is not a folder inside the temporary folder"},
      {"the home is not an install root for the leftovers sweep",
       [] {}, [&] { return error_of(remove_install_leftovers(kIdentifier, {home().string()}, {home().string()})); },
       "succeeded"},
      {"a journal naming a file in the home",
       [] {}, [&] { return error_of(write_install_journal(kIdentifier, "p", journal({in_home("thesis.txt")}), "l")); },
       "Invalid install journal entry: " + in_home("thesis.txt") + " is not inside an install folder"},
      {"a journal naming a folder in the home",
       [] {}, [&] { return error_of(write_install_journal(kIdentifier, "p", journal({}, {in_home("Music")}), "l")); },
       "Invalid install journal entry: " + in_home("Music") + " is not inside an install folder"},
      {"a journal naming a root itself",
       [] {}, [&] { return error_of(write_install_journal(kIdentifier, "p", journal({lut()}), "l")); },
       "Invalid install journal entry: " + lut() + " is not inside an install folder"},
      {"a journal naming a path through a link out of a root",
       [] {}, [&] { return error_of(write_install_journal(kIdentifier, "p", journal({lut() + "/out/thesis.txt"}), "l")); },
       "Invalid install journal entry: " + lut() + "/out/thesis.txt is not inside an install folder"},
      {"a journal naming the home as a root",
       [] {}, [&] { return error_of(write_install_journal(kIdentifier, "p", journal({}, {}, {home().string()}), "l")); },
       "Invalid install journal entry: " + home().string() + " is not an install folder"},
      {"a journal planted in the journal folder is named and left in place, and the genuine one beside it listed",
       [&] {
         write_text(own("install-journal") / "planted.json", journal({in_home("thesis.txt")}));
         (void)write_install_journal(kIdentifier, "p", journal({lut() + "/F/a.cube"}), "l");
       },
       [&] {
         const auto listed = list_install_journals(kIdentifier, "l");
         return listed && listed->journals.size() == 1 && listed->refused.size() == 1 ? listed->refused[0] : "not refused";
       },
       (own("install-journal") / "planted.json").string() + " (" + in_home("thesis.txt") +
           " is not inside an install folder)",
       {own("install-journal") / "planted.json"}},
      {"a link at a journal's own name is replaced, not written through",
       [&] {
         fs::create_directories(own("install-journal"));
         fs::create_symlink(home() / "thesis.txt", own("install-journal") / (manifest_revision("p") + ".json"));
       },
       [&] { return error_of(write_install_journal(kIdentifier, "p", journal({lut() + "/F/a.cube"}), "l")); }, "succeeded"},
      {"a planted backup naming ~/.bashrc is named and left in place",
       [&] { plant_backup(in_home(".bashrc")); },
       [&] { return error_of(restore_update_backup(kIdentifier, "4242-1", {})); },
       "Refusing update backup " + (own("update-backups") / "4242-1").string() + ": " + in_home(".bashrc") +
           " is not inside an install folder",
       {own("update-backups") / "4242-1" / "backup.json", own("update-backups") / "4242-1" / "0.bak"}},
      {"a backup whose new paths name the home",
       [&] { plant_backup(lut() + "/F/a.cube"); },
       [&] { return error_of(restore_update_backup(kIdentifier, "4242-1", {in_home("thesis.txt")})); },
       "Refusing update backup " + (own("update-backups") / "4242-1").string() + ": " + in_home("thesis.txt") +
           " is not inside an install folder"},
      {"a backup of ~/.bashrc is never made",
       [] {}, [&] { return error_of(create_update_backup(kIdentifier, {in_home(".bashrc")})); },
       "Managed update path is not inside an install folder: " + in_home(".bashrc")},
      {"a folder backup is not restored over the home's folders",
       [&] { write_text(own("update-backups") / "old" / "a.cube", "a"); },
       [&] { return error_of(restore_backup(kIdentifier, (own("update-backups") / "old").string(), in_home("Music"))); },
       "Failed to restore backup: " + in_home("Music") + " is not inside an install folder"},
      {"a FIFO at a backup's list is refused at once",
       [&] {
         plant_backup(lut() + "/F/a.cube");
         plant_fifo(backup_file("backup.json"));
       },
       [&] { return error_of(restore_update_backup(kIdentifier, "4242-1", {})); },
       "Failed to read update backup manifest: backup.json is not a regular file",
       {backup_file("backup.json"), backup_file("0.bak")}, {lut() + "/F/a.cube"}, {backup_file("backup.json")}, true},
      {"a link to a home file at a backup's file is not restored from",
       [&] {
         plant_backup(lut() + "/F/a.cube");
         fs::remove(backup_file("0.bak"));
         fs::create_symlink(home() / ".bashrc", backup_file("0.bak"));
       },
       [&] { return error_of(restore_update_backup(kIdentifier, "4242-1", {})); },
       "Failed to restore " + lut() + "/F/a.cube: 0.bak is a link", {backup_file("backup.json")}, {lut() + "/F/a.cube"}, {}, true},
      {"a backup's list of 1 GiB is refused, not read",
       [&] {
         plant_backup(lut() + "/F/a.cube");
         plant_huge(backup_file("backup.json"));
       },
       [&] { return error_of(restore_update_backup(kIdentifier, "4242-1", {})); },
       "Failed to read update backup manifest: backup.json is larger than 8 MiB",
       {backup_file("backup.json"), backup_file("0.bak")}, {lut() + "/F/a.cube"}, {}, true},
      {"a journal of 1 GiB is named and left in place",
       [&] { plant_huge(own("install-journal") / "big.json"); },
       [&] {
         const auto listed = list_install_journals(kIdentifier, "l");
         return listed && listed->journals.empty() && listed->refused.size() == 1 ? listed->refused[0] : "not refused";
       },
       (own("install-journal") / "big.json").string() + " (big.json is larger than 8 MiB)",
       {own("install-journal") / "big.json"}},
      {"a folder backup is restored only from the program's own backups",
       [] {}, [&] { return error_of(restore_backup(kIdentifier, in_home("Documents"), lut() + "/F")); },
       "Failed to restore backup: " + in_home("Documents") + " is not a backup of this program"},
  };
  const auto before = fingerprint(home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(data_dir());
    fs::remove_all(package_dir());
    fs::remove_all(lut() + "/.ivra-staging");
    write_manifest_with_roots({lut()});
    c.plant();
    const auto root_before = fingerprint(lut());
    std::string answer;
    {
      FifoWatchdog watchdog(c.fifos);
      answer = c.run();
      EXPECT_FALSE(watchdog.fired()) << "the command waited on a FIFO";
    }
    EXPECT_TRUE(answer.starts_with(c.error)) << answer;
    EXPECT_EQ(fingerprint(home()), before);
    for (const auto& path : c.left_in_place) EXPECT_TRUE(fs::exists(fs::symlink_status(path))) << path;
    for (const auto& path : c.never_made) EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    if (c.root_unchanged) {
      EXPECT_EQ(fingerprint(lut()), root_before);
    }
  }
}

// Only a folder that is a backup goes as one: its name is a backup id and it
// holds a regular backup.json.
TEST_F(HostileDataFolderTest, OnlyBackupsAreRemovedAsBackups) {
  const auto backups = own("update-backups");
  struct Case {
    const char* label;
    std::function<void(const fs::path&)> plant;
    bool removed;
  };
  const std::vector<Case> cases = {
      {"a backup", [](const fs::path& f) { write_text(f / "backup.json", R"({"entries":[]})"); }, true},
      {"a folder without backup.json", [](const fs::path& f) { write_text(f / "notes.txt", "n"); }, false},
      {"backup.json that is a folder", [](const fs::path& f) { fs::create_directories(f / "backup.json"); }, false},
      {"backup.json that is a link",
       [&](const fs::path& f) {
         fs::create_directories(f);
         fs::create_symlink(home() / "Documents" / "backup.json", f / "backup.json");
       },
       false},
      {"a file with a backup id's name", [](const fs::path& f) { write_text(f, "x"); }, false},
      {"a link with a backup id's name",
       [&](const fs::path& f) {
         fs::create_directories(f.parent_path());
         fs::create_symlink(home() / "Documents", f);
       },
       false},
  };
  const auto before = fingerprint(home());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(backups);
    fs::create_directories(backups);
    const auto folder = backups / "7-77";
    c.plant(folder);
    const auto answer = remove_update_backup(kIdentifier, "7-77");
    EXPECT_EQ(answer.has_value(), c.removed) << (answer ? "" : answer.error().message);
    if (!c.removed) {
      EXPECT_EQ(answer.error(), "Failed to remove update backup: " + folder.string() + " is not an update backup");
    }
    EXPECT_EQ(fs::symlink_status(folder).type() != fs::file_type::not_found, !c.removed);
    EXPECT_EQ(fingerprint(home()), before);
  }
}

}  // namespace
}  // namespace ivra::commands
