// The downloads folder as the shell's package downloads use it.

#include "app/app_shell.h"
#include "base/text.h"
#include "commands/download_digests.h"
#include "commands/downloads.h"
#include "commands/extract.h"

namespace ivra::app {

desktop::DownloadFiles download_files(std::string identifier) {
  using File = desktop::DownloadFiles::File;
  const auto as_shell_file = [](Result<commands::DownloadFile> file) -> Result<File> {
    if (!file) return fail(std::move(file).error());
    return File{std::move(file->fd), path_text(file->path)};
  };
  return desktop::DownloadFiles{
      .create = [identifier, as_shell_file](std::string_view file_name) {
        return as_shell_file(commands::create_download_file(identifier, file_name));
      },
      .reopen = [identifier, as_shell_file](std::string_view path) {
        return as_shell_file(commands::reopen_download_file(identifier, path));
      },
      .hashed = [](const std::string& path, int fd, const std::string& sha256) {
        commands::remember_digest(path, fd, sha256);
      },
  };
}

uint64_t max_download_bytes() { return commands::kMaxPackageDownloadBytes; }

}  // namespace ivra::app
