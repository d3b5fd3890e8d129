#include "commands/manifest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/data_dirs.h"
#include "platform/url_opener.h"

namespace ivra::commands {
namespace {

bool has_metadata(const std::filesystem::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// Reads the manifest or its backup. Only a regular file is opened: a FIFO
// or device at the name could hold the read forever, so it is refused like
// a folder of that name is.
Result<std::string> read_store_file(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(last_os_error());
  if (S_ISDIR(st.st_mode)) return fail(os_error_text(EISDIR));
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  // Non-blocking, in case something else took the name since the look.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(last_os_error());
  if (::fstat(fd.get(), &st) != 0) return fail(last_os_error());
  if (!S_ISREG(st.st_mode)) return fail("not a regular file");
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error());
    }
    if (got == 0) return text;
    text.append(buffer, static_cast<size_t>(got));
  }
}

// The backup gets its own temporary sibling so that its refresh never shares
// a file with the manifest's own write.
std::filesystem::path bak_temp_path(const std::filesystem::path& bak) {
  auto temp = bak;
  temp += ".tmp";
  return temp;
}

Result<void> write_bak(const std::filesystem::path& manifest, std::string_view text) {
  const auto bak = manifest_bak_path(manifest);
  return files::write_file_durable(bak, text, bak_temp_path(bak));
}

}  // namespace

std::filesystem::path manifest_bak_path(const std::filesystem::path& manifest) {
  auto bak = manifest;
  bak += ".bak";
  return bak;
}

bool is_valid_manifest_json(std::string_view text) {
  auto parsed = parse_json_strict(text);
  return parsed && parsed->is_object();
}

Result<std::string> read_manifest_at(const std::filesystem::path& manifest) {
  if (!has_metadata(manifest)) return fail("Manifest file does not exist");
  const auto text = TRY_CTX(read_store_file(manifest), "Failed to read manifest: ");

  OrderedJson result = OrderedJson::object();
  if (is_valid_manifest_json(text)) {
    result["content"] = text;
    result["recovered"] = false;
    return to_compact(result);
  }

  const auto bak = manifest_bak_path(manifest);
  std::optional<std::string> backup;
  if (has_metadata(bak)) {
    if (auto bytes = read_store_file(bak); bytes && is_valid_manifest_json(*bytes)) backup = std::move(*bytes);
  }
  if (!backup) {
    return failf("Manifest file is corrupt or incomplete (no valid backup available): {}", path_text(manifest));
  }

  auto healed = files::write_file_durable(manifest, *backup);
  if (healed) healed = write_bak(manifest, *backup);
  if (!healed) std::fprintf(stderr, "[manifest] self-heal write-back failed: %s\n", healed.error().c_str());

  result["content"] = *backup;
  result["recovered"] = true;
  return to_compact(result);
}

Result<void> write_manifest_at(const std::filesystem::path& manifest, std::string_view data) {
  if (!is_valid_manifest_json(data)) return fail("Invalid JSON: manifest must be a valid JSON object");
  if (has_metadata(manifest)) {
    if (auto current = read_store_file(manifest); current && is_valid_manifest_json(*current)) {
      TRY_CTX(write_bak(manifest, *current), "Failed to back up manifest: ");
    }
  }
  TRY_CTX(files::write_file_durable(manifest, data), "Failed to write manifest: ");
  return {};
}

std::filesystem::path manifest_path(std::string_view identifier) {
  return get_app_data_dir(identifier) / "manifest.json";
}

std::string get_manifest_path(std::string_view identifier) { return path_text(manifest_path(identifier)); }

bool manifest_exists(std::string_view identifier) { return has_metadata(manifest_path(identifier)); }

Result<std::string> read_manifest(std::string_view identifier) { return read_manifest_at(manifest_path(identifier)); }

Result<void> write_manifest(std::string_view identifier, std::string_view data) {
  return write_manifest_at(manifest_path(identifier), data);
}

Result<void> open_manifest_folder(std::string_view identifier) {
  TRY_CTX(platform::url_opener().open_and_wait(get_app_data_dir(identifier).string()), "Failed to open folder: ");
  return {};
}

}  // namespace ivra::commands
