#include "app/command_table.h"

#include <fmt/format.h>

#include <thread>
#include <unordered_map>

#include "desktop/command_dispatch.h"

namespace ivra::app {
namespace {

struct Table {
  std::vector<CommandRow> rows;
  std::unordered_map<std::string_view, size_t> by_name;
};

const Table& table() {
  static const Table instance = [] {
    Table t;
    for (auto part : {inline_command_rows(), package_command_rows(), fs_command_rows(), node_command_rows(),
                      hotkey_command_rows(), video_command_rows()}) {
      for (auto& r : part) t.rows.push_back(std::move(r));
    }
    for (size_t i = 0; i < t.rows.size(); ++i) t.by_name.emplace(t.rows[i].name, i);
    return t;
  }();
  return instance;
}

// The table's names are all between 11 and 30 bytes long; anything outside
// that range is not looked up at all.
constexpr size_t kShortestName = 11;
constexpr size_t kLongestName = 30;

}  // namespace

std::span<const CommandRow> command_table() { return table().rows; }

std::string command_not_found_message(std::string_view name) { return desktop::command_not_found_message(name); }

bool dispatch_command(std::string_view name, const CommandArgs& args, CommandServices& services,
                      Resolver resolve) {
  if (name.size() < kShortestName || name.size() > kLongestName) return false;
  const auto& t = table();
  const auto found = t.by_name.find(name);
  if (found == t.by_name.end()) return false;
  const CommandRow& r = t.rows[found->second];

  auto call = r.bind(services, args);
  if (!call) {
    resolve(fail(std::move(call).error()));
    return true;
  }
  if (!r.asynchronous) {
    resolve((*call)());
    return true;
  }
  auto task = [call = std::move(*call), resolve = std::move(resolve)]() mutable { resolve(call()); };
  if (services.run_async) {
    services.run_async(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
  return true;
}

std::vector<CommandRow> inline_command_rows() {
  using Paths = std::vector<std::string>;
  std::vector<CommandRow> rows;
  rows.push_back(row("get_platform", [](CommandServices&) -> Result<std::string> { return std::string(platform_name()); }));
  rows.push_back(row("get_manager_version", [](CommandServices&) -> Result<std::string> { return "0.1.0"; }));
  // Asking the session bus may take a while: off the main thread.
  rows.push_back(row(
      "get_tray_shown",
      [](CommandServices& services) -> Result<bool> { return services.tray_shown ? services.tray_shown() : false; },
      true));
  rows.push_back(row("choose_folder", [](CommandServices&) -> Result<void> {
    return fail("Use frontend dialog plugin instead");
  }));
  rows.push_back(row("select_package_file", [](CommandServices&) -> Result<void> {
    return fail("Use frontend dialog plugin instead");
  }));
  rows.push_back(row("start_file_drag", std::array<std::string_view, 1>{"paths"},
                     [](CommandServices&, Paths) -> Result<void> {
                       return fail("file drag-out is only supported on Windows");
                     }));
  return rows;
}

}  // namespace ivra::app
