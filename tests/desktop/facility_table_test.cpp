#include "desktop/facility_table.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "config/app_context.h"

namespace ivra::desktop {
namespace {

std::vector<std::string_view> configured_operations() {
  const auto granted = config::granted_operations();
  std::vector<std::string_view> all(granted.begin(), granted.end());
  all.push_back(config::kStartDragOperation);
  return all;
}

// The configured permission table grants nothing the shell does not know:
// each operation is either served or listed as not available.
TEST(FacilityTable, ListsEveryOperationThePermissionTableGrants) {
  for (std::string_view operation : configured_operations()) {
    EXPECT_NE(find_facility(operation), nullptr) << operation << " is granted but not in the facility table";
  }
}

TEST(FacilityTable, ServesNothingThePermissionTableDoesNotGrant) {
  std::set<std::string_view> seen;
  for (const FacilityRow& row : facility_table()) {
    EXPECT_TRUE(seen.insert(row.operation).second) << row.operation << " is listed twice";
    bool granted_somewhere = false;
    for (std::string_view label : config::permitted_labels()) {
      granted_somewhere = granted_somewhere || config::permission_granted(label, true, row.operation);
    }
    EXPECT_TRUE(granted_somewhere) << row.operation << " is in the facility table but granted to no window";
  }
  EXPECT_EQ(seen.size(), configured_operations().size());
}

// What a window may call follows the configured table exactly, whatever the
// window and wherever its page comes from.
TEST(FacilityTable, PermissionsMatchTheConfiguredTable) {
  std::vector<std::string_view> labels(config::permitted_labels().begin(), config::permitted_labels().end());
  labels.insert(labels.end(), {"ivra-popout", "ivra-popout-other", "automation-1", ""});
  for (const FacilityRow& row : facility_table()) {
    for (std::string_view label : labels) {
      for (bool local : {true, false}) {
        EXPECT_EQ(facility_permitted(row, label, local), config::permission_granted(label, local, row.operation))
            << row.operation << " for " << label << (local ? " (local page)" : " (remote page)");
      }
    }
  }
  const FacilityRow* drag = find_facility(config::kStartDragOperation);
  ASSERT_NE(drag, nullptr);
  EXPECT_EQ(drag->access, FacilityAccess::MainOnly);
  EXPECT_TRUE(facility_permitted(*drag, "main", true));
  EXPECT_FALSE(facility_permitted(*drag, "ivra-popout-article", true));
}

TEST(FacilityTable, TheFacilitiesThePageUsesAreServed) {
  const std::set<std::string_view> served_by_the_page = {
      "app:version",    "app:name",        "app:identifier",  "event:emit",      "event:emit-to",
      "event:listen",   "event:unlisten",  "dialog:save",     "dialog:message",  "updater:check",
      "updater:download-and-install",      "process:exit",    "process:restart", "shell:open",
      "drag:start-drag", "webview:create-webview-window",     "window:get-all-windows",
      "window:show",    "window:hide",     "window:set-focus", "window:close",   "window:set-size",
  };
  for (std::string_view operation : served_by_the_page) {
    const FacilityRow* row = find_facility(operation);
    ASSERT_NE(row, nullptr) << operation;
    EXPECT_NE(row->serve, nullptr) << operation << " must be served";
  }
  for (std::string_view operation : {"fs:read-file", "menu:append", "tray:new", "updater:install", "dialog:open"}) {
    const FacilityRow* row = find_facility(operation);
    ASSERT_NE(row, nullptr) << operation;
    EXPECT_EQ(row->serve, nullptr) << operation << " is knowingly not available";
  }
  EXPECT_EQ(find_facility("window:no-such-thing"), nullptr);
  EXPECT_EQ(facility_not_available_message("fs:read-file"), "fs:read-file is not available in this shell");
}

// The article and archive windows act on their own window only; the other
// windows of the application may show, focus and close each other.
TEST(FacilityTable, AWindowActsOnOtherWindowsOnlyWhenItMay) {
  struct Case {
    std::string_view caller;
    std::string_view operation;
    Json args;
    bool permitted;
  };
  const Json no_label = Json::object();
  const Case cases[] = {
      {"ivra-popout-article", "window:close", {{"label", "ivra-popout-article"}}, true},
      {"ivra-popout-article", "window:close", no_label, true},
      {"ivra-popout-article", "window:set-title", {{"label", "ivra-popout-article"}, {"title", "x"}}, true},
      {"ivra-popout-article", "window:start-dragging", no_label, true},
      {"ivra-popout-article", "window:get-all-windows", no_label, true},
      {"ivra-popout-article", "window:close", {{"label", "main"}}, false},
      {"ivra-popout-article", "window:hide", {{"label", "main"}}, false},
      {"ivra-popout-article", "window:destroy", {{"label", "ivra-popout-plugin-detail"}}, false},
      {"ivra-popout-archive", "window:show", {{"label", "ivra-popout-admin"}}, false},
      {"ivra-popout-archive", "window:set-focus", {{"label", "main"}}, false},
      {"ivra-popout-archive", "webview:internal-toggle-devtools", {{"label", "main"}}, false},
      {"ivra-popout-article", "webview:create-webview-window", {{"label", "ivra-popout-plugin-detail"}}, false},
      {"ivra-popout-article", "process:exit", no_label, false},
      {"ivra-popout-article", "updater:download-and-install", no_label, false},
      {"main", "window:show", {{"label", "ivra-popout-article"}}, true},
      {"main", "window:close", {{"label", "ivra-popout-admin"}}, true},
      {"ivra-popout-admin", "window:set-focus", {{"label", "ivra-popout-article"}}, true},
      {"ivra-popout-plugin-detail", "window:close", no_label, true},
  };
  for (const Case& c : cases) {
    const FacilityRow* row = find_facility(c.operation);
    ASSERT_NE(row, nullptr) << c.operation;
    EXPECT_EQ(facility_call_permitted(*row, c.caller, true, c.args), c.permitted)
        << c.caller << " " << c.operation << " " << c.args.dump();
    EXPECT_FALSE(facility_call_permitted(*row, c.caller, false, c.args)) << "a remote page gets nothing";
  }
}

TEST(FacilityTable, OnlyTheProgramSendsItsOwnEvents) {
  for (std::string_view event : {"global-hotkey", "hotkey-muted", "hotkey-enabled-changed", "groups-changed",
                                 "ivra://drag-drop", "ivra://drag-enter", "ivra://download-progress",
                                 "ivra://update-progress", "ivra://anything"}) {
    EXPECT_TRUE(is_shell_event(event)) << event;
  }
  for (std::string_view event : {"sync:auth-changed", "sync:install-changed", "sync:open-market", "article:open",
                                 "plugin-detail:open", "global-hotkey-x", ""}) {
    EXPECT_FALSE(is_shell_event(event)) << event;
  }
  EXPECT_EQ(shell_event_refused_message("global-hotkey", "ivra-popout-article"),
            "the event global-hotkey is sent only by the program, not by window ivra-popout-article");
}

}  // namespace
}  // namespace ivra::desktop
