#include "node/fuscript.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <thread>

#include "resolve_scene.h"

namespace ivra::node {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ResolveScene;
using ::testing::StartsWith;

TEST(HostOutputFilter, KeepsWhatTheScriptPrinted) {
  struct Case {
    std::string raw;
    std::string out;
  };
  const Case cases[] = {
      {"DaVinci Resolve Script Interpreter\nCopyright (c) Blackmagic\n\n3\n", "3"},
      {"  kept  \n   \n\t\nlast", "  kept  \nlast"},
      {"a\r\nb\r\n", "a\nb"},
      {"a\n\n\nb\n", "a\nb"},
      {"x Copyright y\ncopyright z\n", "copyright z"},
      // Every test looks at the trimmed line, the banner's included.
      {"  DaVinci Resolve Script Interpreter \n3\n", "3"},
      {"\tDaVinci Resolve Script Interpreter\r\n\xC2\xA0" "Copyright\n 4 \n", " 4 "},
      {"DaVinci Resolve Script Interpreter v2\n", "DaVinci Resolve Script Interpreter v2"},
      {"davinci resolve script interpreter\n", "davinci resolve script interpreter"},
      {"\xE3\x80\x80\n\xC2\xA0\nv\n", "v"},  // Unicode blanks only
      {"bad \xFF byte\n", "bad \xEF\xBF\xBD byte"},
      {"", ""},
      {"\n", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(filter_host_output(c.raw), c.out) << c.raw;
}

TEST(HostExitStatus, DescribesExitsAndSignals) {
  using End = platform::ProcessOutput::End;
  EXPECT_EQ(exit_status_description({.end = End::Exited, .exit_code = 2}), "exit status: 2");
  EXPECT_EQ(exit_status_description({.end = End::Signalled, .signal = SIGSEGV}), "signal: 11 (SIGSEGV)");
  EXPECT_EQ(exit_status_description({.end = End::Signalled, .signal = SIGKILL}), "signal: 9 (SIGKILL)");
  EXPECT_EQ(exit_status_description({.end = End::Signalled, .signal = SIGSEGV, .core_dumped = true}),
            "signal: 11 (SIGSEGV) (core dumped)");
}

using Bridge = ResolveScene;

TEST_F(Bridge, RunsTheScriptBehindThePrefixAndFiltersItsOutput) {
  write_scene({{"banner", true}});
  auto out = call_fuscript(nt(), "print(\"\")\nprint(\"  3 \")\nio.write(\"x\\r\\n\")");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "  3 \nx");
  // The file held the prefix and then the script, readable by this user only,
  // and is gone afterwards.
  const Json scene = read_scene();
  ASSERT_EQ(scene["scripts"].size(), 1u);
  EXPECT_THAT(scene["scripts"][0].get<std::string>(), StartsWith(temp().string() + "/ivra_nt_"));
  EXPECT_EQ(scene["script_modes"][0], "600");
  EXPECT_THAT(temp_entries(), IsEmpty());
  const auto lines = log_lines();
  // The first run searches for the host, once; the preview's line feed is
  // written as an escape, so the preview stays on its line.
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "fuscript_search | found Resolve's script host at " + testing::stand_in_dir() + "/fuscript");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex("fuscript_call \\| attempt=1 tmp=.*/ivra_nt_[0-9]+_[0-9]+\\.lua")))
      << lines[1];
  EXPECT_EQ(lines[2], "fuscript_result | status=OK len=6 out_preview=  3 \\nx");
}

TEST_F(Bridge, AnEmptyScriptRunsThePrefixAlone) {
  EXPECT_EQ(kScriptPrefix.size(), 105u);
  auto out = call_fuscript(nt(), "");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "");
}

TEST_F(Bridge, OutputMeansSuccessWhateverTheExitStatus) {
  write_scene({{"exit_code", 1}, {"stderr", "ignored"}});
  auto out = call_fuscript(nt(), "print(5)");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "5");
}

