#include "node/control_api_request.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <string>

#include "base/text.h"

namespace ivra::node::control_api {
namespace {

std::string upper_unicode(std::string_view text) {
  std::string out;
  icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
      .toUpper(icu::Locale::getRoot())
      .toUTF8String(out);
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

HeadState head_state(std::string_view received, std::size_t judged) {
  const std::string_view window = received.substr(0, MAX_REQUEST_HEAD_BYTES);
  // An end of head that was not there before ends in the new bytes, so it
  // starts at most two bytes before them.
  const std::size_t from = judged > 2 ? judged - 2 : 0;
  for (std::size_t at = window.find('\n', from); at != std::string_view::npos; at = window.find('\n', at + 1)) {
    const std::string_view after = window.substr(at + 1);
    if (after.starts_with('\n') || after.starts_with("\r\n")) return HeadState::Complete;
  }
  return received.size() >= MAX_REQUEST_HEAD_BYTES ? HeadState::TooLarge : HeadState::Incomplete;
}

Request parse_request(std::string_view bytes) {
  Request request;
  request.text = lossy_utf8(bytes);
  std::string_view rest = request.text;
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    if (nl == std::string_view::npos) {
      request.lines.emplace_back(rest);
      break;
    }
    std::string_view line = rest.substr(0, nl);
    if (line.ends_with('\r')) line.remove_suffix(1);
    request.lines.emplace_back(line);
    rest.remove_prefix(nl + 1);
  }
  std::vector<std::string_view> words;
  if (!request.lines.empty()) {
    const std::string_view first = request.lines.front();
    std::size_t i = 0;
    while (i < first.size() && words.size() < 2) {
      while (i < first.size() && is_space(first[i])) ++i;
      const std::size_t start = i;
      while (i < first.size() && !is_space(first[i])) ++i;
      if (i > start) words.push_back(first.substr(start, i - start));
    }
  }
  request.method = words.empty() ? std::string() : upper_unicode(words[0]);
  request.target = words.size() < 2 ? std::string("/") : std::string(words[1]);
  const auto question = request.target.find('?');
  request.path = request.target.substr(0, question);
  if (const auto query = query_of(request.target)) request.query = std::string(*query);
  return request;
}

std::vector<QueryPair> query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  for (;;) {
    const auto amp = query.find('&');
    const std::string_view pair = query.substr(0, amp);
    const auto eq = pair.find('=');
    if (eq == std::string_view::npos) {
      pairs.push_back({pair, std::nullopt});
    } else {
      pairs.push_back({pair.substr(0, eq), pair.substr(eq + 1)});
    }
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  return pairs;
}

std::optional<std::string_view> query_of(std::string_view target) {
  const auto question = target.find('?');
  if (question == std::string_view::npos) return std::nullopt;
  const std::string_view query = target.substr(question + 1);
  return query.substr(0, query.find('?'));
}

std::vector<std::string_view> header_block(const Request& request) {
  std::vector<std::string_view> headers;
  for (std::size_t i = 1; i < request.lines.size() && !request.lines[i].empty(); ++i) headers.push_back(request.lines[i]);
  return headers;
}

bool from_web_page(const Request& request, std::uint16_t port) {
  const std::string expected_ip = "127.0.0.1:" + std::to_string(port);
  const std::string expected_name = "localhost:" + std::to_string(port);
  for (const std::string_view line : header_block(request)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name = ascii_lowered(trim(line.substr(0, colon)));
    const std::string_view value = trim(line.substr(colon + 1));
    if (name == "host" && value != expected_ip && ascii_lowered(value) != expected_name) return true;
    if (name == "origin" || name == "referer") return true;
    if (name == "sec-fetch-site" && ascii_lowered(value) != "none") return true;
  }
  return false;
}

std::optional<std::string> presented_token(const Request& request) {
  for (std::size_t i = 1; i < request.lines.size(); ++i) {
    const std::string_view line = request.lines[i];
    if (!ascii_lowered(line.substr(0, 14)).starts_with("authorization:")) continue;
    const std::string_view value = trim_unicode(line.substr(line.find(':') + 1));
    if (value.size() >= 7 && ascii_lowered(value.substr(0, 7)) == "bearer ") {
      return std::string(trim_unicode(value.substr(7)));
    }
  }
  if (request.query) {
    for (const auto& pair : query_pairs(*request.query)) {
      if (pair.key == "token" && pair.value && !pair.value->empty()) return std::string(*pair.value);
    }
  }
  return std::nullopt;
}

bool tokens_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::optional<std::string> legacy_hotkey(const Request& request) {
  const auto query = query_of(request.target);
  if (!query) return std::nullopt;
  const auto pairs = query_pairs(*query);
  std::optional<std::string_view> key;
  for (const auto& pair : pairs) {
    if (!pair.value) return std::nullopt;
    if (pair.key == "hk" && !pair.value->empty()) {
      key = pair.value;
      break;
    }
  }
  if (!key) return std::nullopt;
  std::string mods;
  for (const auto& pair : pairs) {
    if (pair.key != "m" || !pair.value) continue;
    if (const auto mask = parse_unsigned_decimal(*pair.value)) mods = build_legacy_mod_string(*mask);
    break;
  }
  const std::string name = upper_unicode(*key);
  return mods.empty() ? name : mods + "+" + name;
}

std::optional<std::string> extract_query_param(std::string_view target) {
  const auto query = query_of(target);
  if (!query) return std::nullopt;
  for (const auto& pair : query_pairs(*query)) {
    if (pair.key != "group") continue;
    if (!pair.value) return std::nullopt;
    return std::string(*pair.value);
  }
  return std::nullopt;
}

std::string build_legacy_mod_string(std::uint64_t mask) {
  std::string out;
  for (const auto& [bit, name] : {std::pair<std::uint64_t, std::string_view>{0x100000, "Cmd"},
                                  {0x40000, "Ctrl"}, {0x80000, "Opt"}, {0x20000, "Shift"}}) {
    if ((mask & bit) == 0) continue;
    if (!out.empty()) out += '+';
    out += name;
  }
  return out;
}

RouteChoice choose_route(const Request& request) {
  const std::string& path = request.path;
  if (path == "/") {
    const bool reported = request.text.find("hk=") != std::string::npos;
    return {reported ? Route::Legacy : Route::NotFound, false};
  }
  if (!path.starts_with("/api/")) return {Route::NotFound, false};
  const bool needs_token = path != "/api/token";
  const std::string& method = request.method;
  Route route = Route::MethodNotAllowed;
  if (method == "GET" && path == "/api/ping") route = Route::Ping;
  if (method == "GET" && path == "/api/token") route = Route::Token;
  if (method == "GET" && path == "/api/state") route = Route::State;
  if (method == "POST" && path == "/api/toggle") route = Route::Toggle;
  return {route, needs_token};
}

}  // namespace ivra::node::control_api
