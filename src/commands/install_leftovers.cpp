#include "commands/install_leftovers.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <memory>

#include "base/error.h"
#include "base/text.h"
#include "commands/data_dirs.h"
#include "commands/extract.h"
#include "commands/package_files.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

enum class Entry { Missing, Folder, File, Other };

Result<Entry> entry_kind(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return Entry::Missing;
    return fail(last_os_error());
  }
  if (S_ISDIR(st.st_mode)) return Entry::Folder;
  return S_ISREG(st.st_mode) ? Entry::File : Entry::Other;
}

// The names in a folder; a folder that is not there (or is a link) has none.
Result<std::vector<std::string>> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  if (TRY(entry_kind(folder)) != Entry::Folder) return names;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(last_os_error());
  std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
  if (!dir) {
    ::close(fd);
    return fail(last_os_error());
  }
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return fail(last_os_error());
      return names;
    }
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
}

// remove_all removes links inside the tree themselves, never what they name.
Result<void> remove_tree(const fs::path& path) {
  std::error_code error;
  fs::remove_all(path, error);
  if (error) return fail(error_code_text(error));
  return {};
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

Result<InstallLeftoversResult> remove_install_leftovers(std::string_view identifier, const std::vector<std::string>& roots,
                                                        const std::vector<std::string>& folders) {
  InstallLeftoversResult result;
  const auto remove_folder = [&](const fs::path& path) -> Result<void> {
    if (TRY(entry_kind(path)) != Entry::Folder) return {};
    TRY_CTX(remove_tree(path), fmt::format("Failed to remove {}: ", path_text(path)));
    result.removed.push_back(path_text(path));
    return {};
  };
  for (const auto& root : roots) {
    if (!root.empty()) TRY(remove_folder(fs::path(root) / kStagingFolderName));
  }
  for (const auto& folder : folders) {
    if (folder.empty()) continue;
    for (const auto& name : TRY_CTX(names_in(folder), fmt::format("Failed to read {}: ", folder))) {
      if (!is_replacing_write_leftover(name)) continue;
      const auto path = fs::path(folder) / name;
      if (TRY(entry_kind(path)) != Entry::File) continue;
      if (::unlink(path.c_str()) != 0) return failf("Failed to remove {}: {}", path_text(path), last_os_error());
      result.removed.push_back(path_text(path));
    }
  }
  const auto temp = get_temp_dir(identifier);
  for (const auto& name : TRY_CTX(names_in(temp), "Failed to read the temporary folder: ")) {
    if (name.starts_with(kExtractionFolderPrefix)) TRY(remove_folder(temp / name));
  }
  return result;
}

}  // namespace ivra::commands
