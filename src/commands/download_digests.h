#pragma once
// The SHA-256 digests of downloads, kept with the identity of the file they
// were computed on (device, inode, size, modification and change times), so
// that a digest is answered without reading the file again and a file that
// changed after it was hashed is noticed before it is used.

#include <optional>
#include <string>

#include "base/result.h"

namespace ivra::commands {

// Remembers the digest of the file open as fd, known by path. Only the most
// recent digests are kept.
void remember_digest(const std::string& path, int fd, std::string digest);

// The remembered digest of path when the file open as fd is still the one it
// was computed on.
std::optional<std::string> remembered_digest(const std::string& path, int fd);

// Fails when a digest was remembered for path and the file open as fd is no
// longer the one it was computed on.
Result<void> check_unchanged_since_hashed(const std::string& path, int fd);

// Forgets the digest remembered for path.
void forget_digest(const std::string& path);

// Test seam: forgets every digest.
void forget_digests_for_testing();

}  // namespace ivra::commands
