// The shell's windows and its run loop: creating a window with its web view,
// the window operations of the application handle, events to pages, and the
// signals of GTK and WebKit that become window events.

#include "desktop/shell.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <malloc.h>

#include <cstdio>

#include "base/error.h"
#include "base/text.h"
#include "desktop/app_icon.h"
#include "desktop/shell_private.h"
#include "platform/url_opener.h"

namespace ivra::desktop {

void log_line(std::string_view line) { std::fprintf(stderr, "[shell] %s\n", escape_controls(line).c_str()); }

Error unknown_window(std::string_view label) { return failf(ErrorKind::NotFound, "window not found: {}", label); }

ShellWindow* ShellState::find(std::string_view label) {
  const auto it = windows.find(label);
  return it == windows.end() ? nullptr : it->second.get();
}

ShellWindow* ShellState::window_of_view(WebKitWebView* view) {
  for (auto& [label, window] : windows) {
    if (window->view == view) return window.get();
  }
  return nullptr;
}

void window_event(ShellWindow& window, WindowEventKind kind, bool* allow_close) {
  WindowEvent event{kind, allow_close};
  if (window.state->window_event_hook) window.state->window_event_hook(window.label, event);
}

void request_close(ShellWindow& window) {
  bool allow = true;
  window_event(window, WindowEventKind::CloseRequested, &allow);
  if (allow && window.window != nullptr) gtk_widget_destroy(window.window);
}

namespace {

gboolean run_posted(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void drop_posted(gpointer data) { delete static_cast<std::function<void()>*>(data); }

ShellWindow& as_window(gpointer data) { return *static_cast<ShellWindow*>(data); }

// The page's own background colour. The window and the web view paint it from
// their first frame, so a window never flashes the toolkit's light theme
// colour while the web process draws the page for the first time.
constexpr GdkRGBA kPageBackground{0.02, 0.024, 0.03, 1.0};
constexpr const char* kWindowStyleClass = "ivra-shell-window";

void paint_page_background(GtkWidget* window, bool see_through) {
  static GtkCssProvider* provider = [] {
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rules = fmt::format(
        "window.{0} {{ background-color: rgb({1}, {2}, {3}); }}\n"
        "window.{0}.see-through {{ background-color: transparent; }}\n",
        kWindowStyleClass, static_cast<int>(kPageBackground.red * 255 + 0.5),
        static_cast<int>(kPageBackground.green * 255 + 0.5), static_cast<int>(kPageBackground.blue * 255 + 0.5));
    gtk_css_provider_load_from_data(css, rules.c_str(), -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(css),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    return css;
  }();
  (void)provider;
  GtkStyleContext* style = gtk_widget_get_style_context(window);
  gtk_style_context_add_class(style, kWindowStyleClass);
  if (see_through) gtk_style_context_add_class(style, "see-through");
}

void evaluate_in(ShellWindow& window, const std::string& script) {
  webkit_web_view_evaluate_javascript(window.view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// ---- signals of a window and its view ----

void open_in_browser(const std::string& uri) {
  if (auto opened = platform::url_opener().open_detached(uri); !opened) {
    log_line(fmt::format("could not open {} in the browser: {}", uri, opened.error()));
  }
}

// Only here does WebKit tell the window's own page from a frame inside it:
// the player's origin, let through for frames, must not take the window.
gboolean decide_response(WebKitResponsePolicyDecision* decision) {
  const char* uri_text = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(decision));
  const std::string uri = uri_text != nullptr ? uri_text : "";
  const NavigationVerdict verdict =
      response_verdict(uri, webkit_response_policy_decision_is_main_frame_main_resource(decision) != FALSE);
  if (verdict == NavigationVerdict::Allow) return FALSE;  // WebKit's own handling
  if (verdict == NavigationVerdict::OpenInBrowser) open_in_browser(uri);
  else log_line(fmt::format("navigation to {} refused", uri));
  webkit_policy_decision_ignore(WEBKIT_POLICY_DECISION(decision));
  return TRUE;
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return decide_response(WEBKIT_RESPONSE_POLICY_DECISION(decision));
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri_text = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string uri = uri_text != nullptr ? uri_text : "";
  const NavigationVerdict verdict = navigation_verdict(uri, config::video_player_origin());
  if (verdict == NavigationVerdict::OpenInBrowser) {
    open_in_browser(uri);
  } else if (verdict == NavigationVerdict::Refuse) {
    log_line(fmt::format("navigation to {} refused", uri));
  }
  // A new window is never opened inside the application.
  if (verdict == NavigationVerdict::Allow && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

// A load of the window's own page that leaves our origin and fails before
// any answer (an address that cannot be reached) would put WebKit's error
// page in place of ours; the window keeps its page and the browser is asked.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError* error, gpointer) {
  const std::string uri = failing_uri != nullptr ? failing_uri : "";
  if (is_own_origin(uri)) return FALSE;
  // A refused answer was already handed to the browser.
  const bool refused = error != nullptr && error->domain == WEBKIT_POLICY_ERROR;
  if (!refused && response_verdict(uri, true) == NavigationVerdict::OpenInBrowser) open_in_browser(uri);
  return TRUE;
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  bool allow = true;
  window_event(as_window(data), WindowEventKind::CloseRequested, &allow);
  return allow ? FALSE : TRUE;  // FALSE lets GTK destroy the window
}

void on_destroy(GtkWidget*, gpointer data) {
  ShellWindow& window = as_window(data);
  ShellState& state = *window.state;
  const std::string label = window.label;
  window.window = nullptr;
  cancel_window_downloads(state, label);
  if (state.options.page_ended) state.options.page_ended(label);
  forget_file_drop(window);
  // The view and the content manager go with the window; drop our entry
  // once GTK is done with this signal.
  g_signal_handlers_disconnect_by_data(window.content, &window);
  g_signal_handlers_disconnect_by_data(window.view, &window);
  g_object_unref(window.content);
  state.windows.erase(label);
  if (state.options.automation && state.windows.empty() && !state.closing) state.shell->exit(0);
}

void on_view_close(WebKitWebView*, gpointer data) {
  ShellWindow& window = as_window(data);
  if (window.window != nullptr) gtk_widget_destroy(window.window);
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  ShellWindow& window = as_window(data);
  window.minimized = (event->new_window_state & GDK_WINDOW_STATE_ICONIFIED) != 0;
  window.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer data) {
  window_event(as_window(data), WindowEventKind::Resized);
  return FALSE;
}

// Ctrl+Q, the desktop's quit key, reaches the window before its page does. The
// letter is the one the layout types; a layout without Latin letters finds
// it in its first group, as the toolkit's own shortcuts do.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer data) {
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  if (modifiers != GDK_CONTROL_MASK) return FALSE;
  guint keyval = gdk_keyval_to_lower(event->keyval);
  if (keyval != GDK_KEY_q && gdk_keyval_to_unicode(keyval) > 0x7F) {
    GdkKeymap* keymap = gdk_keymap_get_for_display(gtk_widget_get_display(widget));
    guint latin = 0;
    if (gdk_keymap_translate_keyboard_state(keymap, event->hardware_keycode, static_cast<GdkModifierType>(0), 0,
                                            &latin, nullptr, nullptr, nullptr)) {
      keyval = gdk_keyval_to_lower(latin);
    }
  }
  if (keyval != GDK_KEY_q) return FALSE;
  window_event(as_window(data), WindowEventKind::QuitRequested);
  return TRUE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  as_window(data).focused = true;
  window_event(as_window(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  as_window(data).focused = false;
  window_event(as_window(data), WindowEventKind::Unfocused);
  return FALSE;
}

void on_scale_factor(GObject*, GParamSpec*, gpointer data) {
  window_event(as_window(data), WindowEventKind::ScaleFactorChanged);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  ShellWindow& window = as_window(data);
  if (event == WEBKIT_LOAD_STARTED) {
    cancel_window_downloads(*window.state, window.label);
    if (window.state->options.page_ended) window.state->options.page_ended(window.label);
  }
  window_event(window, WindowEventKind::PageLoaded);
}

// A page whose web process ended is loaded again rather than left blank, a
// few times in a row at most; then the window says why.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  ShellWindow& window = as_window(data);
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED               ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "out of memory"
                                                                         : "ended";
  if (window.crash_reloads.may_reload(CrashReloads::Clock::now())) {
    log_line(fmt::format("the page's web process {}; loading the page again", why));
    webkit_web_view_reload(view);
    return;
  }
  log_line(fmt::format("the page's web process {} again; the window stops reloading it", why));
  const std::string page = window.page_uri.empty() ? std::string(kOrigin) + "/" : window.page_uri;
  webkit_web_view_load_html(view, crash_page_html(why, page).c_str(), nullptr);
}

GdkMonitor* monitor_of(GtkWidget* window) {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkMonitor* monitor = gdk_window != nullptr ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  return monitor;
}

}  // namespace

// ---- the shell ----

Shell::Shell(ShellOptions options) : state_(std::make_unique<ShellState>()) {
  state_->shell = this;
  state_->options = std::move(options);
  state_->secret = make_run_secret();
  state_->main_thread = std::this_thread::get_id();
}

Shell::~Shell() {
  // The updater's work may still talk to the shell: end it first.
  state_->updater.stop();
  state_->downloads.stop();
  state_->closing = true;
  // Destroying a window removes it from the table: keep the records alive
  // until every window is gone.
  auto windows = std::move(state_->windows);
  state_->windows.clear();
  for (auto& [label, window] : windows) {
    if (window->window != nullptr) gtk_widget_destroy(window->window);
  }
  if (state_->context != nullptr) g_object_unref(state_->context);
}

Result<std::unique_ptr<Shell>> Shell::create(ShellOptions options) {
  if (options.assets == nullptr) return fail("the shell needs an asset table");
  name_program_for_desktop();
  // The page's larger assets (its fonts, its scripts) are served as one
  // buffer each. With glibc's sliding threshold every buffer after the first
  // comes from the heap, which keeps the freed room for the whole run; a
  // fixed threshold hands such buffers back to the system once served.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  if (!gtk_init_check(nullptr, nullptr)) return fail("could not open a display for the desktop shell");
  use_app_icon_for_windows();
  curl_global_init(CURL_GLOBAL_DEFAULT);  // before any thread downloads
  std::unique_ptr<Shell> shell(new Shell(std::move(options)));
  ShellState& state = *shell->state_;
  state.compositing = process_compositing();

  const std::string data_dir = state.options.website_data_dir.string();
  const std::string cache_dir = state.options.website_cache_dir.string();
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  state.context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  webkit_web_context_register_uri_scheme(state.context, std::string(kScheme).c_str(), &on_scheme_request, &state,
                                         nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(state.context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kScheme).c_str());

  if (state.options.automation) connect_automation(state);
  return shell;
}

void Shell::set_command_dispatcher(CommandDispatcher* commands) { state_->commands = commands; }

void Shell::set_window_event_hook(std::function<void(std::string_view label, WindowEvent&)> hook) {
  state_->window_event_hook = std::move(hook);
}

void Shell::set_run_event_hook(std::function<void(RunEvent)> hook) { state_->run_event_hook = std::move(hook); }

bool Shell::relaunch_requested() const { return state_->relaunch; }

Result<void> Shell::create_window(const config::WindowConfig& config) {
  if (state_->windows.contains(config.label)) {
    return failf("a window with the label {} already exists", config.label);
  }
  if (config.label.empty()) return fail("a window needs a label");
  auto window = std::make_unique<ShellWindow>();
  window->state = state_.get();
  window->label = config.label;
  window->look = look::standard_window_model({static_cast<double>(config.width), static_cast<double>(config.height)});

  GtkWidget* gtk_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  window->window = gtk_window;
  gtk_window_set_title(GTK_WINDOW(gtk_window), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(gtk_window), config.width, config.height);
  GdkGeometry hints{};
  hints.min_width = config.min_width;
  hints.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(gtk_window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(gtk_window), config.resizable);
  gtk_window_set_decorated(GTK_WINDOW(gtk_window), config.decorations);
  gtk_window_set_position(GTK_WINDOW(gtk_window), GTK_WIN_POS_CENTER);

  // See-through only where a compositor draws it; elsewhere a dark base.
  bool see_through = false;
  if (config.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(gtk_window);
    GdkVisual* visual = gdk_screen_get_rgba_visual(screen);
    if (visual != nullptr && gdk_screen_is_composited(screen)) {
      gtk_widget_set_visual(gtk_window, visual);
      gtk_widget_set_app_paintable(gtk_window, TRUE);
      see_through = true;
    }
  }
  paint_page_background(gtk_window, see_through);

  window->content = webkit_user_content_manager_new();
  connect_script_messages(*window);
  const std::string source = bridge_script(state_->secret, config.label, state_->compositing.on);
  WebKitUserScript* script = webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, script);
  webkit_user_script_unref(script);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", state_->context,
                                              "user-content-manager", window->content, "is-controlled-by-automation",
                                              state_->options.automation ? TRUE : FALSE, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
#ifdef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, FALSE);
#else
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  webkit_settings_set_javascript_can_access_clipboard(settings, TRUE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  apply_compositing(settings, state_->compositing);
  GdkRGBA background = kPageBackground;
  if (see_through) background.alpha = 0.0;
  webkit_web_view_set_background_color(window->view, &background);
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));

  ShellWindow* raw = window.get();
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(&on_decide_policy), raw);
  g_signal_connect(window->view, "close", G_CALLBACK(&on_view_close), raw);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&on_load_changed), raw);
  g_signal_connect(window->view, "load-failed", G_CALLBACK(&on_load_failed), raw);
  g_signal_connect(window->view, "script-dialog", G_CALLBACK(&on_script_dialog), raw);
  g_signal_connect(window->view, "web-process-terminated", G_CALLBACK(&on_web_process_terminated), raw);
  if (config.accepts_dropped_files) connect_file_drop(*window);
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(&on_delete), raw);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(&on_destroy), raw);
  g_signal_connect(gtk_window, "window-state-event", G_CALLBACK(&on_window_state), raw);
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(&on_configure), raw);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(&on_focus_in), raw);
  g_signal_connect(gtk_window, "key-press-event", G_CALLBACK(&on_key_press), raw);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(&on_focus_out), raw);
  g_signal_connect(gtk_window, "notify::scale-factor", G_CALLBACK(&on_scale_factor), raw);

  gtk_widget_show(GTK_WIDGET(window->view));
  const std::string uri = std::string(kOrigin) + "/" + (config.url.starts_with('/') ? config.url.substr(1) : config.url);
  window->page_uri = uri;
  webkit_web_view_load_uri(window->view, uri.c_str());
  state_->windows.emplace(config.label, std::move(window));
  if (config.visible) gtk_widget_show_all(gtk_window);
  return {};
}

