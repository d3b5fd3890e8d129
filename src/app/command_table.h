#pragma once
// The one table of the front-end's named commands and the dispatcher that
// serves them. Each row names the command, its argument keys (their types come
// from the serving lambda's parameters) and how it is served.

#include <array>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "app/command_args.h"
#include "app/typescript_form.h"
#include "base/json.h"
#include "base/result.h"

namespace ivra::desktop {
class AppHandle;
}
namespace ivra::bilibili_loopback {
class BilibiliLoopback;
}
namespace ivra::node {
class NodeToggle;
}

namespace ivra::app {

// What a command can reach besides its arguments.
struct CommandServices {
  // The running shell; nullptr where there is none (the developer tool).
  desktop::AppHandle* app = nullptr;
  // The application's identity, which names its data folder.
  std::string identifier;
  // The video loopback service held by the shell.
  std::shared_ptr<bilibili_loopback::BilibiliLoopback> loopback;
  // Runs the asynchronous command's work off the calling thread. The default
  // starts a detached thread.
  std::function<void(std::function<void()>)> run_async;
  // Called after set_hotkey_enabled has switched, so the menu-bar item can
  // show the new state.
  std::function<void(bool)> hotkey_menu_changed;
  // Whether the desktop shows the menu-bar item now; unset: there is none.
  std::function<bool()> tray_shown;
  // Node toggle's state; the node-toggle commands need it.
  node::NodeToggle* node_toggle = nullptr;
};

// Receives exactly one answer per call.
using Resolver = std::function<void(Result<OrderedJson>)>;

struct ArgInfo {
  std::string_view key;
  std::string_view type;
  bool optional = false;
  // The argument's TypeScript form, for the page's declarations.
  std::string (*typescript)(TypeScriptDecls&) = nullptr;
};

struct CommandRow {
  std::string_view name;
  std::vector<ArgInfo> args;
  // The answer's TypeScript form, from the serving lambda's result type.
  std::string (*answer_typescript)(TypeScriptDecls&) = nullptr;
  bool asynchronous = false;
  // Converts the arguments in table order; on success yields the call to make.
  std::function<Result<std::function<Result<OrderedJson>()>>(CommandServices&, const CommandArgs&)> bind;
};

// Answer conversion: void and an empty optional are null, Json keeps its
// sorted keys, other values go through nlohmann's to_json for OrderedJson.
template <typename R>
Result<OrderedJson> answer_json(Result<R> result) {
  if (!result) return fail(std::move(result).error());
  if constexpr (std::is_void_v<R>) {
    return OrderedJson(nullptr);
  } else if constexpr (std::is_same_v<R, Json>) {
    return to_ordered(*result);
  } else if constexpr (detail::IsOptional<R>::value) {
    if (!*result) return OrderedJson(nullptr);
    return OrderedJson(std::move(**result));
  } else {
    return OrderedJson(std::move(*result));
  }
}

// How an argument reads in TypeScript: the ArgType's own form where it has one
// (bytes, toggles), otherwise the form of its C++ type.
template <typename T>
std::string argument_typescript(TypeScriptDecls& decls) {
  if constexpr (requires { ArgType<T>::typescript; }) {
    return std::string(ArgType<T>::typescript);
  } else {
    return typescript_form<T>(decls, TypeScriptSide::argument);
  }
}

namespace detail {

template <typename T>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};

template <typename F>
struct ServeSignature : ServeSignature<decltype(&F::operator())> {};
template <typename C, typename R, typename... A>
struct ServeSignature<R (C::*)(CommandServices&, A...) const> {
  using Answer = typename ResultValue<R>::type;
  using Args = std::tuple<std::decay_t<A>...>;
};

template <typename Tuple, size_t... I>
Result<Tuple> take_all([[maybe_unused]] const CommandArgs& args, [[maybe_unused]] std::string_view command,
                       [[maybe_unused]] const std::array<std::string_view, sizeof...(I)>& keys, std::index_sequence<I...>) {
  Tuple values;
  Failure error;
  bool failed = false;
  // Arguments are taken in table order; after the first failure the rest are
  // not looked at.
  (
      [&] {
        if (failed) return;
        auto value = take_arg<std::tuple_element_t<I, Tuple>>(args, command, keys[I]);
        if (!value) {
          failed = true;
          error = std::move(value).error();
        } else {
          std::get<I>(values) = std::move(*value);
        }
      }(),
      ...);
  if (failed) return fail(std::move(error));
  return values;
}

}  // namespace detail

// One table row. serve is a lambda taking (CommandServices&, arguments...) and
// returning Result<T>; keys name the arguments in the same order.
template <typename F, size_t N>
CommandRow row(std::string_view name, const std::array<std::string_view, N>& keys, F serve,
               bool asynchronous = false) {
  using Sig = detail::ServeSignature<F>;
  using Args = typename Sig::Args;
  static_assert(std::tuple_size_v<Args> == N, "one key per argument");
  CommandRow out;
  out.name = name;
  out.asynchronous = asynchronous;
  [&]<size_t... I>(std::index_sequence<I...>) {
    out.args = {ArgInfo{keys[I], ArgType<std::tuple_element_t<I, Args>>::name,
                        OptionalArg<std::tuple_element_t<I, Args>>,
                        &argument_typescript<std::tuple_element_t<I, Args>>}...};
  }(std::make_index_sequence<N>());
  out.answer_typescript = [](TypeScriptDecls& decls) {
    return typescript_form<typename Sig::Answer>(decls, TypeScriptSide::answer);
  };
  out.bind = [name, keys, serve](CommandServices& services,
                                 const CommandArgs& args) -> Result<std::function<Result<OrderedJson>()>> {
    auto values = TRY(detail::take_all<Args>(args, name, keys, std::make_index_sequence<N>()));
    return std::function<Result<OrderedJson>()>(
        [&services, serve, values = std::move(values)]() mutable -> Result<OrderedJson> {
          return std::apply(
              [&](auto&... unpacked) { return answer_json(serve(services, std::move(unpacked)...)); }, values);
        });
  };
  return out;
}

template <typename F>
CommandRow row(std::string_view name, F serve, bool asynchronous = false) {
  return row(name, std::array<std::string_view, 0>{}, std::move(serve), asynchronous);
}

// The rows of each area, gathered by command_table().
std::vector<CommandRow> inline_command_rows();
std::vector<CommandRow> package_command_rows();
std::vector<CommandRow> fs_command_rows();
std::vector<CommandRow> node_command_rows();
std::vector<CommandRow> hotkey_command_rows();
std::vector<CommandRow> video_command_rows();

// Every row, in table order.
std::span<const CommandRow> command_table();

// Serves one call. Returns false when the name is not in the table (the
// caller then rejects with command_not_found_message); otherwise the resolver
// receives exactly one answer, at once or, for the asynchronous command, later
// from another thread.
bool dispatch_command(std::string_view name, const CommandArgs& args, CommandServices& services,
                      Resolver resolve);

std::string command_not_found_message(std::string_view name);

// The platform this build is for, as get_platform answers: "macos" or "linux".
std::string_view platform_name();

}  // namespace ivra::app
