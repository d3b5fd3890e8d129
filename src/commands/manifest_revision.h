#pragma once
// The manifest text that this process last read or wrote whole, kept with
// its revision so that the next write need not validate and hash the same
// bytes again. Shared by the manifest store's read and write, which call
// these under the manifest's lock.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ivra::commands {

// Remembers text as the manifest's, with its revision and the status of the
// file it was read from or written to; durable says that this process wrote
// and flushed that file.
void remember_manifest(const std::filesystem::path& manifest, std::string_view text, std::string revision,
                       const struct stat& st, bool durable);
void forget_manifest();

// The revision of text when it is the remembered one, and whether the file
// read (status st) is the one this process flushed and nobody touched since.
std::optional<std::string> known_revision(const std::filesystem::path& manifest, std::string_view text,
                                          const struct stat& st, bool* durable);

}  // namespace ivra::commands
