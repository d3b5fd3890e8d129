// Feeds arbitrary bytes to the local control API's request reader: the head
// limit, the request view, the web-page check, the presented token, the
// helper's hotkey, the group query value and the route choice.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "node/control_api_request.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ivra::node::control_api;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const HeadState state = head_state(bytes);
  if (state == HeadState::TooLarge && size < MAX_REQUEST_HEAD_BYTES) std::abort();
  // Judging in two steps, as the server does while bytes arrive, agrees with
  // judging all at once.
  const std::size_t split = size == 0 ? 0 : data[0] % (size + 1);
  if (head_state(bytes.substr(0, split)) == HeadState::Incomplete && head_state(bytes, split) != state) std::abort();
  // The server never parses more than the head limit.
  if (state == HeadState::TooLarge) return 0;
  const Request request = parse_request(bytes);
  if (!request.target.starts_with(request.path)) std::abort();
  if (request.query && request.target.find(*request.query) == std::string::npos) std::abort();
  if (header_block(request).size() >= request.lines.size() && !request.lines.empty()) std::abort();
  static_cast<void>(from_web_page(request, 18723));
  if (const auto token = presented_token(request); token && token->size() > request.text.size()) std::abort();
  if (const auto hotkey = legacy_hotkey(request); hotkey && (hotkey->empty() || !request.query)) std::abort();
  if (const auto group = extract_query_param(request.target); group && !request.query) std::abort();
  const RouteChoice choice = choose_route(request);
  const bool under_api = request.path.starts_with("/api/");
  if (choice.needs_token != (under_api && request.path != "/api/token")) std::abort();
  if (choice.route == Route::Legacy && request.path != "/") std::abort();
  return 0;
}
