// Our own origin, ivra://localhost: the embedded assets under the page's
// content security policy, and calls whose arguments carry bytes, posted as
// framed request bodies.

#include <dlfcn.h>
#include <fmt/format.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "config/assets.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

void finish_with_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view mime_type,
                       const std::string* csp) {
  const gsize size = bytes.size();
  auto* owned = new std::string(std::move(bytes));
  GBytes* data = g_bytes_new_with_free_func(owned->data(), size, +[](gpointer p) { delete static_cast<std::string*>(p); },
                                            owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, std::string(mime_type).c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(mime_type).c_str());
  if (csp != nullptr) {
    soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "Cache-Control", "no-store");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

// The compressed assets sit in the program's read-only data, whose pages stay
// counted as the program's memory once read. An asset is read again only when
// it is asked for again, so after serving one the pages it was read from are
// let go; the kernel maps them in again from the program's file if needed.
// Only pages of a loaded file's own are let go: memory of any other kind
// (a table built elsewhere, as in tests) would lose its contents.
void release_read_pages(std::span<const unsigned char> blob, const config::AssetRecord& record) {
  if (record.offset + record.size > blob.size()) return;
  Dl_info info{};
  if (::dladdr(blob.data(), &info) == 0 || info.dli_fname == nullptr) return;
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const auto start = reinterpret_cast<std::uintptr_t>(blob.data() + record.offset);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t last = (start + record.size) & ~(page - 1);
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

void finish_with_error(WebKitURISchemeRequest* request, const std::string& message) {
  GError* error = g_error_new_literal(g_quark_from_static_string("ivra-scheme"), 1, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

Result<std::string> read_request_body(WebKitURISchemeRequest* request) {
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) return std::string();
  std::string out;
  char buffer[256 * 1024];
  while (true) {
    GError* error = nullptr;
    const gssize got = g_input_stream_read(body, buffer, sizeof buffer, nullptr, &error);
    if (got < 0) {
      std::string message = error != nullptr ? error->message : "unknown error";
      if (error != nullptr) g_error_free(error);
      g_object_unref(body);
      return fail("could not read the request body: " + message);
    }
    if (got == 0) break;
    out.append(buffer, static_cast<size_t>(got));
  }
  g_object_unref(body);
  return out;
}

void serve_framed_call(ShellState& state, WebKitURISchemeRequest* request) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::string_view(method) != "POST") {
    finish_with_error(request, "the bridge takes calls by POST only");
    return;
  }
  ShellWindow* window = state.window_of_view(webkit_uri_scheme_request_get_web_view(request));
  g_object_ref(request);
  auto answer = [request](Result<OrderedJson> result) {
    FramedAnswer framed = frame_answer(result);
    finish_with_bytes(request, std::move(framed.body), framed.mime_type, nullptr);
    g_object_unref(request);
  };
  if (window == nullptr) {
    answer(fail("the call comes from no window of the application"));
    return;
  }
  auto body = read_request_body(request);
  if (!body) {
    answer(fail(body.error()));
    return;
  }
  auto call = parse_call_frame(*body, state.secret);
  if (!call) {
    answer(fail(call.error()));
    return;
  }
  serve_call(*window, std::move(*call), std::move(answer));
}

}  // namespace

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  ShellState& state = *static_cast<ShellState*>(data);
  const char* raw_path = webkit_uri_scheme_request_get_path(request);
  const std::string path = raw_path != nullptr ? raw_path : "/";
  if (path == kBytesCallPath) {
    serve_framed_call(state, request);
    return;
  }
  const config::AssetTable& assets = *state.options.assets;
  auto asset = config::load_asset(assets, path);
  if (!asset) {
    finish_with_error(request, asset.error().message);
    return;
  }
  if (const config::AssetRecord* record = config::find_asset_record(assets, asset->key)) {
    release_read_pages(assets.blob, *record);
  }
  if (asset->key.ends_with(".html")) {
    const std::string csp = config::compose_content_security_policy(assets, asset->key);
    finish_with_bytes(request, std::move(asset->bytes), asset->mime_type, &csp);
  } else {
    finish_with_bytes(request, std::move(asset->bytes), asset->mime_type, nullptr);
  }
}

}  // namespace ivra::desktop
