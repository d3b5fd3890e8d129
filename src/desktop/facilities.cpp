// The shell's own facilities as the page calls them: the facility table, the
// permission check, and the operations that are not about one window
// (application info, events, popouts, process control, links).

#include "desktop/facility_table.h"

#include <fmt/format.h>

#include <algorithm>

#include "base/error.h"
#include "base/program_events.h"
#include "config/app_context.h"
#include "config/identity.h"
#include "desktop/shell_private.h"
#include "platform/url_opener.h"

namespace ivra::desktop {

// Every serving function, declared from the table's rows.
#define IVRA_FACILITY(operation, access, serve) void serve(ShellWindow& caller, const Json& args, Answer answer);
#define IVRA_NOT_SERVED(operation, access)
#include "desktop/facility_table.inc"
#undef IVRA_FACILITY
#undef IVRA_NOT_SERVED

namespace {

constexpr FacilityRow kFacilities[] = {
#define IVRA_FACILITY(operation, access, serve) FacilityRow{operation, FacilityAccess::access, &serve},
#define IVRA_NOT_SERVED(operation, access) FacilityRow{operation, FacilityAccess::access, nullptr},
#include "desktop/facility_table.inc"
#undef IVRA_FACILITY
#undef IVRA_NOT_SERVED
};

Result<OrderedJson> done(Result<void> result) {
  if (!result) return fail(std::move(result).error());
  return OrderedJson(nullptr);
}

int optional_int(const Json& args, std::string_view key, int fallback) {
  auto value = int_arg(args, key);
  return value ? *value : fallback;
}

}  // namespace

std::span<const FacilityRow> facility_table() { return kFacilities; }

const FacilityRow* find_facility(std::string_view operation) {
  const auto it = std::find_if(std::begin(kFacilities), std::end(kFacilities),
                               [&](const FacilityRow& row) { return row.operation == operation; });
  return it == std::end(kFacilities) ? nullptr : &*it;
}

bool facility_permitted(const FacilityRow& row, std::string_view label, bool page_is_local) {
  if (!config::permission_granted(label, page_is_local, row.operation)) return false;
  return row.access == FacilityAccess::AnyWindow || label == "main";
}

std::optional<std::string> window_acted_on(const FacilityRow& row, std::string_view caller, const Json& args) {
  if (!row.operation.starts_with("window:") && row.operation != "webview:internal-toggle-devtools") return std::nullopt;
  // Listing the windows acts on none.
  if (row.operation == "window:get-all-windows") return std::nullopt;
  const auto label = args.is_object() ? args.find("label") : args.end();
  if (label != args.end() && label->is_string()) return label->get<std::string>();
  return std::string(caller);
}

bool facility_call_permitted(const FacilityRow& row, std::string_view label, bool page_is_local, const Json& args) {
  if (!facility_permitted(row, label, page_is_local)) return false;
  const auto target = window_acted_on(row, label, args);
  return !target || *target == label || config::may_act_on_other_windows(label);
}

bool is_shell_event(std::string_view event) {
  namespace events = program_events;
  // Every event name of the shell's own "ivra://" kind, the file drags and
  // the download and update progress among them.
  if (event.starts_with("ivra://")) return true;
  for (std::string_view own : {events::kGlobalHotkey, events::kHotkeyMuted, events::kHotkeyEnabledChanged,
                               events::kGroupsChanged}) {
    if (event == own) return true;
  }
  return false;
}

std::string shell_event_refused_message(std::string_view event, std::string_view label) {
  return fmt::format("the event {} is sent only by the program, not by window {}", event, label);
}

std::string facility_not_available_message(std::string_view operation) {
  return fmt::format("{} is not available in this shell", operation);
}

void serve_facility_call(ShellWindow& caller, const std::string& operation, const Json& args, Answer answer) {
  const char* uri = webkit_web_view_get_uri(caller.view);
  const bool local = uri != nullptr && is_own_origin(uri);
  const FacilityRow* row = find_facility(operation);
  if (row == nullptr || !facility_call_permitted(*row, caller.label, local, args)) {
    answer(fail(ErrorKind::Refused, config::permission_refused_message(operation, caller.label)));
    return;
  }
  if (row->serve == nullptr) {
    answer(fail(facility_not_available_message(operation)));
    return;
  }
  row->serve(caller, args, std::move(answer));
}

Result<std::string> text_arg(const Json& args, std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_string()) return failf("missing text argument `{}`", key);
  return it->get<std::string>();
}

Result<int> int_arg(const Json& args, std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || !it->is_number()) return failf("missing number argument `{}`", key);
  const double value = it->get<double>();
  if (value < -1e6 || value > 1e6) return failf("argument `{}` is out of range", key);
  return static_cast<int>(value);
}

