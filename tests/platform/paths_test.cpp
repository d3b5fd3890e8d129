#include "platform/paths.h"
#include "support/env_guard.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace ivra::platform::paths {
namespace {

using testing::EnvGuard;

TEST(Paths, HomeComesFromHomeElseThePasswordDatabase) {
  EnvGuard home("HOME");
  ::setenv("HOME", "/somewhere/home", 1);
  EXPECT_EQ(home_dir().value(), "/somewhere/home");
  const passwd* entry = ::getpwuid(::getuid());
  ASSERT_NE(entry, nullptr);
  for (const char* value : {"", static_cast<const char*>(nullptr)}) {
    if (value) {
      ::setenv("HOME", value, 1);
    } else {
      ::unsetenv("HOME");
    }
    EXPECT_EQ(home_dir().value(), entry->pw_dir);
    EXPECT_NE(home_dir().value(), "/tmp");
  }
}

TEST(Paths, TempFolderFollowsTmpdir) {
  EnvGuard tmp("TMPDIR");
  ::setenv("TMPDIR", "/var/custom-tmp", 1);
  EXPECT_EQ(temp_dir(), "/var/custom-tmp");
  ::unsetenv("TMPDIR");
  EXPECT_EQ(temp_dir(), "/tmp");
}

TEST(Paths, AppDataFolderIsPerUserAndNamedByIdentity) {
  EnvGuard home("HOME");
  EnvGuard xdg("XDG_DATA_HOME");
  ::setenv("HOME", "/h", 1);
  ::unsetenv("XDG_DATA_HOME");
#ifdef __APPLE__
  EXPECT_EQ(app_data_dir("com.x").value(), "/h/Library/Application Support/com.x");
#else
  EXPECT_EQ(app_data_dir("com.x").value(), "/h/.local/share/com.x");
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(app_data_dir("com.x").value(), "/xdg/com.x");
  ::setenv("XDG_DATA_HOME", "relative", 1);
  EXPECT_EQ(app_data_dir("com.x").value(), "/h/.local/share/com.x");
#endif
}

#ifndef __APPLE__
TEST(Paths, WebViewCacheLiesUnderTheXdgCacheFolder) {
  EnvGuard home("HOME");
  EnvGuard xdg("XDG_CACHE_HOME");
  ::setenv("HOME", "/h", 1);
  const std::pair<const char*, const char*> cases[] = {
      {nullptr, "/h/.cache/com.x/webview"},
      {"/xdg-cache", "/xdg-cache/com.x/webview"},
      {"relative", "/h/.cache/com.x/webview"},
  };
  for (const auto& [value, expected] : cases) {
    if (value) {
      ::setenv("XDG_CACHE_HOME", value, 1);
    } else {
      ::unsetenv("XDG_CACHE_HOME");
    }
    EXPECT_EQ(web_view_cache_dir("com.x").value(), expected);
  }
}
#endif

TEST(Paths, TestRootsReplaceEverySystemAnswer) {
  EXPECT_EQ(system_library_dir(), "/Library");
  EXPECT_EQ(system_applications_dir(), "/Applications");
  EXPECT_EQ(resolve_install_dir(), "/opt/resolve");
  EXPECT_EQ(system_ofx_dir(), "/usr/OFX");
  set_roots_for_testing({.home = "/t/home", .temp = "/t/tmp", .app_data_base = "/t/data", .library = "/t/Library",
                         .applications = "/t/Applications", .resolve_install = "/t/resolve", .ofx = "/t/OFX"});
  EXPECT_EQ(home_dir().value(), "/t/home");
  EXPECT_EQ(temp_dir(), "/t/tmp");
  EXPECT_EQ(app_data_dir("id").value(), "/t/data/id");
  EXPECT_EQ(system_library_dir(), "/t/Library");
  EXPECT_EQ(system_applications_dir(), "/t/Applications");
  EXPECT_EQ(resolve_install_dir(), "/t/resolve");
  EXPECT_EQ(system_ofx_dir(), "/t/OFX");
  set_roots_for_testing({});
  EXPECT_EQ(system_library_dir(), "/Library");
}

}  // namespace
}  // namespace ivra::platform::paths
