#include "commands/install_roots.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/manifest.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"
#include "commands/paths.h"
#include "commands/resolve_folders.h"
#include "commands/root_folders.h"
#include "platform/paths.h"

namespace fs = std::filesystem;

namespace ivra::commands {

namespace {

constexpr std::string_view kRootKinds[] = {"dctl", "lut", "powergrade", "scripts"};

// The folders of path resolved through links; its last component is kept.
std::optional<fs::path> resolve_folders_of(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return std::nullopt;
  const fs::path normal = path.lexically_normal();
  fs::path name = normal.filename();
  fs::path parent = normal.parent_path();
  if (name.empty()) {  // "/a/b/" ends in a separator
    name = parent.filename();
    parent = parent.parent_path();
  }
  if (name.empty() || name == "." || name == "..") {
    return name.empty() ? std::optional<fs::path>(fs::path("/")) : std::nullopt;
  }
  std::error_code error;
  fs::path folders = fs::weakly_canonical(parent, error);
  if (error) return std::nullopt;
  return folders / name;
}

// Folders of the system refused with everything below them.
constexpr std::array<std::string_view, 18> kSystemTrees = {
    "/bin", "/boot", "/dev",  "/etc", "/lib",    "/lib32",   "/lib64", "/libx32", "/proc",
    "/run", "/sbin", "/srv",  "/sys", "/usr",    "/var",     "/System", "/private", "/cores"};

// Folders refused themselves only: what lies below them (Resolve's
// /opt/resolve, a disk mounted at /mnt/grades) may be a root.
constexpr std::array<std::string_view, 12> kSystemFolders = {
    "/", "/opt", "/tmp", "/home", "/root", "/mnt", "/media", "/snap", "/Users", "/Volumes", "/Library", "/Applications"};

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

// The text with its control characters written as \xNN, so that a message
// naming it stays one line.
std::string escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) out += fmt::format("\\x{:02x}", byte);
    else out += c;
  }
  return out;
}

bool same_or_inside(const fs::path& inner, const fs::path& outer) { return inner == outer || lies_inside(inner, outer); }

// Disks of one user, mounted below /run/media/<user>/ or /media/<user>/: the
// folder of a disk and what lies inside it.
bool on_user_mount(const fs::path& real) {
  std::vector<std::string> parts;
  for (const auto& part : real.relative_path()) parts.push_back(part.string());
  if (parts.size() >= 4 && parts[0] == "run" && parts[1] == "media") return true;
  return parts.size() >= 3 && parts[0] == "media";
}

// Why the resolved folder real is refused, or nothing.
std::optional<std::string> why_refused(const fs::path& real) {
  if (real == real.root_path()) return "it is the whole disk";
  std::vector<fs::path> homes;
  if (auto home = platform::paths::home_dir(); home && home->is_absolute()) {
    homes.push_back(home->lexically_normal());
    if (auto real_home = files::resolved_path(*home)) homes.push_back(*real_home);
  }
  for (auto& home : homes) {
    if (!home.has_filename() && home != home.root_path()) home = home.parent_path();
    if (same_or_inside(home, real)) return "it is the home folder or a folder that holds it";
  }
  // Resolve looks for scripts in a hidden folder of the home, and its other
  // folders may lie in a folder of the system: they, and what lies inside
  // them, are roots.
  const auto resolve = resolve_roots();
  std::vector<std::string> resolve_folders = {resolve.lut, resolve.powergrade, resolve.ofx, resolve.scripts};
  for (const auto& home : homes) resolve_folders.push_back(path_text(paths::scripts_dir_under(home)));
  for (const auto& folder : resolve_folders) {
    if (folder.empty()) continue;
    const fs::path written = fs::path(folder).lexically_normal();
    if (same_or_inside(real, written)) return std::nullopt;
    if (const auto resolved = files::resolved_path(written); resolved && same_or_inside(real, *resolved)) return std::nullopt;
  }
  for (const auto& home : homes) {
    if (!lies_inside(real, home)) continue;
    const auto first = *real.lexically_relative(home).begin();
    if (first.string().starts_with(".")) return "it is inside a hidden folder of the home folder";
  }
  const std::string text = path_text(real);
  if (std::find(kSystemFolders.begin(), kSystemFolders.end(), text) != kSystemFolders.end()) {
    return "it is a folder of the system";
  }
  if (!on_user_mount(real)) {
    for (const auto tree : kSystemTrees) {
      if (text == tree || text.starts_with(std::string(tree) + "/")) return "it is a folder of the system";
    }
  }
  // "/media/<user>" and "/run/media/<user>" hold every disk of a user.
  if (real.parent_path() == "/media") return "it is a folder of the system";
  return std::nullopt;
}