int Shell::run() {
  if (state_->exit_requested) return state_->exit_code;
  state_->running = true;
  gtk_main();
  state_->running = false;
  if (state_->run_event_hook) state_->run_event_hook(RunEvent::Exit);
  return state_->exit_code;
}

void Shell::exit(int code) {
  state_->exit_code = code;
  state_->exit_requested = true;
  run_on_main_thread([this] {
    if (state_->running) gtk_main_quit();
  });
}

void Shell::relaunch() {
  state_->relaunch = true;
  exit(0);
}

void Shell::run_on_main_thread(std::function<void()> work) {
  g_idle_add_full(G_PRIORITY_DEFAULT, &run_posted, new std::function<void()>(std::move(work)), &drop_posted);
}

Result<void> send_event(ShellState& state, std::optional<std::string_view> target, std::string_view event,
                        const OrderedJson& payload, std::optional<std::string_view> sender) {
  const std::string script = event_script(event, payload, sender);
  if (!target) {
    auto deliver = [&state, script] {
      for (auto& [label, window] : state.windows) evaluate_in(*window, script);
    };
    if (state.on_main_thread()) {
      deliver();
    } else {
      state.shell->run_on_main_thread(std::move(deliver));
    }
    return {};
  }
  if (!state.on_main_thread()) {
    state.shell->run_on_main_thread([&state, label = std::string(*target), script] {
      if (ShellWindow* window = state.find(label)) evaluate_in(*window, script);
    });
    return {};
  }
  ShellWindow* window = state.find(*target);
  if (window == nullptr) return unknown_window(*target);
  evaluate_in(*window, script);
  return {};
}

