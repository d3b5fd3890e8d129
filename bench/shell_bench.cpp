// Benchmarks of the desktop shell in the real engine, each beside a minimal
// GTK + WebKitGTK program built here that loads the same page and answers the
// same calls in the same run:
//   - invoke round trip of 1,000 small sequential calls, p50 and p99 of the
//     per-call times. The page's clock has millisecond steps, so each call's
//     time is taken in the program instead: the time from one call's arrival
//     at the message handler to the next one's, which is one whole round trip
//     (the answer back to the page and the page's next call);
//   - 16 MiB of bytes from the page in 1 MiB chunks as raw request bodies,
//     against a naive JSON array of numbers;
//   - process start to the page loaded, and the settled proportional memory
//     of all the program's processes.
// A failed script, a child that ends badly or figures that do not add up end
// the benchmark with an error and no figures.
// Run it on a display (xvfb-run -a -s "-screen 0 1920x1080x24"
// bench/bench_shell).

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.h"
#include "config/app_context.h"
#include "config/asset_table.h"
#include "config/assets.h"
#include "desktop/compositing.h"
#include "desktop/shell.h"

namespace {

using namespace ivra;

constexpr int kWarmUpCalls = 50;
constexpr int kTimedCalls = 1000;

// The benchmark's own calls carry this argument, so that the program can tell
// them from calls the page makes by itself.
constexpr const char* kBenchTag = "\"ivra_bench\":1";

// One call more than are timed: the last timed call ends where the next one
// arrives. The page's own mean per call is returned as a cross-check.
constexpr const char* kLatencyScript = R"JS(
  for (let i = 0; i < 50; i++) await CALL('get_platform', { ivra_bench: 1 });
  const start = performance.now();
  for (let i = 0; i < 1001; i++) await CALL('get_platform', { ivra_bench: 1 });
  return (performance.now() - start) / 1001;
)JS";

constexpr const char* kBytesScript = R"JS(
  const chunk = new Uint8Array(1 << 20);
  for (let i = 0; i < chunk.length; i++) chunk[i] = i & 255;
  const start = performance.now();
  for (let i = 0; i < 16; i++) await CALL('get_platform', { chunk });
  const framed = performance.now() - start;
  const naiveStart = performance.now();
  await CALL('get_platform', { chunk: Array.from(chunk) });
  const naive = performance.now() - naiveStart;
  return [framed, naive];
)JS";

std::string with_call(std::string script, std::string_view call) {
  for (size_t at = script.find("CALL"); at != std::string::npos; at = script.find("CALL", at)) {
    script.replace(at, 4, call);
  }
  return script;
}

void pump_until(const bool& done) {
  while (!done) g_main_context_iteration(nullptr, TRUE);
}

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "shell benchmark failed, no figures: %s\n", message.c_str());
  std::exit(1);
}

double percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  return values[static_cast<size_t>(p * (values.size() - 1))];
}

// Arrival times of the benchmark's calls at the message handler, taken by an
// emission hook, which runs before any handler of the signal in either
// program.
using Clock = std::chrono::steady_clock;
std::vector<Clock::time_point> arrivals;
bool recording = false;

gboolean on_message_emission(GSignalInvocationHint*, guint count, const GValue* params, gpointer) {
  if (!recording || count < 2) return TRUE;
  const auto now = Clock::now();
  auto* value = static_cast<JSCValue*>(g_value_get_object(&params[1]));
  if (value != nullptr && jsc_value_is_string(value)) {
    char* text = jsc_value_to_string(value);
    if (text != nullptr && std::strstr(text, kBenchTag) != nullptr) arrivals.push_back(now);
    g_free(text);
  }
  return TRUE;
}

void watch_call_arrivals() {
  g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_USER_CONTENT_MANAGER));
  const guint id = g_signal_lookup("script-message-with-reply-received", WEBKIT_TYPE_USER_CONTENT_MANAGER);
  if (id == 0) die("the engine has no script-message-with-reply-received signal");
  GSignalQuery query;
  g_signal_query(id, &query);
  if ((query.signal_flags & G_SIGNAL_NO_HOOKS) != 0) die("the message signal takes no emission hooks");
  g_signal_add_emission_hook(id, 0, &on_message_emission, nullptr, nullptr);
}

