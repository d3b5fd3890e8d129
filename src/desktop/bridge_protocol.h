#pragma once
// What travels between the page and the shell, free of GTK and WebKit so it
// can be tested on its own.
//
// A call from the page is one JSON text: {"secret", "kind", "name", "args"},
// kind "invoke" for the program's commands and "call" for the shell's own
// facilities. A call whose arguments carry bytes or a long text is a POST to
// our scheme at kBytesCallPath whose body is a frame: four bytes of big-endian
// length, that many bytes of the same JSON text with a "bytes" member listing
// [key, length] pairs and, for texts, a "texts" member listing the same, then
// the byte arguments one after another and after them the texts as UTF-8.
// Such a text needs neither escaping nor unescaping on its way.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace ivra::desktop {

inline constexpr std::string_view kScheme = "ivra";
inline constexpr std::string_view kHost = "localhost";
inline constexpr std::string_view kOrigin = "ivra://localhost";
inline constexpr std::string_view kBytesCallPath = "/__ivra/call";
inline constexpr std::string_view kMessageHandler = "ivra";

enum class CallKind { Invoke, Facility };

struct BridgeCall {
  CallKind kind = CallKind::Invoke;
  std::string name;
  Json args = Json::object();
  std::map<std::string, std::string, std::less<>> bytes;  // byte arguments by key
};

// A secret of 32 random bytes in hex, made once per run.
std::string make_run_secret();

// Equal texts, compared in time that does not depend on where they differ.
bool secret_matches(std::string_view expected, std::string_view given);

// Reads a call posted as JSON text. Refuses a call without the run's secret.
Result<BridgeCall> parse_call_text(std::string_view text, std::string_view secret);

// Reads a call sent as a framed request body. Its texts join the JSON
// arguments as strings; an argument named twice is refused.
Result<BridgeCall> parse_call_frame(std::string_view body, std::string_view secret);

// The answer of a framed call, as the body of the scheme's response: one
// letter, then what follows it. "j": the value's JSON text; "t": the value,
// a text, as it is (so a big text is neither escaped nor parsed); "e": the
// failure as failure_text writes it.
struct FramedAnswer {
  std::string body;
  std::string_view mime_type;
};
FramedAnswer frame_answer(const Result<OrderedJson>& answer);

// A failure as the page reads it: the JSON text {"kind", "message"}. Script
// messages reject with it too, and the bridge script turns it into an Error
// with the message and a `kind`.
std::string failure_text(const Failure& failure);

// The page URI belongs to our own origin.
bool is_own_origin(std::string_view uri);

// Where a navigation of the top frame may go.
enum class NavigationVerdict { Allow, OpenInBrowser, Refuse };
// frame_origin is the one other origin admitted, for frames inside a page.
NavigationVerdict navigation_verdict(std::string_view uri, std::string_view frame_origin);
// What becomes of an answer about to be shown: the window's own page stays on
// our origin (another address opens in the browser); a frame keeps what its
// navigation was allowed.
NavigationVerdict response_verdict(std::string_view uri, bool main_frame);

// The script that delivers one event to a page. sender is the label of the
// window whose page emitted it; events of the back-end have none.
std::string event_script(std::string_view event, const OrderedJson& payload);
std::string event_script(std::string_view event, const OrderedJson& payload, std::optional<std::string_view> sender);

// The script injected into every top frame of our origin. compositing tells
// the page whether its view composites with GL (and so draws backdrop blur).
std::string bridge_script(std::string_view secret, std::string_view label, bool compositing);

}  // namespace ivra::desktop
