// WebKit's WebDriver drives the shell in builds made for the end-to-end
// tests: its first window is "main", later ones are new windows.

#include <fmt/format.h>

#include "config/identity.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  ShellState& state = *static_cast<ShellState*>(data);
  // The driver's first window is the main window; later ones are new windows.
  if (!state.automation_main_taken) {
    state.automation_main_taken = true;
    if (ShellWindow* main = state.find("main")) {
      gtk_widget_show_all(main->window);
      return main->view;
    }
  }
  config::WindowConfig config = config::main_window_config();
  config.label = fmt::format("automation-{}", ++state.automation_windows);
  config.visible = true;
  if (auto created = state.shell->create_window(config); !created) return nullptr;
  return state.find(config.label)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, std::string(config::kProductName).c_str());
  webkit_application_info_set_version(info, 0, 2, 8);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_automation_create_view), data);
}

}  // namespace

void connect_automation(ShellState& state) {
  webkit_web_context_set_automation_allowed(state.context, TRUE);
  g_signal_connect(state.context, "automation-started", G_CALLBACK(&on_automation_started), &state);
}

}  // namespace ivra::desktop
