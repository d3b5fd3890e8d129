// Calls from a window's page, sent as script messages (or, with bytes, as
// framed requests to our scheme): the program's commands go to the
// application's dispatcher, the shell's own facilities to the facility table.

#include <fmt/format.h>

#include <cstdio>

#include "base/text.h"
#include "base/user_chosen_paths.h"
#include "config/app_context.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {

namespace {

// A reply to a script message, answered once, possibly later.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

void send_reply(PendingReply pending, const Result<OrderedJson>& answer) {
  if (answer) {
    JSCValue* value = jsc_value_new_string(pending.context, to_compact(*answer).c_str());
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
  } else {
    webkit_script_message_reply_return_error_message(pending.reply, failure_text(answer.error()).c_str());
  }
  webkit_script_message_reply_unref(pending.reply);
  g_object_unref(pending.context);
}

void on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  ShellWindow& window = *static_cast<ShellWindow*>(data);
  PendingReply pending{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  auto answer = [pending](Result<OrderedJson> result) { send_reply(pending, result); };
  if (!jsc_value_is_string(value)) {
    answer(fail("the bridge call was refused: it is not a text"));
    return;
  }
  char* text = jsc_value_to_string(value);
  auto call = parse_call_text(text, window.state->secret);
  g_free(text);
  if (!call) {
    answer(fail(call.error()));
    return;
  }
  serve_call(window, std::move(*call), std::move(answer));
}

void serve_command(ShellWindow& window, BridgeCall& call, Answer answer) {
  ShellState& state = *window.state;
  const char* uri = webkit_web_view_get_uri(window.view);
  const bool local = uri != nullptr && is_own_origin(uri);
  if (!config::command_permitted(window.label, local, call.name)) {
    std::fprintf(stderr, "[permissions] refused the command %s on window %s\n", escape_controls(call.name).c_str(),
                 window.label.c_str());
    answer(fail(ErrorKind::Refused, config::command_refused_message(call.name, window.label)));
    return;
  }
  // The dispatcher may answer on another thread; the page's reply is sent
  // from the main thread.
  auto once = [&state, answer](Result<OrderedJson> result) mutable {
    if (state.on_main_thread()) {
      answer(std::move(result));
    } else {
      state.shell->run_on_main_thread([answer, result = std::move(result)]() mutable { answer(std::move(result)); });
    }
  };
  // The command may act on what the user chose in this window, and only there.
  const user_paths::CallingWindow calling(window.label);
  if (state.commands == nullptr || !state.commands->dispatch(call.name, call.args, call.bytes, std::move(once))) {
    answer(fail(command_not_found_message(call.name)));
  }
}

}  // namespace

void connect_script_messages(ShellWindow& window) {
  webkit_user_content_manager_register_script_message_handler_with_reply(
      window.content, std::string(kMessageHandler).c_str(), nullptr);
  const std::string signal = "script-message-with-reply-received::" + std::string(kMessageHandler);
  g_signal_connect(window.content, signal.c_str(), G_CALLBACK(&on_script_message), &window);
}

void serve_call(ShellWindow& window, BridgeCall call, Answer answer) {
  if (call.kind == CallKind::Invoke) {
    serve_command(window, call, std::move(answer));
    return;
  }
  serve_facility_call(window, call.name, call.args, std::move(answer));
}

}  // namespace ivra::desktop
