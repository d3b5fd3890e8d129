// The call path from a window's page: a command or a facility asked by a page
// is checked against the address the window's view really shows, so a page
// of another origin in a window of the application gets nothing.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

// Loads a page into the view as if it came from base, and waits until the
// view shows it.
bool show_page_from(WebKitWebView* view, const char* base) {
  bool finished = false;
  auto on_load = +[](WebKitWebView*, WebKitLoadEvent event, gpointer done) {
    if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(done) = true;
  };
  const gulong handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_load), &finished);
  webkit_web_view_load_html(view, "<!doctype html><p>page</p>", base);
  const gint64 deadline = g_get_monotonic_time() + 20 * G_USEC_PER_SEC;
  while (!finished && g_get_monotonic_time() < deadline) g_main_context_iteration(nullptr, TRUE);
  g_signal_handler_disconnect(view, handler);
  return finished;
}

TEST(CallPath, APageOfAnotherOriginIsRefusedByTheAddressItsViewShows) {
  if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "needs a display";
  struct Case {
    const char* page;
    const char* label;
    CallKind kind;
    const char* name;
    std::string answer;
    Json args = Json::object();
  };
  // Past the origin check, a command goes to the dispatcher, of which this
  // shell has none ("not found"), and a facility to its serving function.
  const Case cases[] = {
      {"https://other.example/index.html", "main", CallKind::Invoke, "read_manifest",
       "Command read_manifest is not allowed on window main"},
      {"https://other.example/index.html", "ivra-popout-plugin-detail", CallKind::Invoke, "write_manifest",
       "Command write_manifest is not allowed on window ivra-popout-plugin-detail"},
      {"http://127.0.0.1:9/", "main", CallKind::Invoke, "get_platform", "Command get_platform is not allowed on window main"},
      {"ivra://localhost.other.example/index.html", "main", CallKind::Invoke, "get_platform",
       "Command get_platform is not allowed on window main"},
      {"https://other.example/index.html", "main", CallKind::Facility, "app:version", "app:version not allowed on window main"},
      {"ivra://localhost/index.html", "main", CallKind::Invoke, "read_manifest", "Command read_manifest not found"},
      {"ivra://localhost/index.html?window=article", "ivra-popout-article", CallKind::Invoke, "write_manifest",
       "Command write_manifest is not allowed on window ivra-popout-article"},
      {"ivra://localhost/index.html", "main", CallKind::Facility, "app:name", ""},
      // The article window acts on its own window only, and sends none of
      // the program's own events.
      {"ivra://localhost/index.html?window=article", "ivra-popout-article", CallKind::Facility, "window:hide",
       "window:hide not allowed on window ivra-popout-article", {{"label", "main"}}},
      {"ivra://localhost/index.html?window=article", "ivra-popout-article", CallKind::Facility, "event:emit-to",
       "the event global-hotkey is sent only by the program, not by window ivra-popout-article",
       {{"target", "main"}, {"event", "global-hotkey"}, {"payload", "Ctrl+1"}}},
      {"ivra://localhost/index.html?window=article", "ivra-popout-article", CallKind::Facility, "event:emit",
       "the event groups-changed is sent only by the program, not by window ivra-popout-article",
       {{"event", "groups-changed"}, {"payload", {{"id", "1"}, {"enabled", false}}}}},
      {"ivra://localhost/index.html?window=article", "ivra-popout-article", CallKind::Facility,
       "webview:create-webview-window", "webview:create-webview-window not allowed on window ivra-popout-article",
       {{"label", "ivra-popout-plugin-detail"}, {"url", "index.html?window=plugin-detail"}}},
      {"ivra://localhost/index.html", "main", CallKind::Facility, "window:hide", "window not found: ivra-popout-article",
       {{"label", "ivra-popout-article"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.page + " " + c.name);
    ShellState state;
    state.main_thread = std::this_thread::get_id();
    WebKitWebView* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    g_object_ref_sink(view);
    ASSERT_TRUE(show_page_from(view, c.page));
    ASSERT_STREQ(webkit_web_view_get_uri(view), c.page);
    ShellWindow window;
    window.state = &state;
    window.label = c.label;
    window.view = view;
    std::optional<Result<OrderedJson>> answer;
    serve_call(window, BridgeCall{.kind = c.kind, .name = c.name, .args = c.args}, [&](Result<OrderedJson> result) { answer = result; });
    ASSERT_TRUE(answer.has_value());
    if (c.answer.empty()) {
      EXPECT_TRUE(answer->has_value()) << answer->error();
    } else {
      ASSERT_FALSE(answer->has_value());
      EXPECT_EQ(answer->error(), c.answer);
    }
    g_object_unref(view);
  }
}

}  // namespace
}  // namespace ivra::desktop
