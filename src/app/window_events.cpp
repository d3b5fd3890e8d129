// The windows' native look, what window events and page loads do, and hiding
// and restoring all of the application's windows together.

#include <algorithm>

#include "app/app_shell.h"

namespace ivra::app {
namespace {

bool is_app_window(std::string_view label) { return label == kMainLabel || is_popout_label(label); }

}  // namespace

bool window_exists(const desktop::AppHandle& app, std::string_view label) {
  const auto labels = app.window_labels();
  return std::find(labels.begin(), labels.end(), label) != labels.end();
}

bool is_popout_label(std::string_view label) { return label.size() >= kPopoutPrefix.size() && label.starts_with(kPopoutPrefix); }

void apply_window_look(AppShell& shell, std::string_view label) {
  desktop::look::NativeWindow* window = shell.native_window ? shell.native_window(label) : nullptr;
  if (window == nullptr) return;
  desktop::look::apply_ivra_window_corner_radius(*window);
  if (label == kMainLabel) desktop::look::restore_main_traffic_light_position(*window);
}

void handle_window_event(AppShell& shell, std::string_view label, desktop::WindowEvent& event) {
  using Kind = desktop::WindowEventKind;
  switch (event.kind) {
    case Kind::Resized:
    case Kind::ScaleFactorChanged:
    case Kind::Focused:
      apply_window_look(shell, label);
      return;
    case Kind::CloseRequested:
      // Popouts really close; every other window (that is, "main") hides,
      // unless no tray shows the item that brings it back: then it quits.
      if (is_popout_label(label)) return;
      if (event.allow_close != nullptr) *event.allow_close = false;
      if (shell.app == nullptr) {
        TOGGLE_MENU.set_text(kShowManager);
        return;
      }
      // The bus may be slow to answer; the window stays until it has.
      query_tray_shown([app = shell.app, label = std::string(label)](bool shown) {
        if (!shown) {
          quit_app(*app);
          return;
        }
        (void)app->hide_window(label);
        TOGGLE_MENU.set_text(kShowManager);
      });
      return;
    case Kind::QuitRequested:
      if (shell.app != nullptr) quit_app(*shell.app);
      return;
    case Kind::PageLoaded:
      handle_page_load(shell, label);
      return;
    case Kind::Unfocused:
      return;
  }
}

void handle_page_load(AppShell& shell, std::string_view label) { apply_window_look(shell, label); }

void hide_all_windows(desktop::AppHandle& app) {
  for (const std::string& label : app.window_labels()) {
    if (is_app_window(label)) (void)app.minimize_window(label);
  }
  TOGGLE_MENU.set_text(kShowManager);
}

void restore_all_windows(desktop::AppHandle& app) {
  for (const std::string& label : app.window_labels()) {
    if (!is_app_window(label)) continue;
    const auto minimized = app.is_window_minimized(label);
    if (minimized && *minimized) {
      (void)app.unminimize_window(label);
      continue;
    }
    const auto visible = app.is_window_visible(label);
    if (visible && !*visible) (void)app.show_window(label);
  }
  if (window_exists(app, kMainLabel)) (void)app.focus_window(kMainLabel);
  desktop::look::set_activation_policy(desktop::look::ActivationPolicy::Regular);
  TOGGLE_MENU.set_text(kHideManager);
}

}  // namespace ivra::app
