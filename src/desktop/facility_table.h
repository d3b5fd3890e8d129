#pragma once
// The one table of the shell's own facilities that a page may call: each
// operation's name, which windows may use it and the function that serves
// it, or none when the operation is knowingly not available in this shell.
// The permission check and the "not available" answer both read it.

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ivra::desktop {

struct ShellWindow;

enum class FacilityAccess {
  // The local page of every window the permission table names.
  AnyWindow,
  // The local page of "main" only.
  MainOnly,
};

// Serves one call of the caller's page; answer gets exactly one answer, now
// or later.
using ServeFacility = void (*)(ShellWindow& caller, const Json& args, std::function<void(Result<OrderedJson>)> answer);

struct FacilityRow {
  std::string_view operation;
  FacilityAccess access;
  ServeFacility serve;  // nullptr: not available in this shell
};

std::span<const FacilityRow> facility_table();
const FacilityRow* find_facility(std::string_view operation);

// Whether the page of a window may call the operation: the configured
// permission table grants it and the facility table lets that window use it.
bool facility_permitted(const FacilityRow& row, std::string_view label, bool page_is_local);

// The window a call acts on: the one its argument "label" names, or else the
// caller's own. Only the window operations and the developer tools act on a
// window; for the others there is none.
std::optional<std::string> window_acted_on(const FacilityRow& row, std::string_view caller, const Json& args);

// Whether this call of the operation may go ahead: the window may use it, and
// the window it acts on is its own unless it may act on other windows.
bool facility_call_permitted(const FacilityRow& row, std::string_view label, bool page_is_local, const Json& args);

// Events that only the shell sends: the hotkeys, the hotkey switch, the local
// control API's group changes, dropped files and download and update
// progress. A page may not send them.
bool is_shell_event(std::string_view event);
std::string shell_event_refused_message(std::string_view event, std::string_view label);

std::string facility_not_available_message(std::string_view operation);

}  // namespace ivra::desktop
