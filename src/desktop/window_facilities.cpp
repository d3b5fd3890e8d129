// The window operations of the facility table. Each acts on the window named
// by the argument "label", or else on the caller's own window.

#include <fmt/format.h>


#include "base/error.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

Result<ShellWindow*> target_of(ShellWindow& caller, const Json& args) {
  const std::string label = args.is_object() && args.contains("label") && args["label"].is_string()
                                ? args["label"].get<std::string>()
                                : caller.label;
  ShellWindow* window = caller.state->find(label);
  if (window == nullptr) return failf(ErrorKind::NotFound, "window not found: {}", label);
  return window;
}

Result<OrderedJson> done(Result<void> result) {
  if (!result) return fail(std::move(result).error());
  return OrderedJson(nullptr);
}

template <typename T>
Result<OrderedJson> value_of(Result<T> result) {
  if (!result) return fail(std::move(result).error());
  return OrderedJson(*result);
}

// Answers with what act makes of the target window.
template <typename Act>
void on_target(ShellWindow& caller, const Json& args, Answer& answer, Act act) {
  auto target = target_of(caller, args);
  if (!target) return answer(fail(target.error()));
  answer(act(**target));
}

Shell& shell_of(ShellWindow& window) { return *window.state->shell; }

OrderedJson monitor_json(const MonitorInfo& monitor) {
  OrderedJson out = OrderedJson::object();
  out["width"] = monitor.width_px;
  out["height"] = monitor.height_px;
  out["scaleFactor"] = monitor.scale_factor;
  return out;
}

}  // namespace

void window_show(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return done(shell_of(w).show_window(w.label)); });
}

void window_hide(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return done(shell_of(w).hide_window(w.label)); });
}

void window_set_focus(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return done(shell_of(w).focus_window(w.label)); });
}

void window_minimize(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return done(shell_of(w).minimize_window(w.label)); });
}

void window_center(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return done(shell_of(w).center_window(w.label)); });
}

void window_set_effects(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [&args](ShellWindow& w) -> Result<OrderedJson> {
    const auto effects = args.is_object() ? args.find("effects") : args.end();
    const std::string state = args.value("state", std::string("active"));
    const double radius =
        args.is_object() && args.contains("radius") && args["radius"].is_number() ? args["radius"].get<double>() : 0.0;
    if (effects != args.end() && effects->is_array()) {
      for (const Json& effect : *effects) {
        if (effect.is_string()) w.look->set_visual_effect(effect.get<std::string>(), state, radius);
      }
    }
    return OrderedJson(nullptr);
  });
}

void window_close(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    request_close(w);
    return OrderedJson(nullptr);
  });
}

void window_destroy(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    gtk_widget_destroy(w.window);
    return OrderedJson(nullptr);
  });
}

void window_set_title(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [&args](ShellWindow& w) -> Result<OrderedJson> {
    gtk_window_set_title(GTK_WINDOW(w.window), TRY(text_arg(args, "title")).c_str());
    return OrderedJson(nullptr);
  });
}

void window_title(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    const char* title = gtk_window_get_title(GTK_WINDOW(w.window));
    return OrderedJson(std::string(title != nullptr ? title : ""));
  });
}

void window_is_visible(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return value_of(shell_of(w).is_window_visible(w.label)); });
}

void window_is_minimized(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) { return value_of(shell_of(w).is_window_minimized(w.label)); });
}

void window_is_fullscreen(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> { return OrderedJson(w.fullscreen); });
}

void window_is_focused(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    return OrderedJson(static_cast<bool>(gtk_window_is_active(GTK_WINDOW(w.window))));
  });
}

void window_is_maximized(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    return OrderedJson(static_cast<bool>(gtk_window_is_maximized(GTK_WINDOW(w.window))));
  });
}

void window_set_size(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [&args](ShellWindow& w) -> Result<OrderedJson> {
    const int width = TRY(int_arg(args, "width"));
    const int height = TRY(int_arg(args, "height"));
    return done(shell_of(w).set_window_size(w.label, width, height));
  });
}

// Inner and outer size are the same here: the frame is the window manager's.
void window_size(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(w.window), &width, &height);
    const int scale = gtk_widget_get_scale_factor(w.window);
    OrderedJson out = OrderedJson::object();
    out["width"] = width * scale;
    out["height"] = height * scale;
    return out;
  });
}

void window_scale_factor(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    return OrderedJson(gtk_widget_get_scale_factor(w.window));
  });
}

void window_monitor(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    return monitor_json(TRY(shell_of(w).window_monitor(w.label)));
  });
}

void window_toggle_maximize(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    GtkWindow* gtk = GTK_WINDOW(w.window);
    if (gtk_window_is_maximized(gtk)) {
      gtk_window_unmaximize(gtk);
    } else {
      gtk_window_maximize(gtk);
    }
    return OrderedJson(nullptr);
  });
}

void window_start_dragging(ShellWindow& caller, const Json& args, Answer answer) {
  on_target(caller, args, answer, [](ShellWindow& w) -> Result<OrderedJson> {
    GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(w.window));
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer == nullptr) return fail("there is no pointer to drag the window with");
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(w.window), 1, x, y, GDK_CURRENT_TIME);
    return OrderedJson(nullptr);
  });
}

}  // namespace ivra::desktop
