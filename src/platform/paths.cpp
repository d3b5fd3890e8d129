#include "platform/paths.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "base/error.h"

namespace ivra::platform::paths {
namespace {

std::mutex roots_mutex;
Roots test_roots;

Roots current_roots() {
  std::lock_guard lock(roots_mutex);
  return test_roots;
}

const char* non_empty_env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0' ? value : nullptr;
}

}  // namespace

Result<std::filesystem::path> home_dir() {
  if (auto root = current_roots().home) return *root;
  if (const char* home = non_empty_env("HOME")) return std::filesystem::path(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
  struct passwd entry {};
  struct passwd* found = nullptr;
  const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return fail("could not determine the home folder: HOME is not set and the user has no home in the password database");
}

std::filesystem::path temp_dir() {
  if (auto root = current_roots().temp) return *root;
  if (const char* tmp = non_empty_env("TMPDIR")) return std::filesystem::path(tmp);
  return "/tmp";
}

Result<std::filesystem::path> app_data_dir(std::string_view identity) {
  if (auto root = current_roots().app_data_base) return *root / identity;
  const auto home = TRY(home_dir());
  return TRY(platform_data_base(home)) / identity;
}

Result<std::filesystem::path> app_cache_dir(std::string_view identity) {
  if (auto root = current_roots().cache_base) return *root / identity;
  const auto home = TRY(home_dir());
  return TRY(platform_cache_base(home)) / identity;
}

std::filesystem::path system_library_dir() {
  if (auto root = current_roots().library) return *root;
  return "/Library";
}

std::filesystem::path system_applications_dir() {
  if (auto root = current_roots().applications) return *root;
  return "/Applications";
}

std::filesystem::path resolve_install_dir() {
  if (auto root = current_roots().resolve_install) return *root;
  return "/opt/resolve";
}

std::filesystem::path system_ofx_dir() {
  if (auto root = current_roots().ofx) return *root;
  return "/usr/OFX";
}

void set_roots_for_testing(Roots roots) {
  std::lock_guard lock(roots_mutex);
  test_roots = std::move(roots);
}

}  // namespace ivra::platform::paths