Result<void> Shell::emit(std::string_view event, const OrderedJson& payload) {
  return send_event(*state_, std::nullopt, event, payload, std::nullopt);
}

Result<void> Shell::emit_to(std::string_view label, std::string_view event, const OrderedJson& payload) {
  return send_event(*state_, label, event, payload, std::nullopt);
}

std::vector<std::string> Shell::window_labels() const {
  std::vector<std::string> labels;
  for (const auto& [label, window] : state_->windows) labels.push_back(label);
  return labels;
}

#define IVRA_FIND_WINDOW(label)                      \
  ShellWindow* found_ = state_->find(label);         \
  if (found_ == nullptr) return unknown_window(label); \
  ShellWindow& w = *found_

Result<void> Shell::show_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  gtk_widget_show_all(w.window);
  return {};
}

Result<void> Shell::hide_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  gtk_widget_hide(w.window);
  return {};
}

Result<void> Shell::focus_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  gtk_window_present(GTK_WINDOW(w.window));
  return {};
}

Result<void> Shell::minimize_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  gtk_window_iconify(GTK_WINDOW(w.window));
  return {};
}

Result<void> Shell::unminimize_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  gtk_window_deiconify(GTK_WINDOW(w.window));
  return {};
}

Result<bool> Shell::is_window_visible(std::string_view label) const {
  IVRA_FIND_WINDOW(label);
  return static_cast<bool>(gtk_widget_get_visible(w.window));
}

