#pragma once
// The one table of the shell's own facilities that a page may call: each
// operation's name, which windows may use it and the function that serves
// it, or none when the operation is knowingly not available in this shell.
// The permission check and the "not available" answer both read it.

#include <functional>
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

std::string facility_not_available_message(std::string_view operation);

}  // namespace ivra::desktop
