#include "commands/install_leftovers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/extract.h"
#include "commands/install_roots.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"
#include "commands/root_folders.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

// A folder the caller names that is no install root of the manifest (or
// not inside one) is passed over: the sweep acts only in Resolve's folders.
void log_passed_over(const std::string& folder, const std::string& why) {
  std::fprintf(stderr, "[install-leftovers] Passed over %s: %s\n", escape_controls(folder).c_str(), escape_controls(why).c_str());
}

// The folder at a resolved path, opened without following a link at it; a
// folder that is not there gives nothing.
Result<UniqueFd> open_resolved_folder(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) return UniqueFd(fd);
  if (errno == ENOENT) return UniqueFd();
  return fail(last_os_error());
}

}  // namespace

void to_json(OrderedJson& out, const InstallLeftoversResult& result) { write_json_record(out, result); }
void to_json(OrderedJson& out, const InstallLayout& layout) { write_json_record(out, layout); }

InstallLayout install_layout() {
  return InstallLayout{.staging_folder = std::string(kStagingFolderName),
                       .extraction_prefix = std::string(kExtractionFolderPrefix),
                       .temporary_sibling_prefix = std::string(kLeftoverStart),
                       .temporary_sibling_infix = std::string(kLeftoverMark),
                       .temporary_sibling_suffix = std::string(kLeftoverEnd),
                       .update_backups_folder = std::string(kUpdateBackupsFolderName),
                       .install_journal_folder = std::string(kInstallJournalFolderName)};
}

bool is_extraction_folder_name(std::string_view name) {
  if (!name.starts_with(kExtractionFolderPrefix)) return false;
  name.remove_prefix(kExtractionFolderPrefix.size());
  return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

Result<InstallLeftoversResult> remove_install_leftovers(std::string_view identifier, const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& folders) {
  InstallLeftoversResult result;
  const auto manifest_roots = TRY_CTX(manifest_install_roots(identifier), "Failed to read the install folders: ");
  for (const auto& root : roots) {
    if (root.empty()) continue;
    const auto resolved = resolve_install_root(root, manifest_roots);
    if (!resolved) {
      log_passed_over(root, resolved.error().message);
      continue;
    }
    const auto root_fd = TRY_CTX(open_resolved_folder(*resolved), fmt::format("Failed to read {}: ", root));
    if (!root_fd) continue;
    const std::string staging(kStagingFolderName);
    const auto kind = TRY_CTX(kind_at(root_fd.get(), staging), fmt::format("Failed to read {}: ", root));
    const auto path = fs::path(root) / kStagingFolderName;
    if (kind == EntryKind::Missing) continue;
    if (kind != EntryKind::Folder) {
      // A link or a file under the staging folder's name is not ours.
      const auto refusal = fmt::format("{} is not a folder of this program (a link or another kind of file is there)",
                                       path_text(path));
      std::fprintf(stderr, "[data-folder] Refused %s\n", escape_controls(refusal).c_str());
      return failf("Failed to remove {}: {}", path_text(path), refusal);
    }
    TRY_CTX(remove_tree_at(root_fd.get(), staging), fmt::format("Failed to remove {}: ", path_text(path)));
    TRY_CTX(files::flush_fd(root_fd.get()), fmt::format("Failed to remove {}: ", path_text(path)));
    result.removed.push_back(path_text(path));
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    const auto resolved = resolve_root_or_inside(folder, manifest_roots);
    if (!resolved) {
      log_passed_over(folder, resolved.error().message);
      continue;
    }
    const auto dir = TRY_CTX(open_resolved_folder(*resolved), fmt::format("Failed to read {}: ", folder));
    if (!dir) continue;
    bool removed_any = false;
    for (const auto& name : TRY_CTX(names_at(dir.get()), fmt::format("Failed to read {}: ", folder))) {
      if (!is_replacing_write_leftover(name)) continue;
      const auto path = fs::path(folder) / name;
      // A file is a replacing write's; a folder or a link one of a move
      // across file systems, whose copy lies under that one name.
      const auto kind = TRY_CTX(kind_at(dir.get(), name), fmt::format("Failed to read {}: ", folder));
      if (kind == EntryKind::Folder) {
        TRY_CTX(remove_tree_at(dir.get(), name), fmt::format("Failed to remove {}: ", path_text(path)));
      } else if (kind != EntryKind::File && kind != EntryKind::Link) {
        continue;
      } else if (::unlinkat(dir.get(), name.c_str(), 0) != 0) {
        return failf("Failed to remove {}: {}", path_text(path), last_os_error());
      }
      removed_any = true;
      result.removed.push_back(path_text(path));
    }
    if (removed_any) TRY_CTX(files::flush_fd(dir.get()), fmt::format("Failed to remove leftovers in {}: ", folder));
  }
  const auto temp_path = get_temp_dir(identifier);
  const auto temp = TRY_CTX(open_own_folder(temp_path, false), "Failed to read the temporary folder: ");
  if (temp) {
    for (const auto& name : TRY_CTX(names_at(temp.get()), "Failed to read the temporary folder: ")) {
      if (!is_extraction_folder_name(name)) continue;
      if (TRY_CTX(kind_at(temp.get(), name), "Failed to read the temporary folder: ") != EntryKind::Folder) continue;
      TRY_CTX(remove_tree_at(temp.get(), name), fmt::format("Failed to remove {}: ", path_text(temp_path / name)));
      result.removed.push_back(path_text(temp_path / name));
    }
  }
  return result;
}

}  // namespace ivra::commands
