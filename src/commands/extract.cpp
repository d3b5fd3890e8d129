#include "commands/extract.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/text.h"
#include "base/unique_fd.h"
#include "commands/archive_checks.h"
#include "commands/data_dirs.h"
#include "commands/download_digests.h"
#include "commands/install_leftovers.h"
#include "commands/install_roots.h"
#include "commands/own_folder.h"
#include "commands/package_files.h"
#include "commands/root_folders.h"
#include "commands/zip_inflate.h"
#include "commands/zip_names.h"
#include "commands/zip_reader.h"

namespace ivra::commands {
namespace {

namespace fs = std::filesystem;

bool has_metadata(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

void remove_quietly(const fs::path& dir) {
  std::error_code ignored;
  fs::remove_all(dir, ignored);
}

// A new folder of its own: a name taken already moves on to the next
// millisecond value, so two extractions never share a folder.
// The folder that holds it (the data folder's "temp" or a staging folder) is
// opened without following a link at it.
Result<fs::path> make_extraction_dir(const fs::path& temp_dir) {
  const auto parent = TRY(open_own_folder(temp_dir, true));
  for (auto ms = unix_millis();; ++ms) {
    const auto name = fmt::format("{}{}", kExtractionFolderPrefix, ms);
    if (::mkdirat(parent.get(), name.c_str(), files::kDirMode) == 0) return temp_dir / name;
    if (errno != EEXIST) return fail(last_os_error());
  }
}

// The zip reader gets its own stream over a duplicate of the package's
// descriptor, so that the descriptor stays ours either way.
Result<ZipArchive> open_archive(int fd) {
  const int copy = ::dup(fd);
  if (copy < 0) return failf("Failed to open package: {}", last_os_error());
  FILE* stream = ::fdopen(copy, "rb");
  if (stream == nullptr) {
    ::close(copy);
    return failf("Failed to open package: {}", last_os_error());
  }
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_filep_create(stream, 0, -1, &error);
  if (source == nullptr) {
    std::fclose(stream);
    auto message = failf(ErrorKind::Invalid, "Failed to read zip: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
  }
  ZipArchive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    zip_source_free(source);
    auto message = failf(ErrorKind::Invalid, "Failed to read zip: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return message;
  }
  zip_error_fini(&error);
  return archive;
}

}  // namespace

namespace {

// Extracts the open package into the new folder root; open_another, where
// given, opens further readers of the same file for the workers. Every entry
// is checked and the folders are made, in archive order, before any file is
// written; then the files are inflated. Whatever ends the extraction early,
// its folder goes with it: a partly written package is of no use to anyone.
Result<fs::path> extract_into(int package_fd, const fs::path& root, const ExtractLimits& limits,
                              const OpenAnotherReader& open_another) {
  auto extracted = [&]() -> Result<void> {
    const auto root_canonical = TRY_CTX(canonical_path(root), "Failed to canonicalize temp dir: ");
    auto raw_names = read_central_directory_names(package_fd);
    auto archive = TRY(open_archive(package_fd));
    if (!raw_names) return failf("Failed to read zip: {}", raw_names.error());

    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    TRY(check_entry_count(count, raw_names->size(), limits));
    auto jobs = TRY(plan_extraction(archive.get(), count, *raw_names, root, root_canonical, limits));
    return inflate_files(archive.get(), std::move(jobs), limits, open_another);
  }();
  if (!extracted) {
    remove_quietly(root);
    return fail(std::move(extracted).error());
  }
  return root;
}

}  // namespace

namespace {

// Extracts the package into root, a folder made for it, which goes again when
// the extraction fails.
Result<fs::path> extract_package_at(const fs::path& package, const fs::path& root, const ExtractLimits& limits) {
  if (!has_metadata(package)) {
    remove_quietly(root);
    return fail(ErrorKind::NotFound, "Package file does not exist");
  }
  const int fd = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const auto error = last_os_error();
    remove_quietly(root);
    return failf("Failed to open package: {}", error);
  }
  UniqueFd package_fd(fd);
  // What is extracted must be what was verified.
  if (auto unchanged = check_unchanged_since_hashed(package.string(), package_fd.get()); !unchanged) {
    remove_quietly(root);
    return fail(std::move(unchanged).error());
  }
  // The other workers read the same verified file through descriptors of
  // their own: a shared descriptor would share its read position.
  const auto open_another = [&]() -> Result<ZipArchive> {
    const int again = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
    if (again < 0) return failf("Failed to open package: {}", last_os_error());
    UniqueFd again_fd(again);
    struct stat first {}, second {};
    if (::fstat(package_fd.get(), &first) != 0 || ::fstat(again_fd.get(), &second) != 0) {
      return failf("Failed to open package: {}", last_os_error());
    }
    if (first.st_dev != second.st_dev || first.st_ino != second.st_ino) {
      return fail(ErrorKind::Changed, "Failed to open package: the package file was replaced");
    }
    return open_archive(again_fd.get());
  };
  return extract_into(package_fd.get(), root, limits, open_another);
}

}  // namespace

Result<fs::path> extract_package_into(const fs::path& package, const fs::path& temp_dir, const ExtractLimits& limits) {
  if (!has_metadata(package)) return fail(ErrorKind::NotFound, "Package file does not exist");
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");
  return extract_package_at(package, root, limits);
}

Result<fs::path> extract_open_package(int package_fd, const fs::path& temp_dir, const ExtractLimits& limits) {
  const auto root = TRY_CTX(make_extraction_dir(temp_dir), "Failed to create temp dir: ");
  return extract_into(package_fd, root, limits, {});
}

namespace {

// The staging folder inside an install root, made (below the root only)
// when it is not there; nothing when the root is missing or not writable.
std::optional<fs::path> staging_folder(const std::string& root) {
  if (root.empty()) return std::nullopt;
  const auto folder = fs::path(root) / kStagingFolderName;
  if (!open_install_folder(folder, std::vector<std::string>{root})) return std::nullopt;
  return folder;
}

}  // namespace

Result<std::string> extract_package(std::string_view identifier, std::string_view package_path,
                                    const std::optional<std::string>& staging_root) {
  if (staging_root) {
    // Only an install root of the manifest holds a staging folder: a page
    // cannot send an extraction into any other folder.
    const auto roots = TRY_CTX(manifest_install_roots(identifier), "Failed to create temp dir: ");
    if (!resolve_install_root(*staging_root, roots)) {
      return failf(ErrorKind::NotARoot, "Refusing to extract into {}: it is not an install folder", *staging_root);
    }
    // Only a folder that could not be made sends the package to the data
    // folder instead; a refused or broken package is refused either way.
    if (const auto staging = staging_folder(*staging_root)) {
      if (const auto root = make_extraction_dir(*staging)) {
        auto extracted = extract_package_at(fs::path(package_path), *root, {});
        if (extracted) return path_text(*extracted);
        (void)::rmdir(staging->c_str());
        return fail(std::move(extracted).error());
      }
      (void)::rmdir(staging->c_str());
    }
  }
  return path_text(TRY(extract_package_into(fs::path(package_path), get_temp_dir(identifier))));
}

Result<std::string> read_package_manifest(std::string_view temp_dir) {
  const auto path = fs::path(temp_dir) / "ivra-package.json";
  if (!has_metadata(path)) return fail(ErrorKind::Invalid, "ivra-package.json not found in package");
  auto text = TRY_CTX(files::read_file(path), "Failed to read ivra-package.json: ");
  if (!is_valid_utf8(text)) {
    return fail(ErrorKind::Invalid, "Failed to read ivra-package.json: stream did not contain valid UTF-8");
  }
  return text;
}

Result<void> cleanup_temp_package(std::string_view identifier, std::string_view temp_dir) {
  constexpr std::string_view kPrefix = "Failed to cleanup temp dir: ";
  fs::path target(temp_dir);
  if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();  // a trailing "/"
  const auto leaf = target.filename().string();
  const auto refused = [&] { return failf("{}{} is not a folder inside the temporary folder", kPrefix, path_text(target)); };
  if (leaf.empty() || leaf == "." || leaf == "..") return refused();
  struct stat st {};
  if (::lstat(target.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    return failf("{}{}", kPrefix, last_os_error());
  }
  // Only the program's own extraction folders go: "extract_<digits>"
  // directly inside the data folder's "temp", or inside the staging folder
  // directly inside an install root. The folder itself may be a link, which
  // is removed and not followed.
  if (!is_extraction_folder_name(leaf)) return refused();
  if (!S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode)) return failf("{}{}", kPrefix, os_error(ENOTDIR));
  const auto parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  const auto temp_path = get_temp_dir(identifier);
  const auto same_folder = [](const fs::path& a, const fs::path& b) {
    std::error_code error_a, error_b;
    const auto real_a = fs::weakly_canonical(a, error_a);
    const auto real_b = fs::weakly_canonical(b, error_b);
    return !error_a && !error_b && real_a == real_b;
  };
  if (same_folder(parent, temp_path)) {
    const auto temp = TRY_CTX(open_own_folder(temp_path, false), kPrefix);
    if (!temp) return {};
    TRY_CTX(remove_tree_at(temp.get(), leaf), kPrefix);
    return {};
  }
  if (parent.filename() != kStagingFolderName) return refused();
  const auto roots = TRY_CTX(manifest_install_roots(identifier), kPrefix);
  const auto root = resolve_install_root(parent.parent_path(), roots);
  if (!root) return refused();
  const int root_fd = ::open(root->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (root_fd < 0) return failf("{}{}", kPrefix, last_os_error());
  const UniqueFd root_folder(root_fd);
  const std::string staging_name(kStagingFolderName);
  if (TRY_CTX(kind_at(root_folder.get(), staging_name), kPrefix) != EntryKind::Folder) {
    const auto refusal = fmt::format("{} is not a folder of this program (a link or another kind of file is there)",
                                     path_text(parent));
    std::fprintf(stderr, "[data-folder] Refused %s\n", escape_controls(refusal).c_str());
    return failf("{}{}", kPrefix, refusal);
  }
  const auto staging = TRY_CTX(open_folder_at(root_folder.get(), staging_name), kPrefix);
  if (!staging) return {};
  TRY_CTX(remove_tree_at(staging.get(), leaf), kPrefix);
  // The staging folder goes with its last extraction, so that nothing of
  // ours stays in Resolve's folders.
  (void)::unlinkat(root_folder.get(), staging_name.c_str(), AT_REMOVEDIR);
  return {};
}

}  // namespace ivra::commands
