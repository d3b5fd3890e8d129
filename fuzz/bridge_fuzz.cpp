// The page's messages to the shell: a call as JSON text or as a framed body
// with byte arguments, then every argument taken as each type the command
// table knows, and the navigation rules on the same bytes read as a URI.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_args.h"
#include "base/json.h"
#include "base/text.h"
#include "desktop/bridge_protocol.h"

namespace {

// The fuzzer cannot learn a secret compared in constant time, so the seeds
// carry this one and mutations keep it.
constexpr std::string_view kSecret = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

void check_call(const ivra::desktop::BridgeCall& call, std::string_view body, bool framed) {
  using namespace ivra::app;
  if (!framed && !call.bytes.empty()) std::abort();
  size_t byte_total = 0;
  for (const auto& [key, bytes] : call.bytes) byte_total += bytes.size();
  if (byte_total > body.size()) std::abort();

  const CommandArgs args{call.args, &call.bytes};
  std::vector<std::string> keys;
  if (call.args.is_object()) {
    for (const auto& [key, value] : call.args.items()) keys.push_back(key);
  }
  for (const auto& [key, bytes] : call.bytes) keys.push_back(key);
  keys.emplace_back("missing");
  for (const auto& key : keys) {
    const auto text = take_arg<std::string>(args, call.name, key);
    if (!text && text.error().message.empty()) std::abort();
    static_cast<void>(take_arg<bool>(args, call.name, key));
    static_cast<void>(take_arg<std::vector<std::string>>(args, call.name, key));
    static_cast<void>(take_arg<std::optional<bool>>(args, call.name, key));
    if (const auto bytes = take_arg<Bytes>(args, call.name, key)) {
      // Bytes given as numbers come out one byte per number, each in range.
      if (!call.bytes.contains(key)) {
        const auto& list = call.args.at(key);
        if (bytes->data.size() != list.size()) std::abort();
        for (size_t i = 0; i < list.size(); ++i) {
          if (list[i].get<int64_t>() != static_cast<unsigned char>(bytes->data[i])) std::abort();
        }
      }
    }
  }
  // Whatever the page sent must be answerable and its event names deliverable.
  // The arguments are an object, so they come back as the letter "j" and
  // their JSON text.
  const ivra::desktop::FramedAnswer answer = ivra::desktop::frame_answer(ivra::to_ordered(call.args));
  if (!answer.body.starts_with('j') || !ivra::parse_json_strict(std::string_view(answer.body).substr(1))) std::abort();
  const std::string script = ivra::desktop::event_script(call.name, ivra::to_ordered(call.args));
  if (!ivra::is_valid_utf8(script)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace ivra::desktop;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  if (const auto call = parse_call_text(bytes, kSecret)) check_call(*call, bytes, false);
  if (const auto call = parse_call_frame(bytes, kSecret)) check_call(*call, bytes, true);
  // A wrong secret is refused whatever else the message holds.
  if (parse_call_text(bytes, "ff112233445566778899aabbccddeeff00112233445566778899aabbccddeeff") &&
      parse_call_text(bytes, kSecret)) {
    std::abort();
  }
  if (parse_call_text(bytes, "")) std::abort();

  // Navigation: our own origin is always allowed; nothing outside it is
  // shown inside the window unless it is the player's origin or a blank page.
  const auto verdict = navigation_verdict(bytes, "https://player.example");
  if (is_own_origin(bytes) && verdict != NavigationVerdict::Allow) std::abort();
  if (verdict == NavigationVerdict::Allow && !is_own_origin(bytes) && bytes != "about:blank" &&
      bytes != "about:srcdoc" && !bytes.starts_with("https://player.example")) {
    std::abort();
  }
  if (verdict == NavigationVerdict::OpenInBrowser && !bytes.starts_with("http://") &&
      !bytes.starts_with("https://") && !bytes.starts_with("mailto:")) {
    std::abort();
  }
  if (navigation_verdict(bytes, "") == NavigationVerdict::Allow && !is_own_origin(bytes) &&
      bytes != "about:blank" && bytes != "about:srcdoc") {
    std::abort();
  }
  return 0;
}
