// The command table's rows for file-system commands, Finder and Trash, Resolve folders and the account token.

#include "app/command_table.h"
#include "base/text.h"
#include "commands/auth_token.h"
#include "commands/command_bounds.h"
#include "commands/finder.h"
#include "commands/fs_commands.h"
#include "commands/install_roots.h"
#include "commands/resolve_folders.h"
#include "commands/root_walk.h"

namespace ivra::app {

template <>
struct ArgType<commands::AuthTokenPayload> {
  static constexpr std::string_view name = "AuthTokenPayload";
  static Result<commands::AuthTokenPayload> from_json(const Json& value) {
    return commands::auth_token_payload_from_json(value);
  }
};

std::vector<CommandRow> fs_command_rows() {
  using Text = std::string;
  using Paths = std::vector<std::string>;
  using Key1 = std::array<std::string_view, 1>;
  using Key2 = std::array<std::string_view, 2>;
  std::vector<CommandRow> rows;
  rows.push_back(row("path_exists", Key1{"path"}, [](CommandServices&, Text path) -> Result<bool> {
    return commands::path_exists(path);
  }));
  rows.push_back(row("existing_paths", Key1{"paths"}, [](CommandServices&, Paths paths) -> Result<Paths> {
    return commands::existing_paths(paths);
  }));
  rows.push_back(row("folder_exists", Key1{"path"}, [](CommandServices&, Text path) -> Result<bool> {
    return commands::folder_exists(path);
  }));
  rows.push_back(row("resolve_real_path", Key1{"path"}, [](CommandServices&, Text path) -> Result<std::string> {
    return commands::real_path(path);
  }));
  rows.push_back(row("check_install_root", Key1{"path"}, [](CommandServices&, Text path) -> Result<commands::InstallRootCheck> {
    return commands::check_install_root(path);
  }));
  rows.push_back(row("create_folder", Key2{"path", "roots"},
                     [](CommandServices& s, Text path, std::optional<Paths> roots) -> Result<void> {
                       const auto given = TRY_CTX(commands::roots_or_manifest(roots, s.identifier), "Failed to create folder: ");
                       return commands::create_folder(path, given);
                     }));
  rows.push_back(row("delete_file", Key1{"path"}, [](CommandServices& s, Text path) -> Result<void> {
    const auto scope = TRY_CTX(commands::command_path_scope(s.identifier), "Failed to delete file " + path + ": ");
    return commands::delete_file(path, scope);
  }));
  rows.push_back(row("rename_file", Key2{"source", "dest"}, [](CommandServices& s, Text source, Text dest) -> Result<void> {
    const auto scope =
        TRY_CTX(commands::command_path_scope(s.identifier), "Failed to rename/move " + source + " -> " + dest + ": ");
    return commands::rename_file(source, dest, scope);
  }));
  rows.push_back(row("read_directory", Key1{"path"},
                     [](CommandServices& s, Text path) -> Result<std::vector<commands::DirectoryEntry>> {
                       const auto bounds = TRY_CTX(commands::command_bounds(s.identifier), "Failed to read directory: ");
                       TRY(commands::check_listing_path(path, bounds));
                       return commands::read_directory(path);
                     }));
  rows.push_back(row("walk_install_roots", std::array<std::string_view, 5>{"roots", "excluded", "extensions", "managedBase", "since"},
                     [](CommandServices&, Paths roots, Paths excluded, Paths extensions, Text managed_base,
                        std::optional<Text> since) -> Result<commands::InstallRootsWalk> {
                       return commands::root_walk_memory().answer({.roots = std::move(roots),
                                                                   .excluded = std::move(excluded),
                                                                   .extensions = std::move(extensions),
                                                                   .managed_base = std::move(managed_base),
                                                                   .since = since.value_or("")});
                     }));
  rows.push_back(row("remove_dir_if_empty", Key1{"path"}, [](CommandServices& s, Text path) -> Result<bool> {
    const auto scope = TRY_CTX(commands::command_path_scope(s.identifier), "Failed to remove empty dir: ");
    return commands::remove_dir_if_empty(path, scope);
  }));
  rows.push_back(row("remove_dir_recursive", Key2{"path", "ivraManagedRoot"},
                     [](CommandServices& s, Text path, Text root) -> Result<void> {
                       const auto roots = TRY_CTX(commands::manifest_install_roots(s.identifier), "Failed to remove dir: ");
                       return commands::remove_dir_recursive(path, root, roots);
                     }));
  rows.push_back(row("write_report", Key2{"path", "content"}, [](CommandServices& s, Text path, Text content) -> Result<void> {
    const auto bounds = TRY_CTX(commands::command_bounds(s.identifier), "Failed to write report: ");
    TRY(commands::check_report_path(path, bounds));
    return commands::write_report(path, content);
  }));
  rows.push_back(row("test_write_permission", Key1{"path"},
                     [](CommandServices&, Text path) -> Result<commands::WritePermissionResult> {
                       return commands::test_write_permission(path);
                     }));
  rows.push_back(row("calculate_sha256", Key1{"path"}, [](CommandServices& s, Text path) -> Result<std::string> {
    const auto bounds = TRY_CTX(commands::command_bounds(s.identifier), "Failed to open file: ");
    TRY(commands::check_hash_path(path, bounds));
    return commands::calculate_sha256(path);
  }));
  rows.push_back(row("save_drag_preview", Key1{"dataUrl"}, [](CommandServices& s, Text data_url) -> Result<std::string> {
    return commands::save_drag_preview(s.identifier, data_url);
  }));
  rows.push_back(row("open_folder", Key1{"path"}, [](CommandServices&, Text path) -> Result<void> {
    TRY(commands::check_folder_to_open(path));
    return commands::open_folder(path);
  }));
  rows.push_back(row("reveal_files", Key1{"paths"}, [](CommandServices&, Paths paths) -> Result<void> {
    return commands::reveal_files(paths);
  }));
  rows.push_back(row("move_to_trash", Key1{"path"}, [](CommandServices& s, Text path) -> Result<void> {
    // A path that is not there is success as always, so an uninstall can be
    // repeated; anything there must lie in a root or the program's folders.
    if (!commands::path_exists(path)) return {};
    const auto bounds = TRY_CTX(commands::command_bounds(s.identifier), "Failed to move to trash: ");
    TRY(commands::check_trash_path(path, bounds));
    return commands::move_to_trash(path);
  }));
  rows.push_back(row("resolve_roots", [](CommandServices&) -> Result<commands::ResolveRootsResult> {
    return commands::resolve_roots();
  }));
  rows.push_back(row("managed_base_folder", [](CommandServices& s) -> Result<std::string> {
    return path_text(commands::managed_base_folder(s.identifier));
  }));
  rows.push_back(row("save_auth_token", Key1{"token"},
                     [](CommandServices&, commands::AuthTokenPayload token) -> Result<void> {
                       return commands::save_auth_token(token);
                     }));
  rows.push_back(row("load_auth_token", [](CommandServices&) -> Result<std::optional<commands::AuthTokenPayload>> {
    return commands::load_auth_token();
  }));
  rows.push_back(row("clear_auth_token", [](CommandServices&) -> Result<void> { return commands::clear_auth_token(); }));
  return rows;
}

}  // namespace ivra::app
