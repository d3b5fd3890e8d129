#pragma once
// How the local control API reads a request: when its head is complete, the
// request view (lines, method, target, path, query), the query pairs, the
// check against requests from web pages, the presented token, the helper's
// hotkey and the route a request takes. Nothing here touches a socket, a file
// or shared state, so that fuzzing can drive it alone.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ivra::node::control_api {

// A request head must end within this many bytes.
inline constexpr std::size_t MAX_REQUEST_HEAD_BYTES = 16384;

enum class HeadState {
  Incomplete,  // no empty line yet, and room for more
  Complete,    // an empty line ends the head within the limit
  TooLarge,    // the limit is reached and no empty line ended the head
};
// Judges the bytes received so far. The head ends at its first empty line: a
// line feed followed by a line feed, or by a carriage return and a line feed.
// judged is how many leading bytes an earlier call found Incomplete; only
// what follows them can end the head, so a reader need not scan them again.
HeadState head_state(std::string_view received, std::size_t judged = 0);

struct Request {
  std::string text;  // the bytes as UTF-8, invalid sequences replaced
  std::vector<std::string> lines;
  std::string method;  // upper-cased
  std::string target;
  std::string path;
  std::optional<std::string> query;
};
Request parse_request(std::string_view bytes);

struct QueryPair {
  std::string_view key;
  std::optional<std::string_view> value;  // none when the pair has no "="
};
// The query cut at every "&", each pair at its first "="; nothing decoded.
std::vector<QueryPair> query_pairs(std::string_view query);
// The part of a target after its first "?" and before a second one.
std::optional<std::string_view> query_of(std::string_view target);

// The header lines: every line after the first up to the first empty one.
std::vector<std::string_view> header_block(const Request& request);

// Whether the head carries what a web page's request carries and a local
// program's does not: a Host other than the listening address (as
// DNS-rebinding pages send), any Origin or Referer, or a Sec-Fetch-Site other
// than "none".
bool from_web_page(const Request& request, std::uint16_t port);

// The token of the first bearer Authorization line, else of the first
// non-empty "token" query value.
std::optional<std::string> presented_token(const Request& request);
// Compares every byte of equal-length tokens.
bool tokens_equal(std::string_view a, std::string_view b);

// The hotkey string the helper's route reports, if the query names one.
std::optional<std::string> legacy_hotkey(const Request& request);
// The "group" value of a request target's query.
std::optional<std::string> extract_query_param(std::string_view target);
// Modifier names of a macOS modifier mask, in the order Cmd, Ctrl, Opt, Shift.
std::string build_legacy_mod_string(std::uint64_t mask);

enum class Route { Legacy, NotFound, Ping, Token, State, Toggle, MethodNotAllowed };
struct RouteChoice {
  Route route;
  bool needs_token;  // checked before the route runs
};
RouteChoice choose_route(const Request& request);

}  // namespace ivra::node::control_api
