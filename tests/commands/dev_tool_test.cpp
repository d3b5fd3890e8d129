// The file-system, Finder and Resolve commands end to end through the
// developer tool, which runs them through the real dispatcher, with HOME and
// the data folder inside a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace ivra {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

struct ToolAnswer {
  int status = -1;
  std::string out;
  std::string err;
};

ToolAnswer run_tool(const fs::path& home, const std::string& name, const std::string& args) {
  auto output = platform::system_process_runner().run(
      {.argv = {IVRA_BINARY_DIR "/src/app/ivra-cmd", name, args},
       .timeout = std::chrono::seconds(60),
       .extra_env = {{"HOME", home.string()}, {"XDG_DATA_HOME", (home / ".local/share").string()},
                     {"XDG_CACHE_HOME", (home / ".cache").string()}}});
  if (!output) return {.err = output.error().message};
  return {output->end == platform::ProcessOutput::End::Exited ? output->exit_code : -1, output->out, output->err};
}

TEST(DeveloperTool, AnswersTheFileCommandsAsTheFrontEndSeesThem) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  testing::write_text(home / "LUT" / "a.cube", "");
  fs::create_directories(home / "LUT" / "DCTL");
  fs::create_directories(home / "DCTL");
  testing::write_text(home / "LUT" / "old.cube", "x");
  testing::write_text(home / "old.cube", "x");
  testing::write_text(home / "LUT" / "list" / "a.cube", "lut");
  fs::create_symlink("a.cube", home / "LUT" / "list" / "b");
  const std::string h = home.string();
  // The commands that act on a path act inside the manifest's install roots.
  const nlohmann::json manifest = {
      {"hostApps", {{"davinciResolve", {{"installRoots", {{"lut", {{"path", h + "/LUT"}, {"status", "exists"}}}}}}}}}};
  const std::string write_manifest = nlohmann::json{{"data", manifest.dump()}}.dump();

  struct Case {
    std::string name;
    std::string args;
    std::string out;  // the JSON answer, or empty when an error is expected
    std::string err;
    std::string kind = {};
  };
  const std::vector<Case> cases = {
      {"write_manifest", write_manifest, "", ""},
      {"path_exists", R"({"path":")" + h + R"(/LUT"})", "true", ""},
      {"path_exists", R"({"path":null})", "",
       "invalid args `path` for command `path_exists`: invalid type: null, expected a string", "invalid"},
      {"existing_paths", R"({"paths":[")" + h + R"(/LUT/none",")" + h + R"(/LUT/a.cube"]})", R"([")" + h + R"(/LUT/a.cube"])", ""},
      {"folder_exists", R"({"path":")" + h + R"(/LUT/a.cube"})", "false", ""},
      {"read_directory", R"({"path":")" + h + R"(/LUT/list"})",
       R"([{"name":"a.cube","path":")" + h + R"(/LUT/list/a.cube","is_dir":false,"is_symlink":false,"size":3},)"
       R"({"name":"b","path":")" + h + R"(/LUT/list/b","is_dir":false,"is_symlink":true,"size":6}])",
       ""},
      {"read_directory", R"({"path":"/etc"})", "",
       "Failed to read directory: /etc is not an install folder or a folder of this program", "not-a-root"},
      {"remove_dir_recursive", R"({"path":")" + h + R"(/LUT","ivraManagedRoot":")" + h + R"(/LUT"})", "",
       "Refusing to delete IVRA-managed root", "refused"},
      {"write_report", R"({"path":"/etc/ivra-report.csv","content":"x"})", "",
       "Refusing to write report: /etc/ivra-report.csv was not chosen in this window's save dialog", "refused"},
      // The developer tool has no window whose save dialog could have
      // chosen the report's path.
      {"write_report", R"({"path":")" + h + R"(/report.csv","content":"\"a\"\n"})", "",
       "Refusing to write report: " + h + "/report.csv was not chosen in this window's save dialog", "refused"},
      {"calculate_sha256", R"({"path":")" + h + R"(/LUT/a.cube"})",
       R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")", ""},
      {"save_drag_preview", R"({"dataUrl":"data:image/png;base64,aGk="})",
       "\"" + h + "/.cache/com.ivra.plugin-manager/temp/drag-preview.png\"", ""},
      {"move_to_trash", R"({"path":")" + h + R"(/LUT/old.cube"})", "null", ""},
      {"move_to_trash", R"({"path":")" + h + R"(/LUT/old.cube"})", "null", ""},
      {"move_to_trash", R"({"path":")" + h + R"(/old.cube"})", "",
       "Failed to move to trash: " + h + "/old.cube is not inside an install folder", "not-a-root"},
      {"reveal_files", R"({"paths":[]})", "null", ""},
      {"remove_dir_if_empty", R"({"path":")" + h + R"(/LUT/DCTL"})", "true", ""},
      {"remove_dir_if_empty", R"({"path":")" + h + R"(/DCTL"})", "",
       "Failed to remove empty dir: " + h + "/DCTL is not inside an install folder", "not-a-root"},
  };
  for (const auto& c : cases) {
    const auto answer = run_tool(home, c.name, c.args);
    if (c.name == "write_manifest") {
      EXPECT_EQ(answer.status, 0) << answer.err;
      continue;
    }
    if (c.err.empty()) {
      EXPECT_EQ(answer.status, 0) << c.name << ": " << answer.err;
      EXPECT_EQ(answer.out, c.out + "\n") << c.name;
    } else {
      // A failure is one line: the kind and the message the page is answered
      // with.
      EXPECT_EQ(answer.status, 1) << c.name;
      EXPECT_EQ(answer.err, nlohmann::json({{"kind", c.kind}, {"message", c.err}}).dump() + "\n") << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(home / "report.csv"));
  EXPECT_EQ(testing::read_text(home / ".local/share/Trash/files/old.cube"), "x");
  EXPECT_EQ(testing::read_text(home / "old.cube"), "x");
  EXPECT_TRUE(fs::exists(home / "LUT" / "a.cube"));
  EXPECT_TRUE(fs::is_directory(home / "DCTL"));
}

}  // namespace
}  // namespace ivra
