#pragma once
// The TypeScript declarations of the names the page may use: every command of
// the command table with its argument keys and types, the commands that answer
// asynchronously, and the shell's facility operations. The build writes them
// to web/src/platform/commands.generated.ts so that the page cannot spell a
// name the program does not know.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace ivra::app {

// The whole generated file. Fails when a command takes an argument type that
// has no TypeScript form yet.
Result<std::string> web_types_typescript();

// Writes the file only when its content changes, so that the front-end's
// build is not started again for nothing. True when it was written.
Result<bool> write_if_changed(const std::filesystem::path& path, const std::string& content);

}  // namespace ivra::app
