// The command table's rows for the node-toggle groups, hotkeys, presets and permissions.

#include "app/app_events.h"
#include "app/command_table.h"
#include "node/global_hotkey.h"
#include "node/groups.h"
#include "node/hotkey.h"
#include "node/presets.h"
#include "node/service.h"

namespace ivra::app {

// The "groups" argument of sync_groups: each group as an object or as a
// five-element array.
template <>
struct ArgType<std::vector<node::GroupState>> {
  static constexpr std::string_view name = "list of groups";
  static Result<std::vector<node::GroupState>> from_json(const Json& value) {
    return node::group_states_from_json(value);
  }
};

std::vector<CommandRow> hotkey_command_rows() {
  using Text = std::string;
  namespace gh = node::global_hotkey;
  std::vector<CommandRow> rows;
  rows.push_back(row("sync_groups", std::array<std::string_view, 1>{"groups"},
                     [](CommandServices& services, std::vector<node::GroupState> groups) -> Result<void> {
                       return node::sync_groups(*services.node_toggle, std::move(groups));
                     }));
  rows.push_back(row("check_conflict", std::array<std::string_view, 1>{"hotkey"},
                     [](CommandServices& services, Text hotkey) -> Result<node::ConflictResult> {
                       return node::check_conflict(*services.node_toggle, hotkey);
                     }));
  rows.push_back(row("save_preset", std::array<std::string_view, 2>{"name", "data"},
                     [](CommandServices& services, Text name, Text data) -> Result<void> {
                       return node::presets::save_preset(*services.node_toggle, name, data);
                     }));
  rows.push_back(row("load_preset", std::array<std::string_view, 1>{"name"},
                     [](CommandServices& services, Text name) -> Result<std::string> {
                       return node::presets::load_preset(*services.node_toggle, name);
                     }));
  rows.push_back(row("list_presets", [](CommandServices& services) -> Result<std::vector<std::string>> {
    return node::presets::list_presets(*services.node_toggle);
  }));
  rows.push_back(row("delete_preset", std::array<std::string_view, 1>{"name"},
                     [](CommandServices& services, Text name) -> Result<void> {
                       return node::presets::delete_preset(*services.node_toggle, name);
                     }));
  rows.push_back(row("rename_preset", std::array<std::string_view, 2>{"oldName", "newName"},
                     [](CommandServices& services, Text old_name, Text new_name) -> Result<void> {
                       return node::presets::rename_preset(*services.node_toggle, old_name, new_name);
                     }));
  rows.push_back(row("get_hotkey_enabled", [](CommandServices& services) -> Result<bool> {
    return services.node_toggle->ENABLED.load(std::memory_order_relaxed);
  }));
  rows.push_back(row("set_hotkey_enabled", std::array<std::string_view, 1>{"enabled"},
                     [](CommandServices& services, bool enabled) -> Result<bool> {
                       std::optional<AppHandleEvents> events;
                       if (services.app != nullptr) events.emplace(*services.app);
                       gh::set_hotkey_enabled(*services.node_toggle, events ? &*events : nullptr, enabled);
                       if (services.hotkey_menu_changed) services.hotkey_menu_changed(enabled);
                       return enabled;
                     }));
  // [accessibility trusted, hotkey helper running]
  rows.push_back(row("check_system_permissions", [](CommandServices& services) -> Result<std::pair<bool, bool>> {
    const auto [trusted, running] = gh::check_system_permissions(*services.node_toggle);
    return std::pair{trusted, running};
  }));
  rows.push_back(row("open_accessibility_settings", [](CommandServices& services) -> Result<void> {
    gh::open_accessibility_settings(*services.node_toggle);
    return {};
  }));
  rows.push_back(row("open_input_monitoring_settings", [](CommandServices& services) -> Result<void> {
    gh::open_input_monitoring_settings(*services.node_toggle);
    return {};
  }));
  return rows;
}

}  // namespace ivra::app
