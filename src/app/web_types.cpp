#include "app/web_types.h"

#include <fmt/format.h>

#include <array>
#include <utility>

#include "app/command_table.h"
#include "base/files.h"
#include "base/program_events.h"

namespace ivra::app {
namespace {

// The records and shorthands the argument types below refer to.
constexpr std::string_view kPreamble = R"TS(// Written by the build from the program's command table and the shell's
// facility table. Change those tables, not this file.

// Bytes travel raw when given as Uint8Array, ArrayBuffer or Blob; an array of
// numbers 0..255 is accepted too.
export type CommandBytes = Uint8Array | ArrayBuffer | Blob | readonly number[];

// One node to switch: its level and its index as decimal text.
export type Toggle = readonly [level: string, index: string];
)TS";

// The facility operations the shell serves, from the facility table's rows.
constexpr std::string_view kServedFacilities[] = {
#define IVRA_FACILITY(operation, access, serve) operation,
#define IVRA_NOT_SERVED(operation, access)
#include "desktop/facility_table.inc"
#undef IVRA_FACILITY
#undef IVRA_NOT_SERVED
};

// The events the program sends to the page and the C++ type of each payload.
struct ProgramEvent {
  std::string_view name;
  std::string (*payload)(TypeScriptDecls&);
};

template <typename Payload>
constexpr ProgramEvent program_event(std::string_view name) {
  return {name, [](TypeScriptDecls& decls) { return typescript_form<Payload>(decls, TypeScriptSide::answer); }};
}

std::array<ProgramEvent, 8> program_events_table() {
  namespace events = program_events;
  return {{
      program_event<std::string>(events::kGlobalHotkey),
      program_event<std::string>(events::kHotkeyMuted),
      program_event<bool>(events::kHotkeyEnabledChanged),
      program_event<events::GroupChanged>(events::kGroupsChanged),
      program_event<events::FileDrag>(events::kDragEnter),
      program_event<events::FileDrag>(events::kDragOver),
      program_event<events::FileDrag>(events::kDragDrop),
      program_event<events::FileDrag>(events::kDragLeave),
  }};
}

std::string quoted(std::string_view text) { return fmt::format("\"{}\"", text); }

// A union of string literals, one per line when it does not fit on one.
std::string literal_union(const std::vector<std::string_view>& names) {
  if (names.empty()) return " never";
  std::string out;
  for (std::string_view name : names) out += fmt::format("\n  | {}", quoted(name));
  return out;
}

std::string name_list(std::string_view type_name, std::string_view constant, const std::vector<std::string_view>& names) {
  std::string out = fmt::format("export const {} = [\n", constant);
  for (std::string_view name : names) out += fmt::format("  {},\n", quoted(name));
  out += fmt::format("] as const satisfies readonly {}[];\n", type_name);
  return out;
}

}  // namespace

Result<std::string> web_types_typescript() {
  TypeScriptDecls decls;
  std::string args = "\n// Each command's argument object, by command name.\nexport interface CommandArgs {\n";
  std::string answers = "\n// Each command's answer, by command name.\nexport interface CommandResults {\n";
  std::vector<std::string_view> names;
  std::vector<std::string_view> asynchronous;
  for (const CommandRow& row : command_table()) {
    names.push_back(row.name);
    if (row.asynchronous) asynchronous.push_back(row.name);
    if (row.args.empty()) {
      args += fmt::format("  {}: Record<string, never>;\n", row.name);
    } else {
      std::string members;
      for (const ArgInfo& arg : row.args) {
        if (!members.empty()) members += "; ";
        members += fmt::format("{}{}: {}", arg.key, arg.optional ? "?" : "", arg.typescript(decls));
      }
      args += fmt::format("  {}: {{ {} }};\n", row.name, members);
    }
    answers += fmt::format("  {}: {};\n", row.name, row.answer_typescript(decls));
  }
  args += "}\n";
  answers += "}\n";
  std::string events = "\n// Each event the program sends to the page, by name, with its payload.\nexport interface ProgramEvents {\n";
  for (const ProgramEvent& event : program_events_table()) {
    events += fmt::format("  {}: {};\n", quoted(event.name), event.payload(decls));
  }
  events += "}\n\nexport type ProgramEventName = keyof ProgramEvents;\n";
  if (!decls.conflict().empty()) return fail(decls.conflict());

  std::string out(kPreamble);
  if (!decls.declarations().empty()) out += "\n// The records that commands take and answer, and events carry.\n";
  for (const auto& [name, declaration] : decls.declarations()) out += "\n" + declaration;
  out += args;
  out += answers;
  out += events;
  out += "\nexport type CommandName = keyof CommandArgs;\n\n";
  out += "// The commands that answer later, from work off the main thread.\n";
  out += fmt::format("export type AsyncCommandName ={};\n\n", literal_union(asynchronous));
  out += name_list("CommandName", "COMMAND_NAMES", names);
  out += "\n";
  out += name_list("AsyncCommandName", "ASYNC_COMMAND_NAMES", asynchronous);

  out += "\n// The shell's own facility operations that it serves.\n";
  const std::vector<std::string_view> facilities(std::begin(kServedFacilities), std::end(kServedFacilities));
  out += fmt::format("export type FacilityOperation ={};\n\n", literal_union(facilities));
  out += name_list("FacilityOperation", "FACILITY_OPERATIONS", facilities);

  out += "\n// The kinds of failure the back-end answers beside its message.\n";
  std::vector<std::string_view> kinds;
  for (ErrorKind kind : kErrorKinds) kinds.push_back(error_kind_name(kind));
  out += fmt::format("export type ErrorKind ={};\n\n", literal_union(kinds));
  out += name_list("ErrorKind", "ERROR_KINDS", kinds);
  return out;
}

Result<bool> write_if_changed(const std::filesystem::path& path, const std::string& content) {
  if (auto current = files::read_file(path); current && *current == content) return false;
  TRY(files::write_file_durable(path, content, std::filesystem::path(path) += ".tmp"));
  return true;
}

}  // namespace ivra::app
