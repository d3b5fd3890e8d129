// Reading the manifest store with its self-repair, on arbitrary manifest and
// backup bytes in a fresh data folder. The first byte says what stands at the
// manifest's and the backup's names (nothing, a file or a folder) and whether
// a folder blocks the temporary name of the write-back; the rest is the
// manifest's bytes up to the first NUL and the backup's bytes after it. The
// answer must be a valid result or the right error, and nothing may be lost:
// a valid manifest is never touched, and only a manifest that is not valid is
// replaced, by the valid backup.

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "commands/manifest.h"
#include "platform/paths.h"

namespace {

namespace fs = std::filesystem;
constexpr std::string_view kIdentifier = "com.ivra.plugin-manager";

[[noreturn]] void fault(const std::string& what) {
  std::fprintf(stderr, "manifest_fuzz: %s\n", what.c_str());
  std::abort();
}

// The data folder of this process, under a folder made with mkdtemp under
// TMPDIR and removed at exit.
const fs::path& data_dir() {
  static const fs::path dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/ivra-manifest-fuzz.XXXXXX";
    if (::mkdtemp(templ.data()) == nullptr) fault("cannot make a work folder");
    static const fs::path root(templ);
    ivra::platform::paths::set_roots_for_testing(
        {.home = root / "home", .temp = root / "tmp", .app_data_base = root / "data"});
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(root, ignored);
    });
    return ivra::commands::manifest_path(kIdentifier).parent_path();
  }();
  return dir;
}

enum class Kind { Absent, File, Folder };

Kind kind_from(unsigned bits) {
  switch (bits & 3) {
    case 0: return Kind::Absent;
    case 2: return Kind::Folder;
    default: return Kind::File;
  }
}

void make(const fs::path& path, Kind kind, std::string_view bytes) {
  if (kind == Kind::File && !ivra::files::write_file(path, bytes)) fault("cannot write " + path.string());
  if (kind == Kind::Folder && ::mkdir(path.c_str(), 0700) != 0) fault("cannot make " + path.string());
}

// What stands at a path: nothing, a folder, or a file's bytes.
struct Seen {
  Kind kind = Kind::Absent;
  std::string bytes;
  bool operator==(const Seen&) const = default;
};

Seen look(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISDIR(st.st_mode)) return {Kind::Folder, {}};
  if (!S_ISREG(st.st_mode)) fault("something that is neither file nor folder at " + path.string());
  auto bytes = ivra::files::read_file(path);
  if (!bytes) fault("cannot read " + path.string());
  return {Kind::File, std::move(*bytes)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ivra::commands;
  if (size == 0) return 0;
  const fs::path& dir = data_dir();
  const fs::path manifest = dir / "manifest.json";
  const fs::path bak = manifest_bak_path(manifest);
  const fs::path tmp = dir / "manifest.json.tmp";

  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t nul = rest.find('\0');
  const std::string_view manifest_bytes = rest.substr(0, nul);
  const std::string_view bak_bytes = nul == std::string_view::npos ? std::string_view() : rest.substr(nul + 1);
  const Kind manifest_kind = kind_from(data[0]);
  const Kind bak_kind = kind_from(data[0] >> 2);
  const bool blocked = (data[0] & 16) != 0;
  make(manifest, manifest_kind, manifest_bytes);
  make(bak, bak_kind, bak_bytes);
  if (blocked) make(tmp, Kind::Folder, {});
  const Seen manifest_before = look(manifest);
  const Seen bak_before = look(bak);

  const auto result = read_manifest(kIdentifier);

  const Seen manifest_after = look(manifest);
  const Seen bak_after = look(bak);
  const bool manifest_valid = manifest_kind == Kind::File && is_valid_manifest_json(manifest_bytes);
  const bool bak_valid = bak_kind == Kind::File && is_valid_manifest_json(bak_bytes);
  if (bak_after != bak_before) fault("the backup changed");

  if (result) {
    const auto parsed = ivra::parse_ordered_json_strict(*result);
    if (!parsed || !parsed->is_object() || parsed->size() != 3 || ivra::to_compact(*parsed) != *result ||
        parsed->begin().key() != "content" || !(*parsed)["content"].is_string() ||
        !parsed->contains("recovered") || !(*parsed)["recovered"].is_boolean() || !parsed->contains("revision") ||
        !(*parsed)["revision"].is_string()) {
      fault("the answer is not a read result: " + *result);
    }
    const auto& revision = (*parsed)["revision"].get_ref<const std::string&>();
    if (revision.size() != 64 || revision.find_first_not_of("0123456789abcdef") != std::string::npos) {
      fault("the revision is not a SHA-256 in hex: " + revision);
    }
    const auto& content = (*parsed)["content"].get_ref<const std::string&>();
    if (!is_valid_manifest_json(content)) fault("the answer holds an invalid manifest");
    if (!(*parsed)["recovered"].get<bool>()) {
      if (!manifest_valid || content != manifest_bytes) fault("the answer is not the manifest");
      if (manifest_after != manifest_before) fault("a valid manifest was changed");
    } else {
      if (manifest_valid || manifest_kind != Kind::File) fault("a repair of a manifest that needed none");
      if (!bak_valid || content != bak_bytes) fault("a repair not from the valid backup");
      // The write-back makes the manifest the backup, unless its temporary
      // name is blocked; then the manifest stays as it was.
      const Seen repaired{Kind::File, std::string(bak_bytes)};
      if (manifest_after != (blocked ? manifest_before : repaired)) fault("the write-back went wrong");
    }
  } else {
    const std::string& error = result.error().message;
    if (manifest_after != manifest_before) fault("a failed read changed the manifest");
    if (manifest_kind == Kind::Absent) {
      if (error != "Manifest file does not exist") fault("wrong error for a missing manifest: " + error);
    } else if (manifest_kind == Kind::Folder) {
      if (!error.starts_with("Failed to read manifest: ")) fault("wrong error for a folder: " + error);
    } else if (manifest_valid || bak_valid ||
               error != "Manifest file is corrupt or incomplete (no valid backup available): " +
                            ivra::path_text(manifest)) {
      fault("wrong error for a damaged manifest: " + error);
    }
  }

  // Nothing but the store's own names is left in the data folder.
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(dir, error)) {
    const std::string name = entry.path().filename().string();
    if (name != "manifest.json" && name != "manifest.json.bak" && name != "manifest.json.lock" &&
        !(blocked && name == "manifest.json.tmp")) {
      fault("an unexpected file in the data folder: " + name);
    }
  }
  for (const auto& path : {manifest, bak, tmp}) fs::remove_all(path, error);
  return 0;
}