// Runs the latency script through the program's own evaluation and turns the
// arrivals into per-call times in milliseconds.
template <typename Evaluate>
std::vector<double> per_call_times(Evaluate&& evaluate, const std::string& script, double& page_mean_ms) {
  arrivals.clear();
  recording = true;
  const std::string answer = evaluate(script);
  recording = false;
  page_mean_ms = Json::parse(answer).get<double>();
  const size_t expected = kWarmUpCalls + kTimedCalls + 1;
  if (arrivals.size() != expected) {
    die(fmt::format("{} calls arrived where {} were made", arrivals.size(), expected));
  }
  std::vector<double> times;
  for (size_t i = kWarmUpCalls; i + 1 < arrivals.size(); ++i) {
    times.push_back(std::chrono::duration<double, std::milli>(arrivals[i + 1] - arrivals[i]).count());
  }
  return times;
}

// The child tells the parent its page has loaded, then waits until the
// parent has measured its memory.
void report_loaded_and_wait() {
  std::printf("loaded\n");
  std::fflush(stdout);
  char line[16];
  if (std::fgets(line, sizeof line, stdin) == nullptr) std::exit(1);
}

struct Figures {
  double p50 = 0, p99 = 0, page_mean = 0, framed_ms = 0, naive_ms = 0;
};

Figures read_figures(const std::vector<double>& times, double page_mean, const std::string& bytes) {
  Figures out;
  out.p50 = percentile(times, 0.5);
  out.p99 = percentile(times, 0.99);
  out.page_mean = page_mean;
  const Json pair = Json::parse(bytes);
  out.framed_ms = pair.at(0).get<double>();
  out.naive_ms = pair.at(1).get<double>();
  if (!(out.p50 > 0 && out.framed_ms > 0 && out.naive_ms > 0)) die("a figure came out as zero: " + bytes);
  return out;
}

// ---- the shell ----

// The one command the measurements call, answered as the program does.
class PlatformOnly final : public desktop::CommandDispatcher {
 public:
  bool dispatch(std::string_view name, const Json&, const desktop::ByteArgs&, desktop::CommandAnswer answer) override {
    if (name != "get_platform") return false;
    answer(OrderedJson("macos"));
    return true;
  }
};

Figures run_shell(const std::filesystem::path& data) {
  static PlatformOnly commands;
  auto shell = desktop::Shell::create({.assets = &config::embedded_assets(),
                                       .website_data_dir = data / "shell",
                                       .website_cache_dir = data / "shell-cache"});
  if (!shell) {
    std::fprintf(stderr, "%s\n", shell.error().message.c_str());
    std::exit(1);
  }
  (*shell)->set_command_dispatcher(&commands);
  auto window = config::main_window_config();
  window.visible = true;
  (void)(*shell)->create_window(window);
  // Wait for the page's bridge.
  bool ready = false;
  while (!ready) {
    bool answered = false;
    (*shell)->evaluate_script("main", "return document.readyState === 'complete' && !!window.__IVRA__;",
                              [&](Result<std::string> r) {
                                ready = r && *r == "true";
                                answered = true;
                              });
    pump_until(answered);
    if (!ready) g_usleep(10000);
  }
  report_loaded_and_wait();
  const auto evaluate = [&](const std::string& script) {
    std::string out;
    bool done = false;
    (*shell)->evaluate_script("main", script, [&](Result<std::string> r) {
      if (!r) die("the shell's script failed: " + r.error().message);
      out = *r;
      done = true;
    });
    pump_until(done);
    return out;
  };
  double page_mean = 0;
  const auto times = per_call_times(evaluate, with_call(kLatencyScript, "window.__IVRA__.invoke"), page_mean);
  const std::string bytes = evaluate(with_call(kBytesScript, "window.__IVRA__.invoke"));
  return read_figures(times, page_mean, bytes);
}