const nlohmann::json* install_roots_member(const nlohmann::json& content) {
  if (!content.is_object()) return nullptr;
  auto hosts = content.find("hostApps");
  if (hosts == content.end() || !hosts->is_object()) return nullptr;
  auto resolve = hosts->find("davinciResolve");
  if (resolve == hosts->end() || !resolve->is_object()) return nullptr;
  auto found = resolve->find("installRoots");
  if (found == resolve->end() || !found->is_object()) return nullptr;
  return &*found;
}

// The roots of this process's manifest that were mount points, as told by
// the record in the data folder; every command that acts inside a root
// reads the manifest's roots first.
std::mutex mounts_mutex;
std::set<fs::path> mounted_roots;

constexpr std::string_view kMountsRecord = "install-root-mounts.json";
constexpr size_t kMountsRecordCeiling = 1 << 20;

fs::path root_key(std::string_view root) {
  fs::path key = fs::path(root).lexically_normal();
  if (!key.has_filename() && key.has_parent_path() && key != key.root_path()) key = key.parent_path();
  return key;
}

// Whether the folder at root is a mount point; nothing when it is not there.
std::optional<bool> is_mount_point(const fs::path& root) {
  struct stat self {}, parent {};
  if (::stat(root.c_str(), &self) != 0 || !S_ISDIR(self.st_mode)) return std::nullopt;
  if (::stat(root.parent_path().c_str(), &parent) != 0) return std::nullopt;
  return self.st_dev != parent.st_dev;
}

}  // namespace

void remember_root_mounts(const fs::path& data, const std::vector<std::string>& roots, bool fresh) {
  nlohmann::json record = nlohmann::json::object();
  auto folder = open_own_folder(data, false);
  if (folder && *folder) {
    if (auto text = read_regular_at(folder->get(), std::string(kMountsRecord), kMountsRecordCeiling)) {
      auto parsed = nlohmann::json::parse(*text, nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object()) record = std::move(parsed);
    }
  }
  bool changed = false;
  std::set<fs::path> mounted;
  for (const auto& root : roots) {
    const std::string key = path_text(root_key(root));
    auto known = record.find(key);
    if (fresh || known == record.end() || !known->is_boolean()) {
      const auto mount = is_mount_point(key);
      if (!mount) {
        if (known != record.end()) {
          record.erase(known);
          changed = true;
        }
        continue;
      }
      record[key] = *mount;
      changed = true;
      known = record.find(key);
    }
    // A root first seen while its disk was unplugged is known as a disk of
    // its own once it is one.
    if (!known->get<bool>() && is_mount_point(key) == true) {
      *known = true;
      changed = true;
    }
    if (known->get<bool>()) mounted.insert(key);
  }
  if (changed && folder && *folder) {
    const auto target = data / kMountsRecord;
    auto temp = target;
    temp += ".tmp";
    (void)files::write_file_durable(target, record.dump(), temp);
  }
  std::lock_guard lock(mounts_mutex);
  mounted_roots = std::move(mounted);
}

Result<void> require_root_mounted(const fs::path& root) {
  std::vector<fs::path> holders;
  {
    std::lock_guard lock(mounts_mutex);
    const fs::path key = root_key(path_text(root));
    for (const auto& mounted : mounted_roots) {
      if (same_or_inside(key, mounted)) holders.push_back(mounted);
    }
  }
  for (const auto& mounted : holders) {
    if (is_mount_point(mounted) != true) {
      return failf(ErrorKind::RootUnavailable, "Install folder is not available: {}", path_text(mounted));
    }
  }
  return {};
}

std::optional<RootRefusal> install_root_refusal(std::string_view root) {
  const auto refused = [&](RootRefusalKind kind, std::string_view why) {
    return RootRefusal{kind, fmt::format("{} cannot be an install folder: {}", escaped(root), why)};
  };
  if (has_control_character(root)) return refused(RootRefusalKind::Refused, "it holds a control character");
  const fs::path path(root);
  if (path.empty() || !path.is_absolute()) return refused(RootRefusalKind::Relative, "it is not a full path");
  const auto real = files::resolved_path(path);
  if (!real) return refused(RootRefusalKind::Refused, "where its links lead cannot be told");
  if (const auto why = why_refused(*real)) return refused(RootRefusalKind::Refused, *why);
  return std::nullopt;
}

void to_json(OrderedJson& out, const InstallRootCheck& check) { write_json_record(out, check); }

