// The file-system, Finder and Resolve commands end to end through the
// developer tool, which runs them through the real dispatcher, with HOME and
// the data folder inside a temporary folder.

#include <gtest/gtest.h>

#include <filesystem>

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
  if (!output) return {.err = output.error()};
  return {output->end == platform::ProcessOutput::End::Exited ? output->exit_code : -1, output->out, output->err};
}

TEST(DeveloperTool, AnswersTheFileCommandsAsTheFrontEndSeesThem) {
  TempDir tmp;
  const fs::path home = tmp / "home";
  testing::write_text(home / "LUT" / "a.cube", "");
  fs::create_directories(home / "LUT" / "DCTL");
  testing::write_text(home / "old.cube", "x");
  testing::write_text(home / "list" / "a.cube", "lut");
  fs::create_symlink("a.cube", home / "list" / "b");
  const std::string h = home.string();

  struct Case {
    std::string name;
    std::string args;
    std::string out;  // the JSON answer, or empty when an error is expected
    std::string err;
  };
  const std::vector<Case> cases = {
      {"path_exists", R"({"path":")" + h + R"(/LUT"})", "true", ""},
      {"path_exists", R"({"path":null})", "",
       "invalid args `path` for command `path_exists`: invalid type: null, expected a string"},
      {"existing_paths", R"({"paths":[")" + h + R"(/LUT/none",")" + h + R"(/LUT/a.cube"]})", R"([")" + h + R"(/LUT/a.cube"])", ""},
      {"folder_exists", R"({"path":")" + h + R"(/LUT/a.cube"})", "false", ""},
      {"read_directory", R"({"path":")" + h + R"(/list"})",
       R"([{"name":"a.cube","path":")" + h + R"(/list/a.cube","is_dir":false,"is_symlink":false,"size":3},)"
       R"({"name":"b","path":")" + h + R"(/list/b","is_dir":false,"is_symlink":true,"size":6}])",
       ""},
      {"remove_dir_recursive", R"({"path":")" + h + R"(/LUT","ivraManagedRoot":")" + h + R"(/LUT"})", "",
       "Refusing to delete IVRA-managed root"},
      {"write_report", R"({"path":"/etc/ivra-report.csv","content":"x"})", "",
       "Refusing to write report outside user home directory"},
      {"write_report", R"({"path":")" + h + R"(/report.csv","content":"\"a\"\n"})", "null", ""},
      {"calculate_sha256", R"({"path":")" + h + R"(/LUT/a.cube"})",
       R"("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")", ""},
      {"save_drag_preview", R"({"dataUrl":"data:image/png;base64,aGk="})",
       "\"" + h + "/.cache/com.ivra.plugin-manager/temp/drag-preview.png\"", ""},
      {"move_to_trash", R"({"path":")" + h + R"(/old.cube"})", "null", ""},
      {"move_to_trash", R"({"path":")" + h + R"(/old.cube"})", "null", ""},
      {"reveal_files", R"({"paths":[]})", "null", ""},
      // Without a manifest there is no install root to remove a folder in.
      {"remove_dir_if_empty", R"({"path":")" + h + R"(/LUT/DCTL"})", "",
       "Failed to remove empty dir: " + h + "/LUT/DCTL is not inside an install folder"},
  };
  for (const auto& c : cases) {
    const auto answer = run_tool(home, c.name, c.args);
    if (c.err.empty()) {
      EXPECT_EQ(answer.status, 0) << c.name << ": " << answer.err;
      EXPECT_EQ(answer.out, c.out + "\n") << c.name;
    } else {
      EXPECT_EQ(answer.status, 1) << c.name;
      EXPECT_EQ(answer.err, c.err + "\n") << c.name;
    }
  }
  EXPECT_EQ(testing::read_text(home / "report.csv"), "\"a\"\n");
  EXPECT_EQ(testing::read_text(home / ".local/share/Trash/files/old.cube"), "x");
  EXPECT_TRUE(fs::exists(home / "LUT" / "a.cube"));
  EXPECT_TRUE(fs::is_directory(home / "LUT" / "DCTL"));
}

}  // namespace
}  // namespace ivra
