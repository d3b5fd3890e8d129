#include "desktop/bridge_protocol.h"

#include <fmt/format.h>
#include <sys/random.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/text.h"

namespace ivra::desktop {

std::string make_run_secret() {
  unsigned char bytes[32];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      // Without randomness the bridge cannot be protected: a broken invariant.
      throw std::runtime_error("no system randomness for the bridge secret");
    }
    filled += static_cast<size_t>(got);
  }
  return to_hex(std::string_view(reinterpret_cast<const char*>(bytes), sizeof bytes));
}

bool secret_matches(std::string_view expected, std::string_view given) {
  if (expected.empty() || expected.size() != given.size()) return false;
  unsigned char difference = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    difference |= static_cast<unsigned char>(expected[i] ^ given[i]);
  }
  return difference == 0;
}

namespace {

// Takes the call out of its message; the arguments are moved, not copied.
Result<BridgeCall> read_call(Json& message, std::string_view secret) {
  if (!message.is_object()) return fail("the bridge call is not an object");
  const auto given = message.find("secret");
  if (given == message.end() || !given->is_string() || !secret_matches(secret, given->get_ref<const std::string&>())) {
    return fail("the bridge call was refused: it does not come from the application's page");
  }
  BridgeCall call;
  const auto kind = message.find("kind");
  if (kind == message.end() || !kind->is_string()) return fail("the bridge call has no kind");
  if (*kind == "invoke") {
    call.kind = CallKind::Invoke;
  } else if (*kind == "call") {
    call.kind = CallKind::Facility;
  } else {
    return failf("unknown kind of bridge call: {}", kind->get<std::string>());
  }
  const auto name = message.find("name");
  if (name == message.end() || !name->is_string()) return fail("the bridge call has no name");
  call.name = std::move(name->get_ref<std::string&>());
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) call.args = std::move(*args);
  return call;
}

// The [key, length] pairs of a frame's list; a missing list is empty when
// the frame may go without it.
Result<std::vector<std::pair<std::string, uint64_t>>> frame_list(Json& message, const char* member, bool required) {
  std::vector<std::pair<std::string, uint64_t>> out;
  const auto list = message.find(member);
  if (list == message.end() && !required) return out;
  if (list == message.end() || !list->is_array()) return failf("the bridge call lists no {}", member);
  for (Json& entry : *list) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_number_unsigned()) {
      return failf("the bridge call lists its {} wrongly", member);
    }
    out.emplace_back(std::move(entry[0].get_ref<std::string&>()), entry[1].get<uint64_t>());
  }
  return out;
}

}  // namespace

Result<BridgeCall> parse_call_text(std::string_view text, std::string_view secret) {
  auto message = parse_json_strict(text);
  if (!message) return failf("the bridge call is not valid JSON: {}", message.error());
  return read_call(*message, secret);
}

Result<BridgeCall> parse_call_frame(std::string_view body, std::string_view secret) {
  if (body.size() < 4) return fail("the bridge call body is too short");
  const auto b = [&](size_t i) { return static_cast<uint32_t>(static_cast<unsigned char>(body[i])); };
  const uint32_t meta_size = (b(0) << 24) | (b(1) << 16) | (b(2) << 8) | b(3);
  if (meta_size > body.size() - 4) return fail("the bridge call body is cut short");
  auto message = parse_json_strict(body.substr(4, meta_size));
  if (!message) return failf("the bridge call is not valid JSON: {}", message.error());
  auto call = TRY(read_call(*message, secret));
  const auto bytes = TRY(frame_list(*message, "bytes", true));
  const auto texts = TRY(frame_list(*message, "texts", false));
  if (!call.args.is_object()) {
    if (!texts.empty()) return fail("the bridge call has texts but its arguments are not an object");
  }
  const auto named = [&](const std::string& key) {
    return call.bytes.contains(key) || (call.args.is_object() && call.args.contains(key));
  };
  size_t at = 4 + meta_size;
  const auto take = [&](const std::string& key, uint64_t size) -> Result<std::string_view> {
    if (named(key)) return failf("the bridge call names the argument {} twice", key);
    if (size > body.size() - at) return fail("the bridge call body is cut short");
    const std::string_view part = body.substr(at, size);
    at += size;
    return part;
  };
  for (const auto& [key, size] : bytes) {
    const std::string_view part = TRY(take(key, size));
    call.bytes.emplace(key, std::string(part));
  }
  for (const auto& [key, size] : texts) {
    const std::string_view part = TRY(take(key, size));
    if (!is_valid_utf8(part)) return failf("the bridge call's text {} is not valid UTF-8", key);
    call.args[key] = std::string(part);
  }
  if (at != body.size()) return fail("the bridge call body has bytes left over");
  return call;
}