// ---- the minimal program: one scheme, one message handler, nothing else ----

void minimal_scheme(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  std::string body;
  std::string type = "application/json";
  if (method != nullptr && std::string_view(method) == "POST") {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(request);
    char buffer[256 * 1024];
    std::string received;
    gssize got;
    while (in != nullptr && (got = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr)) > 0) {
      received.append(buffer, static_cast<size_t>(got));
    }
    if (in != nullptr) g_object_unref(in);
    body = R"({"ok":true,"value":"macos"})";
  } else {
    auto asset = config::load_asset(config::embedded_assets(), path != nullptr ? path : "/");
    body = asset ? asset->bytes : "";
    type = asset ? asset->mime_type : "text/plain";
  }
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

gboolean minimal_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) {
  char* text = jsc_value_to_string(value);
  const Json call = Json::parse(text);  // as much work as the shell's parse
  g_free(text);
  (void)call;
  JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "\"macos\"");
  webkit_script_message_reply_return_value(reply, answer);
  g_object_unref(answer);
  return TRUE;
}

constexpr const char* kMinimalCall = R"JS(((name, args) => {
  const bytes = args && args.chunk instanceof Uint8Array ? args.chunk : null;
  if (bytes) return fetch('ivra://localhost/__call', { method: 'POST', body: bytes }).then((r) => r.json()).then((a) => a.value);
  return window.webkit.messageHandlers.ivra.postMessage(JSON.stringify({ name, args })).then(JSON.parse);
}))JS";

Figures run_minimal(const std::filesystem::path& folder) {
  const std::string dir = (folder / "minimal").string(), cache = (folder / "minimal-cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_register_uri_scheme(context, "ivra", &minimal_scheme, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "ivra");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "ivra");
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "ivra", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::ivra", G_CALLBACK(&minimal_message), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1219, 950);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(view, "ivra://localhost/index.html");

  auto evaluate = [&](const std::string& script) {
    std::string out;
    bool done = false;
    struct State {
      std::string* out;
      bool* done;
    } state{&out, &done};
    const std::string body = "return (async () => JSON.stringify(await (async () => {" + script + "})()))();";
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
          auto* s = static_cast<State*>(data);
          GError* error = nullptr;
          JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
          if (error != nullptr) die(std::string("the minimal program's script failed: ") + error->message);
          if (value != nullptr) {
            char* text = jsc_value_to_string(value);
            *s->out = text;
            g_free(text);
            g_object_unref(value);
          }
          *s->done = true;
        },
        &state);
    pump_until(done);
    return out;
  };
  while (evaluate("return location.protocol === 'ivra:' && document.readyState === 'complete';") != "true") {
    g_usleep(10000);
  }
  report_loaded_and_wait();
  double page_mean = 0;
  const auto times = per_call_times(evaluate, with_call(kLatencyScript, kMinimalCall), page_mean);
  const std::string bytes = evaluate(with_call(kBytesScript, kMinimalCall));
  gtk_widget_destroy(window);
  g_object_unref(content);
  g_object_unref(context);
  g_object_unref(manager);
  return read_figures(times, page_mean, bytes);
}

// ---- the minimal program on an empty page, driven by WebKit's WebDriver ----

// One tab and the surface it shows: as little as a page can be and still
// answer a click.
constexpr const char* kEmptyPage = R"HTML(<!doctype html><html><body>
<button data-tab="node">ZENTO+</button><div data-surface="node" hidden>ZENTO+</div>
<script>document.querySelector('[data-tab=node]').onclick = () => {
  document.querySelector('[data-surface=node]').hidden = false;
};</script></body></html>)HTML";

WebKitWebView* empty_page_view = nullptr;

WebKitWebView* on_empty_create_view(WebKitAutomationSession*, gpointer) { return empty_page_view; }

void on_empty_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(&on_empty_create_view), nullptr);
}

