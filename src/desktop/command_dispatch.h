#pragma once
// What the shell needs of the application to serve the page's commands: run
// a named command with its JSON arguments and the byte arguments that came
// beside them, and answer once.

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ivra::desktop {

// Byte arguments by key, delivered raw beside the JSON argument object.
using ByteArgs = std::map<std::string, std::string, std::less<>>;

// Receives exactly one answer per call, from any thread.
using CommandAnswer = std::function<void(Result<OrderedJson>)>;

class CommandDispatcher {
 public:
  virtual ~CommandDispatcher() = default;
  // Returns false when there is no command of that name (the shell then
  // answers "Command {} not found"); otherwise answer gets exactly one answer,
  // now or later.
  virtual bool dispatch(std::string_view name, const Json& args, const ByteArgs& bytes, CommandAnswer answer) = 0;
};

// The shell's answer to a name that is no command. Kept here, beside the
// dispatcher, so that programs without the shell give the same answer.
inline std::string command_not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace ivra::desktop