TEST_F(Bridge, ResolveNotRunningWinsOverEverythingElse) {
  write_scene({{"resolve", false}, {"exit_code", 3}, {"stderr", "boom"}});
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "Resolve not running");
  EXPECT_EQ(log_lines().back(), "fuscript_result | status=RESOLVE_NOT_RUNNING");
}

TEST_F(Bridge, FailedRunsReportStandardErrorOrTheExitStatus) {
  write_scene({{"exit_code", 2}, {"stderr", "  word \n"}});
  auto out = call_fuscript(nt(), "");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "word");
  EXPECT_EQ(scene_runs(), 1);  // no retry
  EXPECT_EQ(log_lines().back(), "fuscript_result | status=ERROR err=word");

  write_scene({{"exit_code", 2}});
  out = call_fuscript(nt(), "");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "exit code exit status: 2");

  // A Lua error in the script: the host's message on standard error.
  write_scene(Json::object());
  out = call_fuscript(nt(), "error('broken here')");
  ASSERT_FALSE(out);
  EXPECT_THAT(out.error().message, ::testing::HasSubstr("broken here"));
}

TEST_F(Bridge, ACrashIsRetriedOnceWithANewFile) {
  write_scene({{"crash_on_runs", {1, 2}}});
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "exit code signal: 11 (SIGSEGV)");
  const Json scene = read_scene();
  ASSERT_EQ(scene["scripts"].size(), 2u);
  EXPECT_NE(scene["scripts"][0], scene["scripts"][1]);
  EXPECT_THAT(temp_entries(), IsEmpty());
  const auto lines = log_lines();
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_THAT(lines[0], StartsWith("fuscript_search | found "));
  EXPECT_EQ(lines[1], "fuscript_call | attempt=1 tmp=" + scene["scripts"][0].get<std::string>());
  EXPECT_EQ(lines[2], "fuscript_retry | SIGSEGV attempt=1, retrying...");
  EXPECT_EQ(lines[3], "fuscript_call | attempt=2 tmp=" + scene["scripts"][1].get<std::string>());
  EXPECT_EQ(lines[4], "fuscript_result | status=ERROR err=exit code signal: 11 (SIGSEGV)");
}

TEST_F(Bridge, ACrashFollowedBySuccessGivesTheSecondOutput) {
  write_scene({{"crash_on_runs", {1}}});
  const auto start = std::chrono::steady_clock::now();
  auto out = call_fuscript(nt(), "print('second')");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "second");
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(150));
  EXPECT_EQ(scene_runs(), 2);
}

TEST_F(Bridge, ACrashThatExplainsItselfIsNotRetried) {
  write_scene({{"crash_on_runs", {1}}, {"stderr", "fatal: out of nodes\n"}});
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fatal: out of nodes");
  EXPECT_EQ(scene_runs(), 1);
}

TEST_F(Bridge, WithoutAHostNothingIsWrittenAndTheLogSaysTheHostIsMissing) {
  hide_host();
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fuscript not found");
  EXPECT_EQ(out.error().kind, ErrorKind::NotFound);
  EXPECT_THAT(temp_entries(), IsEmpty());
  EXPECT_THAT(log_lines(), ElementsAre("fuscript_search | " + fuscript_not_found_text()));
  EXPECT_EQ(get_fuscript_path(nt()), std::nullopt);
}

