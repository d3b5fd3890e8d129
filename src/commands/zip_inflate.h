#pragma once
// The inflate of a checked archive: its planned files are shared out among
// workers, largest first, each with a zip reader of its own (one reader must
// not be used by two threads). Deflate and zstd data are decoded here with
// the size and CRC-32 checks the zip reader makes; every byte is counted
// against the limits as it comes out, and each file is made without
// following a link.

#include <zip.h>

#include <functional>
#include <vector>

#include "base/result.h"
#include "commands/archive_checks.h"
#include "commands/extract.h"
#include "commands/zip_reader.h"

namespace ivra::commands {

// Opens one more reader of the same package, for one more worker.
using OpenAnotherReader = std::function<Result<ZipArchive>()>;

// Writes the planned files; archive is the reader they were planned with.
// Without open_another, one worker does it all. Of several failures, the
// one of the earliest entry in archive order is answered.
Result<void> inflate_files(zip_t* archive, std::vector<FileJob> jobs, const ExtractLimits& limits,
                           const OpenAnotherReader& open_another);

}  // namespace ivra::commands
