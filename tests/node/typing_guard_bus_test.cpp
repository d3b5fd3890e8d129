// The typing guard against a real desktop: a display of the test's own with a
// window manager, a session bus with the accessibility bus on it, and a
// window of Resolve's class whose text field or button holds the focus. Keys
// are pressed with xdotool, heard by the X11 key monitor and judged by the
// guard through the accessibility bus, as in the program.

#if defined(__linux__)

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "node/global_hotkey.h"
#include "node_fixture.h"
#include "platform/accessibility.h"
#include "support/fake_hotkey_platform.h"

// Last, so that its macros reach no other header.
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace ivra::testing {
namespace {

namespace gh = node::global_hotkey;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Events = std::vector<std::pair<std::string, std::string>>;

// A program the test started, in a process group of its own so that what it
// starts in turn ends with it; its standard output is read line by line.
class Child {
 public:
  Child(std::vector<std::string> argv, const std::map<std::string, std::optional<std::string>>& env) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // Ends with the test, however the test ends.
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(out[1], STDOUT_FILENO);
      for (const auto& [name, value] : env) {
        if (value) {
          ::setenv(name.c_str(), value->c_str(), 1);
        } else {
          ::unsetenv(name.c_str());
        }
      }
      std::vector<char*> args;
      for (auto& arg : argv) args.push_back(arg.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(out[1]);
    if (pid_ > 0) ::setpgid(pid_, pid_);
    out_ = out[0];
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return pid_; }
  // The rest of the next line that starts with the prefix, read within the
  // time; earlier lines are passed over.
  std::optional<std::string> line_starting(std::string_view prefix, std::chrono::milliseconds within) {
    const auto until = Clock::now() + within;
    for (;;) {
      for (auto newline = buffer_.find('\n'); newline != std::string::npos; newline = buffer_.find('\n')) {
        std::string line = buffer_.substr(0, newline);
        buffer_.erase(0, newline + 1);
        if (line.starts_with(prefix)) return line.substr(prefix.size());
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
      pollfd wait{.fd = out_, .events = POLLIN, .revents = 0};
      if (left <= 0 || ::poll(&wait, 1, static_cast<int>(left)) != 1) return std::nullopt;
      char chunk[256];
      const auto n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

bool eventually(const std::function<bool()>& done, std::chrono::milliseconds within = std::chrono::seconds(15)) {
  const auto until = Clock::now() + within;
  while (!done()) {
    if (Clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

class TypingGuardOnTheBus : public NodeTest {
 protected:
  void SetUp() override {
    NodeTest::SetUp();
    for (const char* tool : {"Xvfb", "openbox", "xdotool", "dbus-daemon", "xprop"}) {
      if (!program_found(tool)) GTEST_SKIP() << tool << " is not installed";
    }
    display_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "1", "-screen", "0",
                                                                "800x600x24", "-nolisten", "tcp"},
                                       Env{});
    const auto number = display_->line_starting("", std::chrono::seconds(20));
    ASSERT_TRUE(number) << "Xvfb did not start";
    env_["DISPLAY"] = ":" + *number;
    env_["AT_SPI_BUS_ADDRESS"] = std::nullopt;
    env_["NO_AT_BRIDGE"] = std::nullopt;
    window_manager_ = std::make_unique<Child>(std::vector<std::string>{"openbox", "--sm-disable"}, env_);
    ASSERT_TRUE(eventually([&] { return x("xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"); }))
        << "the window manager did not start";
  }

  void TearDown() override {
    window_.reset();
    bus_launcher_.reset();
    session_bus_.reset();
    window_manager_.reset();
    display_.reset();
    NodeTest::TearDown();
  }

  using Env = std::map<std::string, std::optional<std::string>>;

  static bool program_found(const char* name) {
    return std::system(("command -v " + std::string(name) + " >/dev/null 2>&1").c_str()) == 0;
  }
  // Runs a command of the X tools against the test's display.
  bool x(const std::string& command) const {
    return std::system(("DISPLAY=" + *env_.at("DISPLAY") + " " + command).c_str()) == 0;
  }

  // A session bus of the test's own with the accessibility bus launched on it.
  void start_accessibility_bus() {
    session_bus_ = std::make_unique<Child>(
        std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, env_);
    const auto address = session_bus_->line_starting("", std::chrono::seconds(10));
    ASSERT_TRUE(address) << "dbus-daemon did not start";
    env_["DBUS_SESSION_BUS_ADDRESS"] = *address;
    const char* launcher = "/usr/libexec/at-spi-bus-launcher";
    if (::access(launcher, X_OK) != 0) GTEST_SKIP() << "at-spi2-core is not installed";
    bus_launcher_ = std::make_unique<Child>(std::vector<std::string>{launcher, "--launch-immediately"}, env_);
    ASSERT_TRUE(eventually([&] {
      return std::system(("DBUS_SESSION_BUS_ADDRESS='" + *address +
                          "' dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus "
                          "org.a11y.Bus.GetAddress >/dev/null 2>&1")
                             .c_str()) == 0;
    })) << "the accessibility bus did not start";
  }

  // This process hears keys and asks the bus as the program does: the
  // display and the bus are fixed before the key monitor and the guard first
  // open them.
  void start_guard() {
    // The key monitor's connections outlive the test's display; when the
    // display ends, their thread waits here instead of ending the process.
    ::XSetIOErrorHandler([](Display*) -> int {
      for (;;) ::pause();
    });
    for (const auto& [name, value] : env_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    nt().APP_HANDLE.set(&app_);
    ASSERT_TRUE(run_command("sync_groups", Json{{"groups", Json::parse(R"([
      {"id":"1","hk":"D","enabled":true,"sel":{}}])")}}));
    gh::start_key_monitor(nt());
    ASSERT_TRUE(nt().KEY_MONITOR);
  }

  // Resolve's window in front, with the focus on one of its widgets.
  void show_window(const char* focus) {
    window_ = std::make_unique<Child>(
        std::vector<std::string>{(fs::path(IVRA_BINARY_DIR) / "stand-ins/resolve-window/ivra-resolve-window").string(),
                                 focus},
        env_);
    const auto id = window_->line_starting("window ", std::chrono::seconds(20));
    ASSERT_TRUE(id) << "the window did not show";
    ASSERT_TRUE(x("xdotool windowactivate --sync " + *id + " >/dev/null 2>&1"));
    ASSERT_TRUE(eventually([&] { return x("xprop -root _NET_ACTIVE_WINDOW | grep -q " + hex(*id)); }));
  }

  static std::string hex(const std::string& decimal) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%lx", std::stoul(decimal));
    return text;
  }

  // Waits until the bus names the window's focused element with this role.
  void wait_for_focused_role(const std::string& role) {
    std::string seen;
    const bool found = eventually([&] {
      auto focused = platform::accessibility().focused_element(window_->pid());
      seen = focused ? (*focused)->role().value_or("?") : "error " + std::to_string(focused.error());
      return seen == role;
    });
    ASSERT_TRUE(found) << "the bus names " << seen;
  }

  void press_d() { ASSERT_TRUE(x("xdotool key d")); }

  Env env_;
  FakeAppHandle app_;
  std::unique_ptr<Child> display_, window_manager_, session_bus_, bus_launcher_, window_;
};

// A bare-key hotkey typed into Resolve's text field stays a letter in the
// field and fires nothing.
TEST_F(TypingGuardOnTheBus, ABareKeyTypedIntoAFieldFiresNothing) {
  ASSERT_NO_FATAL_FAILURE(start_accessibility_bus());
  ASSERT_NO_FATAL_FAILURE(start_guard());
  ASSERT_NO_FATAL_FAILURE(show_window("entry"));
  ASSERT_NO_FATAL_FAILURE(wait_for_focused_role("text"));
  press_d();
  EXPECT_EQ(window_->line_starting("text ", std::chrono::seconds(10)), "d");
  ASSERT_TRUE(eventually([&] { return logged("global_hotkey", "X11 SKIP (typing): D"); })) << log_text();
  EXPECT_TRUE(logged("global_hotkey", "text_guard: focused role = \"text\""));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(app_.events().empty());
}

// With the focus on a button the same key is a hotkey, and fires once.
TEST_F(TypingGuardOnTheBus, ABareKeyOnAButtonFiresOnce) {
  ASSERT_NO_FATAL_FAILURE(start_accessibility_bus());
  ASSERT_NO_FATAL_FAILURE(start_guard());
  ASSERT_NO_FATAL_FAILURE(show_window("button"));
  ASSERT_NO_FATAL_FAILURE(wait_for_focused_role("push button"));
  press_d();
  ASSERT_TRUE(eventually([&] { return !app_.events().empty(); })) << log_text();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(app_.events(), (Events{{"global-hotkey", "\"D\""}}));
  EXPECT_TRUE(logged("global_hotkey", "X11 EMIT #1: D"));
}

// Without an accessibility bus the guard cannot tell: the key fires, and the
// log says why once.
TEST_F(TypingGuardOnTheBus, WithoutABusTheKeyFiresAndTheLogSaysWhyOnce) {
  env_["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (home_.path() / "no-bus").string();
  ASSERT_NO_FATAL_FAILURE(start_guard());
  ASSERT_NO_FATAL_FAILURE(show_window("entry"));
  press_d();
  EXPECT_EQ(window_->line_starting("text ", std::chrono::seconds(10)), "d");
  ASSERT_TRUE(eventually([&] { return app_.events().size() == 1; })) << log_text();
  press_d();
  EXPECT_EQ(window_->line_starting("text ", std::chrono::seconds(10)), "dd");
  ASSERT_TRUE(eventually([&] { return app_.events().size() == 2; })) << log_text();
  EXPECT_EQ(app_.events(), (Events{{"global-hotkey", "\"D\""}, {"global-hotkey", "\"D\""}}));
  const int no_bus = static_cast<int>(platform::AxUnreadable::kNoBus);
  EXPECT_EQ(count_logged("global_hotkey", gh::unknown_field_line(no_bus)), 1u) << log_text();
}

}  // namespace
}  // namespace ivra::testing

#endif