// Started by the WebDriver as the program is (interactive_start_bench.mjs):
// the window with its empty page comes up at once, and the driver takes its
// view; the program ends when the driver closes it.
int run_empty_page(const std::filesystem::path& folder) {
  const std::string dir = (folder / "empty").string(), cache = (folder / "empty-cache").string();
  WebKitWebsiteDataManager* manager =
      webkit_website_data_manager_new("base-data-directory", dir.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(&on_empty_automation_started), nullptr);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1219, 950);
  empty_page_view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, nullptr));
  // The same compositing choice as the shell's views.
  apply_compositing(webkit_web_view_get_settings(empty_page_view), desktop::process_compositing());
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(empty_page_view));
  g_signal_connect(empty_page_view, "close", G_CALLBACK(+[](WebKitWebView*, gpointer) { gtk_main_quit(); }), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(empty_page_view, kEmptyPage, "ivra-bench://empty/");
  gtk_main();
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  return 0;
}

// The proportional memory of a process and all its descendants, in MiB.
double tree_pss_mib(pid_t root) {
  std::map<pid_t, pid_t> parent;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text;
    std::getline(stat, text);
    const size_t close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    char state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parent[std::stoi(name)] = ppid;
  }
  double kib = 0;
  for (const auto& [pid, ppid] : parent) {
    pid_t at = pid;
    while (at > 1 && at != root) at = parent.contains(at) ? parent[at] : 0;
    if (at != root) continue;
    std::ifstream rollup(fmt::format("/proc/{}/smaps_rollup", pid));
    std::string key;
    double value;
    std::string unit;
    while (rollup >> key) {
      if (key == "Pss:") {
        rollup >> value >> unit;
        kib += value;
        break;
      }
      rollup.ignore(1 << 12, '\n');
    }
  }
  return kib / 1024;
}

struct Run {
  Figures figures;
  double start_ms = 0;
  double pss_mib = 0;
};

// Runs one program as a child: the time to its page's load, its memory once
// settled, then its figures.
Run run_child(const char* self, const char* mode) {
  int to_child[2], from_child[2];
  if (pipe(to_child) != 0 || pipe(from_child) != 0) die(std::string("pipe: ") + std::strerror(errno));
  const auto started = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid < 0) die(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    dup2(to_child[0], 0);
    dup2(from_child[1], 1);
    close(to_child[1]);
    close(from_child[0]);
    execl(self, self, mode, nullptr);
    _exit(127);
  }
  close(to_child[0]);
  close(from_child[1]);
  FILE* in = fdopen(from_child[0], "r");
  FILE* out = fdopen(to_child[1], "w");
  const auto ended = [&]() {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::string("lost");
    if (WIFEXITED(status)) return fmt::format("exit status {}", WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return fmt::format("signal {}", WTERMSIG(status));
    return std::string("unknown end");
  };
  // Lines other than the benchmark's own are passed over.
  char line[1 << 16];
  const auto next_line = [&](auto&& wanted) {
    while (std::fgets(line, sizeof line, in) != nullptr) {
      if (wanted(std::string_view(line))) return true;
    }
    return false;
  };
  Run run;
  if (!next_line([](std::string_view text) { return text == "loaded\n"; })) {
    die(fmt::format("the {} program ended before its page loaded ({})", mode, ended()));
  }
  run.start_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  g_usleep(3 * G_USEC_PER_SEC);  // settle
  run.pss_mib = tree_pss_mib(pid);
  std::fputs("go\n", out);
  std::fflush(out);
  if (!next_line([](std::string_view text) { return text.starts_with('['); })) {
    die(fmt::format("the {} program gave no figures ({})", mode, ended()));
  }
  fclose(out);
  fclose(in);
  const std::string end = ended();
  if (end != "exit status 0") die(fmt::format("the {} program ended with {}", mode, end));
  const Json figures = Json::parse(line, nullptr, false);
  if (!figures.is_array() || figures.size() != 5) die(fmt::format("the {} program's figures: {}", mode, line));
  run.figures = {figures[0], figures[1], figures[2], figures[3], figures[4]};
  return run;
}

