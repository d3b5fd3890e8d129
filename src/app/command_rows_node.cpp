// The command table's rows for node toggle: node queries, toggles and the script host.

#include "app/command_table.h"
#include "node/node_toggle.h"
#include "node/scripts.h"
#include "node/service.h"

namespace ivra::app {

// A list of toggle pairs: an array of arrays whose every element is a string.
template <>
struct ArgType<std::vector<std::vector<std::string>>> {
  static constexpr std::string_view name = "list of toggles";
  static constexpr std::string_view typescript = "readonly Toggle[]";
  static Result<std::vector<std::vector<std::string>>> from_json(const Json& value) {
    if (!value.is_array()) return fail(invalid_type(value, "a sequence"));
    std::vector<std::vector<std::string>> out;
    out.reserve(value.size());
    for (const auto& pair : value) out.push_back(TRY(ArgType<std::vector<std::string>>::from_json(pair)));
    return out;
  }
};

std::vector<CommandRow> node_command_rows() {
  using Toggles = std::vector<std::vector<std::string>>;
  std::vector<CommandRow> rows;
  rows.push_back(row("query_nodes", [](CommandServices& services) { return node::query_nodes(*services.node_toggle); }));
  rows.push_back(row("toggle_nodes", std::array<std::string_view, 2>{"toggles", "enabled"},
                     [](CommandServices& services, Toggles toggles, bool enabled) {
                       return node::toggle_nodes(*services.node_toggle, std::move(toggles), enabled);
                     }));
  rows.push_back(row("batch_toggle_nodes", std::array<std::string_view, 2>{"toggles", "enabled"},
                     [](CommandServices& services, Toggles toggles, bool enabled) {
                       return node::batch_toggle_nodes(*services.node_toggle, std::move(toggles), enabled);
                     }));
  rows.push_back(row("check_resolve_connection", [](CommandServices& services) -> Result<node::ConnectionStatus> {
    return node::check_resolve_connection(*services.node_toggle);
  }));
  rows.push_back(row("refresh_resolve_dctl_lists", [](CommandServices& services) -> Result<bool> {
    return node::refresh_resolve_dctl_lists(*services.node_toggle);
  }));
  return rows;
}

}  // namespace ivra::app