FramedAnswer frame_answer(const Result<OrderedJson>& answer) {
  if (!answer) {
    std::string body = "e";
    body += failure_text(answer.error());
    return {std::move(body), "text/plain; charset=utf-8"};
  }
  // A text that is not valid UTF-8 goes as JSON, which writes it with
  // replacement characters, the same as every other answer.
  if (answer->is_string()) {
    const std::string& text = answer->get_ref<const std::string&>();
    if (is_valid_utf8(text)) {
      std::string body;
      body.reserve(text.size() + 1);
      body += 't';
      body += text;
      return {std::move(body), "text/plain; charset=utf-8"};
    }
  }
  std::string body = "j";
  append_compact(body, *answer);
  return {std::move(body), "text/plain; charset=utf-8"};
}

std::string failure_text(const Failure& failure) { return to_compact(failure_json(failure)); }

bool is_own_origin(std::string_view uri) {
  const std::string prefix = std::string(kOrigin);
  if (!uri.starts_with(prefix)) return false;
  const std::string_view rest = uri.substr(prefix.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

namespace {

std::string_view origin_of(std::string_view uri) {
  const size_t scheme_end = uri.find("://");
  if (scheme_end == std::string_view::npos) return {};
  const size_t path = uri.find_first_of("/?#", scheme_end + 3);
  return uri.substr(0, path);
}

}  // namespace

NavigationVerdict navigation_verdict(std::string_view uri, std::string_view frame_origin) {
  if (is_own_origin(uri)) return NavigationVerdict::Allow;
  if (uri == "about:blank" || uri == "about:srcdoc") return NavigationVerdict::Allow;
  // The embeddable player, which the policy lets into frames.
  if (!frame_origin.empty() && origin_of(uri) == frame_origin) return NavigationVerdict::Allow;
  for (std::string_view scheme : {"http://", "https://", "mailto:"}) {
    if (uri.starts_with(scheme)) return NavigationVerdict::OpenInBrowser;
  }
  return NavigationVerdict::Refuse;
}

NavigationVerdict response_verdict(std::string_view uri, bool main_frame) {
  if (!main_frame) return NavigationVerdict::Allow;
  return navigation_verdict(uri, {});
}

std::string event_script(std::string_view event, const OrderedJson& payload) {
  return fmt::format("window.__IVRA_EVENT__&&window.__IVRA_EVENT__({},{});", to_compact(OrderedJson(event)),
                     to_compact(payload));
}

std::string event_script(std::string_view event, const OrderedJson& payload, std::optional<std::string_view> sender) {
  if (!sender) return event_script(event, payload);
  return fmt::format("window.__IVRA_EVENT__&&window.__IVRA_EVENT__({},{},{});", to_compact(OrderedJson(event)),
                     to_compact(payload), to_compact(OrderedJson(*sender)));
}

namespace {

// Runs at document start in the top frame, before any script of the page.
constexpr std::string_view kBridgeScript = R"JS((() => {
  "use strict";
  if (window.top !== window || location.protocol !== "ivra:" || location.host !== "localhost") return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ivra;
  if (!handler) return;
  const secret = "@SECRET@";
  const label = "@LABEL@";
  const compositing = @COMPOSITING@;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify, parse = JSON.parse;
  const fetchFn = window.fetch.bind(window);
  const encoder = new TextEncoder();
  const listeners = new Map();
  let nextListener = 1;

  // A failure of the program comes as {"kind", "message"}: the page's error
  // keeps the message as it is and the kind beside it.
  function failure(text) {
    let answer = null;
    try {
      answer = parse(String(text));
    } catch {
      answer = null;
    }
    if (!answer || typeof answer !== "object" || typeof answer.message !== "string") {
      return Object.assign(new Error(String(text)), { kind: "internal" });
    }
    return Object.assign(new Error(answer.message), { kind: typeof answer.kind === "string" ? answer.kind : "internal" });
  }

  function serialise(kind, name, args, extra) {
    const message = { secret, kind, name, args: args === undefined ? {} : args };
    if (extra) Object.assign(message, extra);
    return stringify(message);
  }

  function send(kind, name, args) {
    let text;
    try {
      text = serialise(kind, name, args);
    } catch (error) {
      return Promise.reject(new Error("Could not send " + name + ": " + (error && error.message)));
    }
    if (typeof text !== "string") return Promise.reject(new Error("Could not send " + name));
    return post(text).then(
      (reply) => (reply === undefined || reply === "" ? null : parse(reply)),
      (error) => {
        throw failure(error && error.message);
      },
    );
  }

  function isBytes(value) {
    return value instanceof Uint8Array || value instanceof ArrayBuffer || (typeof Blob !== "undefined" && value instanceof Blob);
  }

  // A text this long travels as UTF-8 beside the call's JSON, neither escaped
  // nor parsed on its way. A text with a lone surrogate has no UTF-8 form and
  // stays in the JSON, which answers for it as before.
  const longText = 32 * 1024;
  const loneSurrogate = /\p{Surrogate}/u;
  function isLongText(value) {
    if (typeof value !== "string" || value.length < longText) return false;
    return typeof value.isWellFormed === "function" ? value.isWellFormed() : !loneSurrogate.test(value);
  }

  function isArgumentObject(args) {
    return !!args && typeof args === "object" && !Array.isArray(args);
  }

  function travelsFramed(args) {
    if (!isArgumentObject(args)) return false;
    for (const key of Object.keys(args)) {
      if (isBytes(args[key]) || isLongText(args[key])) return true;
    }
    return false;
  }

  async function sendFramed(kind, name, args) {
    const plain = {};
    const parts = [];
    const texts = [];
    for (const key of Object.keys(args)) {
      const value = args[key];
      if (isLongText(value)) {
        texts.push([key, value]);
      } else if (isBytes(value)) {
        // A Blob posted as a body takes the engine down: send its bytes instead.
        const bytes = value instanceof Uint8Array ? value : new Uint8Array(value instanceof ArrayBuffer ? value : await value.arrayBuffer());
        parts.push([key, bytes]);
      } else {
        plain[key] = value;
      }
    }
    // The texts are encoded straight into the body. The envelope before them
    // gets room for the most bytes they could take (three per UTF-16 unit)
    // and, once their lengths are known, is filled up with spaces.
    const envelope = (lengths) =>
      encoder.encode(serialise(kind, name, plain, { bytes: parts.map(([key, bytes]) => [key, bytes.byteLength]), texts: lengths }));
    const room = envelope(texts.map(([key, text]) => [key, text.length * 3])).byteLength;
    let size = 4 + room;
    for (const [, bytes] of parts) size += bytes.byteLength;
    for (const [, text] of texts) size += text.length * 3;
    const frame = new Uint8Array(size);
    let at = 4 + room;
    for (const [, bytes] of parts) {
      frame.set(bytes, at);
      at += bytes.byteLength;
    }
    const lengths = [];
    for (const [key, text] of texts) {
      const written = encoder.encodeInto(text, frame.subarray(at)).written;
      lengths.push([key, written]);
      at += written;
    }
    const meta = envelope(lengths);
    new DataView(frame.buffer).setUint32(0, room);
    frame.set(meta, 4);
    frame.fill(32, 4 + meta.byteLength, 4 + room);
    const body = frame.subarray(0, at);
    const response = await fetchFn("ivra://localhost/__ivra/call", { method: "POST", body });
    // One letter says what follows: a value's JSON, a text as it is, or an error.
    const answer = await response.text();
    const rest = answer.slice(1);
    switch (answer.charAt(0)) {
      case "j":
        return parse(rest);
      case "t":
        return rest;
      case "e":
        throw failure(rest);
      default:
        throw new Error("The answer to " + name + " is damaged");
    }
  }

  // Commands whose answer is a long text: a framed answer carries it as it
  // is, where a script message's reply would escape it, copy it between the
  // processes and have it parsed again.
  const longAnswers = new Set(["read_manifest"]);

  function dispatch(kind, name, args) {
    try {
      if (travelsFramed(args)) return sendFramed(kind, name, args);
      if (kind === "invoke" && longAnswers.has(name) && (args === undefined || isArgumentObject(args))) {
        return sendFramed(kind, name, args === undefined ? {} : args);
      }
    } catch (error) {
      return Promise.reject(new Error("Could not send " + name + ": " + (error && error.message)));
    }
    return send(kind, name, args);
  }

  const bridge = Object.freeze({
    label,
    compositing,
    invoke: (name, args) => dispatch("invoke", String(name), args),
    call: (operation, args) => dispatch("call", String(operation), args),
    listen: (event, handler) =>
      send("call", "event:listen", { event }).then(() => {
        const id = nextListener++;
        if (!listeners.has(event)) listeners.set(event, new Map());
        listeners.get(event).set(id, handler);
        return id;
      }),
    unlisten: (event, id) =>
      send("call", "event:unlisten", { event }).then(() => {
        const forEvent = listeners.get(event);
        if (forEvent) forEvent.delete(id);
        return null;
      }),
    emit: (event, payload) => send("call", "event:emit", { event, payload: payload === undefined ? null : payload }),
    emitTo: (target, event, payload) =>
      send("call", "event:emit-to", { target, event, payload: payload === undefined ? null : payload }),
  });

  // sender: the label of the window whose page emitted the event; events of
  // the back-end come without one.
  function deliver(event, payload, sender) {
    const forEvent = listeners.get(event);
    if (!forEvent) return;
    const from = typeof sender === "string" ? sender : null;
    for (const handler of Array.from(forEvent.values())) {
      try {
        handler({ event, payload, windowLabel: label, sender: from });
      } catch (error) {
        console.error(error);
      }
    }
  }

  Object.defineProperty(window, "__IVRA__", { value: bridge, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__IVRA_EVENT__", { value: deliver, writable: false, configurable: false, enumerable: false });
})();
)JS";

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::string bridge_script(std::string_view secret, std::string_view label, bool compositing) {
  std::string script(kBridgeScript);
  // Both go inside a JS string literal: the label as JSON text without its
  // quotes, the secret is hex.
  std::string label_text = to_compact(OrderedJson(label));
  label_text = label_text.substr(1, label_text.size() - 2);
  replace_all(script, "@SECRET@", secret);
  replace_all(script, "@LABEL@", label_text);
  replace_all(script, "@COMPOSITING@", compositing ? "true" : "false");
  return script;
}

}  // namespace ivra::desktop