Result<bool> Shell::is_window_minimized(std::string_view label) const {
  IVRA_FIND_WINDOW(label);
  return w.minimized;
}

Result<void> Shell::set_window_size(std::string_view label, int width, int height) {
  IVRA_FIND_WINDOW(label);
  if (width <= 0 || height <= 0) return failf("invalid window size {} x {}", width, height);
  gtk_window_resize(GTK_WINDOW(w.window), width, height);
  return {};
}

Result<void> Shell::center_window(std::string_view label) {
  IVRA_FIND_WINDOW(label);
  GdkMonitor* monitor = monitor_of(w.window);
  if (monitor == nullptr) return fail("no monitor to centre the window on");
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
  gtk_window_move(GTK_WINDOW(w.window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
  return {};
}

Result<MonitorInfo> Shell::window_monitor(std::string_view label) const {
  IVRA_FIND_WINDOW(label);
  GdkMonitor* monitor = monitor_of(w.window);
  if (monitor == nullptr) return fail("the window is on no monitor");
  GdkRectangle area;
  gdk_monitor_get_geometry(monitor, &area);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return MonitorInfo{area.width * scale, area.height * scale, static_cast<double>(scale)};
}

#undef IVRA_FIND_WINDOW

void Shell::evaluate_script(std::string_view label, const std::string& script,
                            std::function<void(Result<std::string>)> done) {
  ShellWindow* window = state_->find(label);
  if (window == nullptr) return done(unknown_window(label));
  auto* pending = new std::function<void(Result<std::string>)>(std::move(done));
  const std::string body = "return (async () => JSON.stringify(await (async () => {" + script + "})()))();";
  webkit_web_view_call_async_javascript_function(
      window->view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reply = static_cast<std::function<void(Result<std::string>)>*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value == nullptr) {
          (*reply)(fail(error != nullptr ? error->message : "the script failed"));
          if (error != nullptr) g_error_free(error);
        } else {
          char* text = jsc_value_to_string(value);
          (*reply)(std::string(text != nullptr ? text : "null"));
          g_free(text);
          g_object_unref(value);
        }
        delete reply;
      },
      pending);
}

look::NativeWindow* Shell::native_window(std::string_view label) {
  ShellWindow* window = state_->find(label);
  return window == nullptr ? nullptr : window->look.get();
}

}  // namespace ivra::desktop