InstallRootCheck check_install_root(std::string_view root) {
  const auto refusal = install_root_refusal(root);
  if (!refusal) return {};
  return {.refusal = refusal->kind == RootRefusalKind::Relative ? "relative" : "refused", .message = refusal->message};
}

std::vector<std::pair<std::string, std::string>> install_roots_of_manifest_text(std::string_view manifest_text) {
  std::vector<std::pair<std::string, std::string>> roots;
  // Only the roots' member is built; the rest of a large manifest is read past.
  const auto only_roots = [](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
    static constexpr std::string_view kWay[] = {"hostApps", "davinciResolve", "installRoots"};
    if (event != nlohmann::json::parse_event_t::key || depth < 1 || depth > 3) return true;
    return parsed.is_string() && parsed.get_ref<const std::string&>() == kWay[depth - 1];
  };
  const auto parsed = nlohmann::json::parse(manifest_text, only_roots, false);
  if (parsed.is_discarded()) return roots;
  const auto* install_roots = install_roots_member(parsed);
  if (!install_roots) return roots;
  for (const auto kind : kRootKinds) {
    const auto entry = install_roots->find(std::string(kind));
    if (entry == install_roots->end() || !entry->is_object()) continue;
    const auto path = entry->find("path");
    if (path == entry->end() || !path->is_string()) continue;
    roots.emplace_back(std::string(kind), path->get<std::string>());
  }
  return roots;
}

Result<std::vector<std::string>> manifest_install_roots(std::string_view identifier) {
  if (!manifest_exists(identifier)) return std::vector<std::string>{};
  const std::string text = TRY_CTX(read_manifest(identifier), "Failed to read the install folders: ");
  const auto answer = nlohmann::json::parse(text, nullptr, false);
  std::vector<std::string> roots;
  if (answer.is_discarded() || !answer.is_object()) return roots;
  const auto content_text = answer.find("content");
  if (content_text == answer.end() || !content_text->is_string()) return roots;
  for (auto& [kind, root] : install_roots_of_manifest_text(content_text->get<std::string>())) {
    if (root.empty() || std::find(roots.begin(), roots.end(), root) != roots.end()) continue;
    // A root that a planted or older manifest names and the rule refuses is
    // no root at all; Settings names it to the user.
    if (install_root_refusal(root)) continue;
    roots.push_back(std::move(root));
  }
  remember_root_mounts(get_app_data_dir(identifier), roots);
  return roots;
}

Result<std::vector<std::string>> roots_or_manifest(const std::optional<std::vector<std::string>>& roots,
                                                   std::string_view identifier) {
  auto manifest_roots = TRY(manifest_install_roots(identifier));
  if (!roots) return manifest_roots;
  // A caller may narrow the roots, never widen them: a root it names counts
  // only where it is one of the manifest's roots or lies inside one, or is
  // one of the program's own folders (the disabled add-ons' folder is made
  // below the one that holds the manager's base folder), so that a page
  // cannot make the home folder a root for one call.
  std::vector<std::string> allowed = manifest_roots;
  allowed.push_back(path_text(get_app_data_dir(identifier)));
  allowed.push_back(path_text(managed_base_folder(identifier).parent_path()));
  std::vector<std::string> kept;
  for (const auto& root : *roots) {
    if (resolve_root_or_inside(root, allowed)) kept.push_back(root);
  }
  return kept;
}

Result<fs::path> resolve_inside_install_root(const fs::path& path, const std::vector<std::string>& roots) {
  const auto resolved = resolve_folders_of(path);
  if (resolved) {
    for (const auto& root_text : roots) {
      const fs::path root(root_text);
      if (root.empty() || !root.is_absolute()) continue;
      std::error_code error;
      fs::path real_root = fs::weakly_canonical(root, error);
      if (error) continue;
      real_root = real_root.lexically_normal();
      if (!real_root.has_filename()) real_root = real_root.parent_path();
      if (real_root == real_root.root_path()) continue;  // "/" holds everything
      if (*resolved != real_root && lies_inside(*resolved, real_root)) return *resolved;
    }
  }
  return failf(ErrorKind::NotARoot, "{} is not inside an install folder", path_text(path));
}

Result<std::string> real_path(const fs::path& path) {
  if (path.empty() || !path.is_absolute()) return failf("Not a full path: {}", path_text(path));
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  if (error) return failf("Failed to resolve {}: {}", path_text(path), error_code_failure(error));
  real = real.lexically_normal();
  if (real.has_parent_path() && !real.has_filename() && real != real.root_path()) real = real.parent_path();
  return path_text(real);
}

}  // namespace ivra::commands