// ---- application info ----

void app_version(ShellWindow&, const Json&, Answer answer) { answer(OrderedJson(config::kVersion)); }
void app_name(ShellWindow&, const Json&, Answer answer) { answer(OrderedJson(config::kProductName)); }
void app_identifier(ShellWindow&, const Json&, Answer answer) { answer(OrderedJson(config::kIdentifier)); }
void app_supports_multiple_windows(ShellWindow&, const Json&, Answer answer) { answer(OrderedJson(true)); }

void app_shell_version(ShellWindow&, const Json&, Answer answer) {
  answer(OrderedJson(
      fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version())));
}

// ---- events ----

// Listeners live in the page; the shell delivers every event to every page.
void event_listen(ShellWindow&, const Json&, Answer answer) { answer(OrderedJson(nullptr)); }

void event_emit(ShellWindow& caller, const Json& args, Answer answer) {
  auto event = text_arg(args, "event");
  if (!event) return answer(fail(event.error()));
  if (is_shell_event(*event)) {
    return answer(fail(ErrorKind::Refused, shell_event_refused_message(*event, caller.label)));
  }
  answer(done(send_event(*caller.state, std::nullopt, *event, to_ordered(args.value("payload", Json(nullptr))),
                         caller.label)));
}

void event_emit_to(ShellWindow& caller, const Json& args, Answer answer) {
  auto target = text_arg(args, "target");
  if (!target) return answer(fail(target.error()));
  auto event = text_arg(args, "event");
  if (!event) return answer(fail(event.error()));
  if (is_shell_event(*event)) {
    return answer(fail(ErrorKind::Refused, shell_event_refused_message(*event, caller.label)));
  }
  answer(done(send_event(*caller.state, *target, *event, to_ordered(args.value("payload", Json(nullptr))),
                         caller.label)));
}

// ---- web views ----

void create_popout(ShellWindow& caller, const Json& args, Answer answer) {
  auto created = [&]() -> Result<OrderedJson> {
    config::WindowConfig config = config::main_window_config();
    config.label = TRY(text_arg(args, "label"));
    config.url = TRY(text_arg(args, "url"));
    // Popouts show pages of the application only.
    const size_t scheme_end = config.url.find_first_of(":/?#");
    if ((scheme_end != std::string::npos && config.url[scheme_end] == ':') || config.url.starts_with("//")) {
      return failf("a window may only show a page of the application, not {}", config.url);
    }
    if (auto title = text_arg(args, "title")) config.title = *title;
    config.width = optional_int(args, "width", config.width);
    config.height = optional_int(args, "height", config.height);
    config.min_width = optional_int(args, "minWidth", config.min_width);
    config.min_height = optional_int(args, "minHeight", config.min_height);
    config.visible = false;
    TRY(caller.state->shell->create_window(config));
    return OrderedJson(nullptr);
  }();
  answer(std::move(created));
}

void all_windows(ShellWindow& caller, const Json&, Answer answer) {
  answer(OrderedJson(caller.state->shell->window_labels()));
}

void toggle_devtools(ShellWindow& caller, const Json& args, Answer answer) {
#ifdef NDEBUG
  (void)caller;
  (void)args;
  answer(fail(facility_not_available_message("webview:internal-toggle-devtools")));
#else
  const std::string label = text_arg(args, "label").value_or(caller.label);
  ShellWindow* window = caller.state->find(label);
  if (window == nullptr) return answer(unknown_window(label));
  webkit_web_inspector_show(webkit_web_view_get_inspector(window->view));
  answer(OrderedJson(nullptr));
#endif
}

// ---- process and links ----

void process_exit(ShellWindow& caller, const Json& args, Answer answer) {
  caller.state->shell->exit(optional_int(args, "code", 0));
  answer(OrderedJson(nullptr));
}

void process_restart(ShellWindow& caller, const Json&, Answer answer) {
  caller.state->shell->relaunch();
  answer(OrderedJson(nullptr));
}

void shell_open(ShellWindow&, const Json& args, Answer answer) {
  auto target = text_arg(args, "path");
  if (!target) return answer(fail(target.error()));
  if (navigation_verdict(*target, {}) != NavigationVerdict::OpenInBrowser) {
    return answer(failf("only http, https and mailto links can be opened, not {}", *target));
  }
  answer(done(platform::url_opener().open_detached(*target)));
}

// ---- native file drag ----

void drag_start(ShellWindow& caller, const Json& args, Answer answer) { answer(start_file_drag(caller, args)); }

}  // namespace ivra::desktop
