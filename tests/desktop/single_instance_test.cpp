#include "desktop/single_instance.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/process_runner.h"
#include "support/temp_dir.h"

namespace ivra::desktop {
namespace {

TEST(SingleInstance, ASecondLaunchHandsOverItsArgumentsAndFolder) {
  ivra::testing::TempDir dir;
  const auto socket = dir.path() / "run" / "instance.sock";
  auto first = SingleInstance::acquire(socket, {{"ivra-manager"}, "/first"});
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_FALSE((*first)->handed_over());
  struct stat info {};
  ASSERT_EQ(::stat(socket.parent_path().c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  auto second = std::async(std::launch::async, [&] {
    return SingleInstance::acquire(socket, {{"ivra-manager", "--flag", "ü"}, "/somewhere else"});
  });
  LaunchRequest received;
  ASSERT_TRUE((*first)->serve_one([&](LaunchRequest launch) { received = std::move(launch); }).has_value());
  auto handed = second.get();
  ASSERT_TRUE(handed.has_value()) << handed.error();
  EXPECT_TRUE((*handed)->handed_over());
  EXPECT_EQ(received.args, (std::vector<std::string>{"ivra-manager", "--flag", "ü"}));
  EXPECT_EQ(received.cwd, "/somewhere else");
}

TEST(SingleInstance, ASocketLeftByAnEndedInstanceIsTakenOver) {
  ivra::testing::TempDir dir;
  const auto socket = dir.path() / "run" / "instance.sock";
  {
    auto gone = SingleInstance::acquire(socket, {});
    ASSERT_TRUE(gone.has_value());
    // Ending without clean-up leaves the socket file behind.
    const std::string copy = socket.string() + ".keep";
    ASSERT_EQ(::link(socket.c_str(), copy.c_str()), 0);
    gone->reset();
    ASSERT_EQ(::rename(copy.c_str(), socket.c_str()), 0);
  }
  auto next = SingleInstance::acquire(socket, {});
  ASSERT_TRUE(next.has_value()) << next.error();
  EXPECT_FALSE((*next)->handed_over());
}

TEST(SingleInstance, RefusesAFolderOthersCanEnter) {
  ivra::testing::TempDir dir;
  const auto folder = dir.path() / "open";
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  auto result = SingleInstance::acquire(folder / "instance.sock", {});
  ASSERT_FALSE(result.has_value());
  EXPECT_NE(result.error().message.find("open to other users"), std::string::npos) << result.error();
}

namespace fs = std::filesystem;

constexpr const char* kIdentifier = "com.ivra.plugin-manager";

TEST(SocketPath, TheRuntimeFolderWhenPrivateElseTheTemporaryFolderElseAShortHashedFolder) {
  ivra::testing::TempDir dir;
  const fs::path runtime = dir / "runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  const fs::path open_runtime = dir / "open-runtime";
  ASSERT_EQ(::mkdir(open_runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(open_runtime.c_str(), 0755), 0);
  fs::create_directory_symlink(runtime, dir / "linked-runtime");
  const fs::path long_runtime = dir / std::string(120, 'r');
  ASSERT_EQ(::mkdir(long_runtime.c_str(), 0700), 0);
  const fs::path temp = dir / "tmp";
  const std::string long_temp = "/" + std::string(199, 'x');
  const std::string per_user = fmt::format("{}-{}", kIdentifier, ::getuid());
  const fs::path long_socket = fs::path(long_temp) / per_user / "instance.sock";

  struct Case {
    const char* label;
    SocketRoots roots;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"private runtime folder", {runtime, temp}, (runtime / kIdentifier / "instance.sock").string()},
      {"runtime folder open to others", {open_runtime, temp}, (temp / per_user / "instance.sock").string()},
      {"runtime folder through a link", {dir / "linked-runtime", temp}, (temp / per_user / "instance.sock").string()},
      {"relative runtime folder", {fs::path("runtime"), temp}, (temp / per_user / "instance.sock").string()},
      {"missing runtime folder", {dir / "none", temp}, (temp / per_user / "instance.sock").string()},
      {"no runtime folder", {std::nullopt, temp}, (temp / per_user / "instance.sock").string()},
      {"long temporary folder", {std::nullopt, long_temp}, ""},
      {"private but long runtime folder", {long_runtime, temp}, (temp / per_user / "instance.sock").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const auto path = SingleInstance::socket_path_for(kIdentifier, c.roots);
    ASSERT_TRUE(path.has_value()) << path.error();
    if (!c.expected.empty()) {
      EXPECT_EQ(path->string(), c.expected);
      continue;
    }
    // A short per-user folder under /tmp, named by the long path's hash.
    EXPECT_EQ(path->parent_path().parent_path(), fs::path("/tmp"));
    EXPECT_TRUE(path->parent_path().filename().string().starts_with(per_user + "-")) << *path;
    EXPECT_EQ(path->parent_path().filename().string().size(), per_user.size() + 17) << *path;
    EXPECT_EQ(path->filename(), "instance.sock");
    EXPECT_LT(path->string().size(), sizeof(sockaddr_un::sun_path));
  }

  // The same long folder always gives the same socket, another one another.
  const auto once = SingleInstance::socket_path_for(kIdentifier, {std::nullopt, long_temp});
  const auto again = SingleInstance::socket_path_for(kIdentifier, {std::nullopt, long_temp});
  const auto other = SingleInstance::socket_path_for(kIdentifier, {std::nullopt, long_temp + "y"});
  EXPECT_EQ(*once, *again);
  EXPECT_NE(*once, *other);

  // When even the short folder is too long, the answer says so.
  const auto none = SingleInstance::socket_path_for(kIdentifier, {std::nullopt, long_temp, long_temp});
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error(), fmt::format("no socket path fits in 107 bytes: {} is too long, and so is {}",
                                      long_socket.string(),
                                      (fs::path(long_temp) / once->parent_path().filename() / "instance.sock").string()));
}

TEST(SingleInstance, AnotherRuntimeFolderOwnerIsNotTrusted) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder to another user";
  ivra::testing::TempDir dir;
  const fs::path runtime = dir / "runtime";
  ASSERT_EQ(::mkdir(runtime.c_str(), 0700), 0);
  ASSERT_EQ(::chown(runtime.c_str(), 65534, 65534), 0);
  const auto path = SingleInstance::socket_path_for(kIdentifier, {runtime, dir.path()});
  ASSERT_TRUE(path.has_value()) << path.error();
  EXPECT_EQ(path->parent_path().parent_path(), dir.path());
}

TEST(SingleInstance, StaysOneInstanceUnderA200CharacterTemporaryFolder) {
  ivra::testing::TempDir dir;
  ivra::testing::TempDir short_dir;
  fs::path temp = dir.path();
  temp /= std::string(200 - temp.string().size() - 1, 't');
  ASSERT_EQ(temp.string().size(), 200u);
  fs::create_directories(temp);
  ::setenv("TMPDIR", temp.c_str(), 1);
  ::unsetenv("XDG_RUNTIME_DIR");
  SocketRoots roots = SocketRoots::of_system();
  ::unsetenv("TMPDIR");
  EXPECT_EQ(roots.temp_dir, temp);
  EXPECT_EQ(roots.short_dir, fs::path("/tmp"));
  roots.short_dir = short_dir.path();  // keeps this test out of the real /tmp

  const auto socket = SingleInstance::socket_path_for(kIdentifier, roots);
  ASSERT_TRUE(socket.has_value()) << socket.error();
  EXPECT_EQ(socket->parent_path().parent_path(), short_dir.path());
  auto first = SingleInstance::acquire(*socket, {{"ivra-manager"}, "/first"});
  ASSERT_TRUE(first.has_value()) << first.error();
  ASSERT_FALSE((*first)->handed_over());
  auto second = std::async(std::launch::async, [&] { return SingleInstance::acquire(*socket, {{"again"}, "/"}); });
  LaunchRequest received;
  ASSERT_TRUE((*first)->serve_one([&](LaunchRequest launch) { received = std::move(launch); }).has_value());
  auto handed = second.get();
  ASSERT_TRUE(handed.has_value()) << handed.error();
  EXPECT_TRUE((*handed)->handed_over());
  EXPECT_EQ(received.args, std::vector<std::string>{"again"});
}

// Runs a small Perl program as the unprivileged user; Perl's socket module
// is part of every Debian system.
std::vector<std::string> as_nobody(const char* program, const std::string& socket) {
  return {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", "perl", "-MIO::Socket::UNIX",
          "-e",      program,          socket};
}

// Whether the unprivileged user can pass through every folder above dir.
bool nobody_can_enter(const fs::path& dir) {
  const auto probe = platform::system_process_runner().run(
      {.argv = as_nobody("exit(-x $ARGV[0] ? 0 : 1)", dir.string())});
  return probe && probe->succeeded();
}

#define SKIP_UNLESS_NOBODY_CAN_ENTER(dir)                                                        \
  if (!nobody_can_enter(dir))                                                                    \
  GTEST_SKIP() << "the unprivileged user cannot reach " << (dir) << ": a folder above it is closed"

TEST(SingleInstance, TheRunningInstanceRefusesALaunchOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ivra::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  SKIP_UNLESS_NOBODY_CAN_ENTER(dir.path());
  const auto socket = dir.path() / "run" / "instance.sock";
  auto running = SingleInstance::acquire(socket, {});
  ASSERT_TRUE(running.has_value()) << running.error();
  // Opened up only so that the other user reaches the listener at all.
  ASSERT_EQ(::chmod(socket.parent_path().c_str(), 0711), 0);
  ASSERT_EQ(::chmod(socket.c_str(), 0777), 0);

  constexpr const char* kClient = R"(
    $SIG{PIPE} = "IGNORE";
    my $s = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Peer => $ARGV[0]) or do { print "no connection: $!"; exit 2 };
    print $s "{\"args\":[\"intruder\"],\"cwd\":\"/\"}\n";
    my $answer = <$s>;
    print defined $answer ? "answer: $answer" : "no answer";
  )";
  bool launched = false;
  auto served = std::async(std::launch::async, [&] {
    return (*running)->serve_one([&](LaunchRequest) { launched = true; });
  });
  const auto client = platform::system_process_runner().run(
      {.argv = as_nobody(kClient, socket.string()), .timeout = std::chrono::milliseconds(10000)});
  if (served.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    // The client never got through: wake the listener so the test can end.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{.sun_family = AF_UNIX};
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
  }
  const auto result = served.get();
  ASSERT_TRUE(client.has_value()) << client.error();
  EXPECT_EQ(client->out, "no answer") << client->err;
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "the other instance runs as user 65534");
  EXPECT_FALSE(launched);
}