int child(std::string_view mode) {
  std::string pattern = (std::filesystem::temp_directory_path() / "ivra-shell-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) die(std::string("mkdtemp: ") + std::strerror(errno));
  const std::filesystem::path data(pattern);
  if (!gtk_init_check(nullptr, nullptr)) die("no display");
  if (mode == "minimal-empty") return run_empty_page(data);
  watch_call_arrivals();
  const Figures figures = mode == "shell" ? run_shell(data) : run_minimal(data);
  std::filesystem::remove_all(data);
  std::printf("[%f,%f,%f,%f,%f]\n", figures.p50, figures.p99, figures.page_mean, figures.framed_ms, figures.naive_ms);
  std::fflush(stdout);
  return 0;
}

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2) return child(argv[1]);
  const Run shell_run = run_child("/proc/self/exe", "shell");
  const Run minimal_run = run_child("/proc/self/exe", "minimal");
  const Figures& shell = shell_run.figures;
  const Figures& minimal = minimal_run.figures;

  const double mib16 = 16.0 * 1024 * 1024, mib1 = 1024.0 * 1024;
  const double shell_mbps = mib16 / 1e6 / (shell.framed_ms / 1000);
  std::printf("invoke round trip, %d sequential calls (per-call times at the program's message handler)\n", kTimedCalls);
  std::printf("  shell   p50 %.3f ms  p99 %.3f ms  (page's own mean %.3f ms)\n", shell.p50, shell.p99, shell.page_mean);
  std::printf("  minimal p50 %.3f ms  p99 %.3f ms  (page's own mean %.3f ms)\n", minimal.p50, minimal.p99,
              minimal.page_mean);
  std::printf("  ratio shell/minimal p50 %.2f  p99 %.2f\n", shell.p50 / minimal.p50, shell.p99 / minimal.p99);
  std::printf("  goal: shell p50 <= 0.5 ms: %s\n", verdict(shell.p50 <= 0.5));
  std::printf("  goal: shell p50 <= 1.2 x minimal p50: %s\n", verdict(shell.p50 <= 1.2 * minimal.p50));
  std::printf("16 MiB of bytes in 1 MiB chunks as request bodies of get_platform (not written to a file)\n");
  std::printf("  shell   %.1f MB/s (%.0f ms)\n", shell_mbps, shell.framed_ms);
  std::printf("  minimal %.1f MB/s (%.0f ms)\n", mib16 / 1e6 / (minimal.framed_ms / 1000), minimal.framed_ms);
  std::printf("  naive JSON array of 1 MiB through the shell: %.2f MB/s (%.0f ms)\n",
              mib1 / 1e6 / (shell.naive_ms / 1000), shell.naive_ms);
  std::printf("  ratio shell chunks / naive array %.1fx\n", (mib16 / shell.framed_ms) / (mib1 / shell.naive_ms));
  std::printf("  goal: shell chunks >= 30 MB/s: %s\n", verdict(shell_mbps >= 30));
  std::printf("process start to the page loaded\n");
  std::printf("  shell %.0f ms, minimal %.0f ms, ratio %.2f\n", shell_run.start_ms, minimal_run.start_ms,
              shell_run.start_ms / minimal_run.start_ms);
  std::printf("  goal: shell start <= 1.1 x minimal start: %s\n",
              verdict(shell_run.start_ms <= 1.1 * minimal_run.start_ms));
  std::printf("proportional memory of all processes, settled\n");
  std::printf("  shell %.0f MiB, minimal %.0f MiB, ratio %.2f\n", shell_run.pss_mib, minimal_run.pss_mib,
              shell_run.pss_mib / minimal_run.pss_mib);
  std::printf("  goal: shell memory <= 1.1 x minimal memory: %s\n",
              verdict(shell_run.pss_mib <= 1.1 * minimal_run.pss_mib));
  return 0;
}
