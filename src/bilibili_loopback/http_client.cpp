#include "bilibili_loopback/http_client.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "base/text.h"

namespace ivra::bilibili_loopback {
namespace {

std::string_view trim_http_space(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
    text.remove_suffix(1);
  return text;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  HttpResponse response;
  bool head_done = false;
  bool stopped_on_purpose = false;
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    // A new response begins (after an interim 1xx one): its headers replace
    // what came before.
    t.response.headers.clear();
    t.head_done = false;
    return n;
  }
  const std::string_view trimmed = trim_http_space(line);
  if (trimmed.empty()) {
    t.head_done = true;
    return n;
  }
  const size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return n;
  t.response.headers.emplace_back(std::string(trimmed.substr(0, colon)),
                                  std::string(trim_http_space(trimmed.substr(colon + 1))));
  return n;
}

size_t on_body(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t.request->head_only) {
    t.stopped_on_purpose = true;
    return CURL_WRITEFUNC_ERROR;
  }
  auto& body = t.response.body;
  if (body.empty() && t.request->expected_body > 0) {
    body.reserve(std::min(t.request->expected_body, t.request->body_limit + 1));
  }
  const size_t room = t.request->body_limit - body.size();
  if (n > room) {
    // Keep one byte past the limit so the caller sees that there was more.
    body.insert(body.end(), data, data + room + 1);
    t.response.body_over_limit = true;
    t.stopped_on_purpose = true;
    return CURL_WRITEFUNC_ERROR;
  }
  body.insert(body.end(), data, data + n);
  return n;
}

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

bool append_all(std::unique_ptr<curl_slist, ListDeleter>& list, const std::vector<std::string>& items) {
  for (const auto& item : items) {
    curl_slist* grown = curl_slist_append(list.get(), item.c_str());
    if (!grown) return false;
    static_cast<void>(list.release());
    list.reset(grown);
  }
  return true;
}

std::once_flag global_once;
CURLcode global_status = CURLE_OK;

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& [key, value] : headers) {
    if (ascii_iequal(key, name)) return std::string_view(value);
  }
  return std::nullopt;
}

Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
  std::call_once(global_once, [] { global_status = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global_status != CURLE_OK) return fail(curl_easy_strerror(global_status));
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!(info->features & CURL_VERSION_SSL)) return fail("libcurl was built without TLS support");
  return HttpClient(std::move(settings));
}

std::expected<HttpResponse, HttpFailure> HttpClient::send(const HttpRequest& request) const {
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return std::unexpected(HttpFailure{false, "could not create a transfer"});
  CURL* e = easy.get();

  std::unique_ptr<curl_slist, ListDeleter> headers;
  std::unique_ptr<curl_slist, ListDeleter> resolve;
  if (!append_all(headers, request.headers) || !append_all(resolve, settings_.resolve)) {
    return std::unexpected(HttpFailure{false, "out of memory"});
  }

  Transfer t;
  t.request = &request;
  if (request.parsed_url) {
    curl_easy_setopt(e, CURLOPT_CURLU, request.parsed_url);
  } else {
    curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  }
  // The video site is spoken to over HTTPS only, and redirects are never
  // followed: a 3xx answer is an answer like any other.
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, settings_.user_agent.c_str());
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(settings_.total_timeout.count()));
  if (!settings_.ca_file.empty()) curl_easy_setopt(e, CURLOPT_CAINFO, settings_.ca_file.c_str());
  if (resolve) curl_easy_setopt(e, CURLOPT_RESOLVE, resolve.get());
  if (headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

  char detail[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, detail);

  const CURLcode code = curl_easy_perform(e);
  if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.stopped_on_purpose)) {
    // libcurl's own detail names the host and the cause; its code's text is
    // the fallback.
    std::string_view text = detail;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    std::string message = text.empty() ? std::string(curl_easy_strerror(code)) : std::string(text);
    return std::unexpected(HttpFailure{t.head_done, std::move(message)});
  }
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &t.response.status);
  curl_off_t length = -1;
  if (curl_easy_getinfo(e, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
    t.response.content_length = static_cast<uint64_t>(length);
  }
  return std::move(t.response);
}

std::string status_text(long status) {
  // The standard reason phrases.
  // clang-format off
  static constexpr std::pair<long, std::string_view> kReasons[] = {
      {100, "Continue"}, {101, "Switching Protocols"}, {102, "Processing"}, {103, "Early Hints"}, {200, "OK"},
      {201, "Created"}, {202, "Accepted"}, {203, "Non Authoritative Information"}, {204, "No Content"},
      {205, "Reset Content"}, {206, "Partial Content"}, {207, "Multi-Status"}, {208, "Already Reported"},
      {226, "IM Used"}, {300, "Multiple Choices"}, {301, "Moved Permanently"}, {302, "Found"}, {303, "See Other"},
      {304, "Not Modified"}, {305, "Use Proxy"}, {307, "Temporary Redirect"}, {308, "Permanent Redirect"},
      {400, "Bad Request"}, {401, "Unauthorized"}, {402, "Payment Required"}, {403, "Forbidden"}, {404, "Not Found"},
      {405, "Method Not Allowed"}, {406, "Not Acceptable"}, {407, "Proxy Authentication Required"},
      {408, "Request Timeout"}, {409, "Conflict"}, {410, "Gone"}, {411, "Length Required"},
      {412, "Precondition Failed"}, {413, "Payload Too Large"}, {414, "URI Too Long"},
      {415, "Unsupported Media Type"}, {416, "Range Not Satisfiable"}, {417, "Expectation Failed"},
      {418, "I'm a teapot"}, {421, "Misdirected Request"}, {422, "Unprocessable Entity"}, {423, "Locked"},
      {424, "Failed Dependency"}, {426, "Upgrade Required"}, {428, "Precondition Required"},
      {429, "Too Many Requests"}, {431, "Request Header Fields Too Large"}, {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"}, {501, "Not Implemented"}, {502, "Bad Gateway"}, {503, "Service Unavailable"},
      {504, "Gateway Timeout"}, {505, "HTTP Version Not Supported"}, {506, "Variant Also Negotiates"},
      {507, "Insufficient Storage"}, {508, "Loop Detected"}, {510, "Not Extended"},
      {511, "Network Authentication Required"}};
  // clang-format on
  for (const auto& [code, reason] : kReasons) {
    if (code == status) return fmt::format("{} {}", status, reason);
  }
  return fmt::format("{} <unknown status code>", status);
}

}  // namespace ivra::bilibili_loopback