TEST(SingleInstance, ALaunchDoesNotHandOverToAListenerOfAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ivra::testing::TempDir dir;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  SKIP_UNLESS_NOBODY_CAN_ENTER(dir.path());
  const auto folder = dir.path() / "run";
  const auto socket = folder / "instance.sock";
  // Our folder, opened for a moment so that the other user can listen in it.
  ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  constexpr const char* kListener = R"(
    umask 0;
    my $l = IO::Socket::UNIX->new(Type => SOCK_STREAM(), Local => $ARGV[0], Listen => 1) or die "listen: $!";
    open(my $ready, ">", "$ARGV[0].ready") or die "ready: $!";
    close($ready);
    $SIG{PIPE} = "IGNORE";
    my $c = $l->accept or die "accept: $!";
    my $line = <$c>;
    print $c "ok\n";
    print defined $line ? "got: $line" : "got nothing";
  )";
  auto listener = std::async(std::launch::async, [&] {
    return platform::system_process_runner().run(
        {.argv = as_nobody(kListener, socket.string()), .timeout = std::chrono::milliseconds(10000)});
  });
  const fs::path ready = socket.string() + ".ready";  // made once it listens
  for (int i = 0; i < 500 && !fs::exists(ready); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(ready));
  ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);

  const auto launch = SingleInstance::acquire(socket, {{"ivra-manager", "secret-argument"}, "/"});
  const auto listened = listener.get();
  ASSERT_FALSE(launch.has_value());
  EXPECT_EQ(launch.error(), "the other instance runs as user 65534");
  ASSERT_TRUE(listened.has_value()) << listened.error();
  EXPECT_EQ(listened->out, "got nothing") << listened->err;
}

}  // namespace
}  // namespace ivra::desktop