TEST_F(Bridge, AHostThatOverrunsItsTimeLimitIsEndedWithItsChildren) {
  nt().fuscript_time_limit = std::chrono::milliseconds(500);
  write_scene({{"hang", true}});
  const auto start = std::chrono::steady_clock::now();
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fuscript execution timed out (>15s)");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_THAT(temp_entries(), IsEmpty());
  // The host's own child went with it (gone, or a zombie waiting for init).
  // On a loaded machine the host may be ended before it got that far.
  const int child = read_scene().value("hang_child", 0);
  if (child <= 0) GTEST_SKIP() << "the host was ended before it started a child of its own";
  bool ended = false;
  for (int i = 0; i < 100 && !ended; ++i) {
    std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
    std::string pid, name, state;
    ended = !(stat >> pid >> name >> state) || state == "Z";
    if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(ended);
}

TEST_F(Bridge, TakenNamesAreSkippedAndNeverFollowed) {
  ASSERT_TRUE(call_fuscript(nt(), ""));
  std::smatch match;
  const std::string first = log_lines()[1];  // after the search
  ASSERT_TRUE(std::regex_search(first, match, std::regex("ivra_nt_([0-9]+)_([0-9]+)\\.lua")));
  const std::string pid = match[1];
  const unsigned long n = std::stoul(match[2]);
  const auto name = [&](unsigned long k) { return temp() / ("ivra_nt_" + pid + "_" + std::to_string(k) + ".lua"); };
  ivra::testing::write_text(name(n + 1), "someone else's");
  const auto target = root_ / "target.txt";
  ivra::testing::write_text(target, "keep");
  std::filesystem::create_symlink(target, name(n + 2));

  auto out = call_fuscript(nt(), "print('ran')");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(read_scene()["scripts"][1], name(n + 3).string());
  EXPECT_EQ(ivra::testing::read_text(name(n + 1)), "someone else's");
  EXPECT_EQ(ivra::testing::read_text(target), "keep");
  EXPECT_TRUE(std::filesystem::is_symlink(name(n + 2)));
}

TEST_F(Bridge, TheSuccessPreviewEndsOnACharacterBoundary) {
  write_scene({{"output", std::string(299, 'a') + "\xC3\xA9" + std::string(100, 'b') + "\n"}});
  auto out = call_fuscript(nt(), "");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(log_lines().back(), "fuscript_result | status=OK len=401 out_preview=" + std::string(299, 'a'));
}

TEST_F(Bridge, APoisonedLockFailsEveryCall) {
  nt().fuscript_lock_poisoned = true;
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fuscript lock poisoned: poisoned lock: another task failed inside");
  EXPECT_EQ(scene_runs(), 0);
}

// A script host at the path, a link to the stand-in (or a folder).
std::string install_host_at(const std::filesystem::path& host, bool as_folder = false) {
  std::filesystem::create_directories(host.parent_path());
  if (as_folder) {
    std::filesystem::create_directories(host);
  } else {
    std::filesystem::create_symlink(testing::stand_in_dir() + "/fuscript", host);
  }
  return host.string();
}

#if defined(__APPLE__)
// Installs a script host at
// applications/<folder>/<bundle>/Contents/Libraries/Fusion/fuscript.
std::string install_host(const std::filesystem::path& applications, const std::string& folder,
                         const std::string& bundle, bool as_folder = false) {
  return install_host_at(applications / folder / bundle / "Contents/Libraries/Fusion/fuscript", as_folder);
}

TEST_F(Bridge, FindsTheHostInsideResolveBundlesInByteOrder) {
  hide_host();
  install_host(applications(), "DaVinci Resolve Studio", "DaVinci Resolve.app");
  const std::string first = install_host(applications(), "DaVinci Resolve", "DaVinci Resolve Studio.app");
  EXPECT_EQ(find_fuscript(nt()), first);
  EXPECT_EQ(get_fuscript_path(nt()), first);
}

TEST_F(Bridge, PassesOverAMatchThatIsAFolder) {
  hide_host();
  install_host(applications(), "DaVinci Resolve A", "DaVinci Resolve.app", true);
  const std::string file = install_host(applications(), "DaVinci Resolve B", "DaVinci Resolve.app");
  EXPECT_EQ(find_fuscript(nt()), file);
}

// The script host where this platform's Resolve puts it.
std::string install_platform_host(const std::filesystem::path& applications, const std::filesystem::path&) {
  return install_host(applications, "DaVinci Resolve", "DaVinci Resolve.app");
}
#else
// Resolve for Linux's own place for its script host.
std::string installed_host_path(const std::filesystem::path& install) {
  return (install / "libs/Fusion/fuscript").string();
}
// The script host where this platform's Resolve puts it.
std::string install_platform_host(const std::filesystem::path&, const std::filesystem::path& install) {
  return install_host_at(installed_host_path(install));
}

TEST_F(Bridge, SearchesResolvesInstallationFolderThenThePath) {
  struct Case {
    std::string name;
    bool installed;
    bool on_path;
    bool installed_as_folder = false;
  };
  const std::string path_host = testing::stand_in_dir() + "/fuscript";
  const Case cases[] = {
      {"only in the installation folder", true, false},
      {"only on the PATH", false, true},
      {"in both", true, true},
      {"in neither", false, false},
      {"a folder in its place and the PATH", true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(resolve_install());
    std::filesystem::create_directories(resolve_install());
    if (c.installed) install_host_at(installed_host_path(resolve_install()), c.installed_as_folder);
    if (c.on_path) {
      set_path(testing::stand_in_dir() + ":" + saved_path_);
    } else {
      hide_host();
    }
    forget_fuscript_search(nt());
    std::optional<std::string> expected;
    if (c.installed && !c.installed_as_folder) {
      expected = installed_host_path(resolve_install());
    } else if (c.on_path) {
      expected = path_host;
    }
    EXPECT_EQ(find_fuscript(nt()), expected);
    EXPECT_EQ(get_fuscript_path(nt()), expected);
  }
}

TEST_F(Bridge, RunsTheHostFoundInTheInstallationFolder) {
  hide_host();
  install_platform_host(applications(), resolve_install());
  auto out = call_fuscript(nt(), "print(7)");
  ASSERT_TRUE(out) << out.error();
  EXPECT_EQ(*out, "7");
  EXPECT_EQ(log_lines().front(), "fuscript_search | found Resolve's script host at " + installed_host_path(resolve_install()));
}
#endif

TEST_F(Bridge, FallsBackToThePathSearch) {
  EXPECT_EQ(find_fuscript(nt()), testing::stand_in_dir() + "/fuscript");
  hide_host();
  forget_fuscript_search(nt());
  EXPECT_EQ(find_fuscript(nt()), std::nullopt);
}

TEST_F(Bridge, TheSearchIsMadeOncePerStartEvenWhenItFindsNothing) {
  hide_host();
  EXPECT_EQ(find_fuscript(nt()), std::nullopt);
  // Installed and on the PATH after the search: this start keeps its answer.
  install_platform_host(applications(), resolve_install());
  set_path(testing::stand_in_dir() + ":" + saved_path_);
  EXPECT_EQ(find_fuscript(nt()), std::nullopt);
  EXPECT_EQ(call_fuscript(nt(), "print(1)").error(), "fuscript not found");
  EXPECT_EQ(scene_runs(), 0);
  const auto lines = log_lines();
  EXPECT_EQ(std::ranges::count_if(lines, [](const std::string& line) { return line.starts_with("fuscript_search | "); }),
            1);
}

TEST_F(Bridge, ACachedHostThatWentAwayIsNotSearchedAgain) {
  hide_host();
  const std::string host = install_platform_host(applications(), resolve_install());
  ASSERT_EQ(find_fuscript(nt()), host);
  std::filesystem::remove(host);
  set_path(testing::stand_in_dir() + ":" + saved_path_);  // another host that must not be picked up
  auto out = call_fuscript(nt(), "print(1)");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error(), "fuscript execution failed: No such file or directory (os error 2)");
  EXPECT_EQ(get_fuscript_path(nt()), host);
  EXPECT_THAT(temp_entries(), IsEmpty());
}

TEST_F(Bridge, RunsOneScriptAtATime) {
  write_scene({{"project", Json::object()}});
  // Each script notes its start and end in a file; with one host at a time
  // the notes never interleave.
  const std::string notes = (root_ / "notes").string();
  const std::string script = "local f=io.open('" + notes + "','a') f:write('s') f:close() os.execute('sleep 0.05') "
                             "f=io.open('" + notes + "','a') f:write('e') f:close() print(1)";
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { EXPECT_TRUE(call_fuscript(nt(), script)); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(ivra::testing::read_text(notes), "sesesese");
}

}  // namespace
}  // namespace ivra::node
