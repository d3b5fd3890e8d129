// The typing guard's view into other programs on Linux: the desktop's
// accessibility bus (AT-SPI), on which GTK and Qt programs publish their
// widgets, which one has the focus, its role and whether it is editable.
//
// The bus is spoken to through GDBus, whose blocking calls are safe on any
// thread and each take a time-out: every call gets what is left of the
// query's deadline, so a program that hangs delays one key press by the
// deadline at most.

#include <atspi/atspi-constants.h>
#include <gio/gio.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/accessibility.h"

namespace ivra::platform {

std::string_view ax_unreadable_text(int code) {
  switch (static_cast<AxUnreadable>(code)) {
    case AxUnreadable::kNoBus: return "no accessibility bus runs on this desktop";
    case AxUnreadable::kNotPublished: return "Resolve publishes nothing on the accessibility bus";
    case AxUnreadable::kNoFocus: return "Resolve publishes no focused element on the accessibility bus";
    case AxUnreadable::kTimedOut: return "the accessibility bus did not answer in time";
  }
  return {};
}

namespace {

// The whole query, as long as macOS gives one accessibility message before it
// gives up on the other application.
constexpr auto kDeadline = std::chrono::seconds(6);
// A search for the focused element visits at most this many elements; a
// grading application's window holds a few hundred.
constexpr int kMaxVisited = 5000;
// How long a desktop without an accessibility bus is taken to stay so, before
// the bus is looked for again.
constexpr auto kNoBusRetry = std::chrono::seconds(10);
// Children read for the depth search of the guard, per element.
constexpr std::size_t kMaxChildren = 256;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kRoot = "/org/a11y/atspi/accessible/root";

using Clock = std::chrono::steady_clock;

std::unexpected<int> unreadable(AxUnreadable why) { return std::unexpected(static_cast<int>(why)); }

// What the guard reads of one element.
struct Snapshot {
  std::optional<std::string> role;
  bool editable = false;
  std::vector<Snapshot> children;
};

class SnapshotElement final : public AxElement {
 public:
  explicit SnapshotElement(Snapshot snapshot) : snapshot_(std::move(snapshot)) {}
  std::optional<std::string> role() override { return snapshot_.role; }
  bool value_settable() override { return snapshot_.editable; }
  std::vector<std::unique_ptr<AxElement>> children() override {
    std::vector<std::unique_ptr<AxElement>> out;
    for (auto& child : snapshot_.children) out.push_back(std::make_unique<SnapshotElement>(std::move(child)));
    snapshot_.children.clear();
    return out;
  }

 private:
  Snapshot snapshot_;
};

struct Unref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
struct VariantUnref {
  void operator()(GVariant* p) const {
    if (p != nullptr) g_variant_unref(p);
  }
};
using Reply = std::unique_ptr<GVariant, VariantUnref>;

// One element on the bus: the program's bus name and the element's path.
struct Element {
  std::string name;
  std::string path;
};

// The roles of elements that take typed text.
bool is_text_role(std::uint32_t role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;
  }
}

bool has_state(const std::vector<std::uint32_t>& words, unsigned state) {
  return state / 32 < words.size() && (words[state / 32] >> (state % 32)) & 1u;
}

class Query {
 public:
  Query(GDBusConnection* bus, Clock::time_point deadline) : bus_(bus), deadline_(deadline) {}

  bool timed_out() const { return timed_out_ || Clock::now() >= deadline_; }

  // A method call with what is left of the deadline; nothing on any error.
  Reply call(const Element& at, const char* interface, const char* method, GVariant* args, const char* type) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now()).count();
    if (left <= 0) {
      timed_out_ = true;
      if (args != nullptr) g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GError* error = nullptr;
    Reply reply(g_dbus_connection_call_sync(bus_, at.name.c_str(), at.path.c_str(), interface, method, args,
                                            G_VARIANT_TYPE(type), G_DBUS_CALL_FLAGS_NONE,
                                            static_cast<int>(left), nullptr, &error));
    if (error != nullptr) {
      if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) timed_out_ = true;
      g_error_free(error);
    }
    return reply;
  }

  std::vector<Element> children(const Element& at, std::size_t limit) {
    std::vector<Element> out;
    Reply reply = call(at, kAccessible, "GetChildren", nullptr, "(a(so))");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(a(so))", &iter);
    const char* name = nullptr;
    const char* path = nullptr;
    while (out.size() < limit && g_variant_iter_next(iter, "(&s&o)", &name, &path)) out.push_back({name, path});
    g_variant_iter_free(iter);
    return out;
  }

  std::size_t child_count(const Element& at) { return children(at, kMaxChildren).size(); }

  std::vector<std::uint32_t> states(const Element& at) {
    std::vector<std::uint32_t> out;
    Reply reply = call(at, kAccessible, "GetState", nullptr, "(au)");
    if (!reply) return out;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(au)", &iter);
    std::uint32_t word = 0;
    while (g_variant_iter_next(iter, "u", &word)) out.push_back(word);
    g_variant_iter_free(iter);
    return out;
  }

  std::optional<std::uint32_t> role(const Element& at) {
    Reply reply = call(at, kAccessible, "GetRole", nullptr, "(u)");
    if (!reply) return std::nullopt;
    std::uint32_t role = 0;
    g_variant_get(reply.get(), "(u)", &role);
    return role;
  }

  std::optional<std::string> role_name(const Element& at) {
    Reply reply = call(at, kAccessible, "GetRoleName", nullptr, "(s)");
    if (!reply) return std::nullopt;
    const char* name = nullptr;
    g_variant_get(reply.get(), "(&s)", &name);
    return std::string(name);
  }

  std::optional<int> process_of(const std::string& bus_name) {
    Reply reply = call({"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                       "GetConnectionUnixProcessID", g_variant_new("(s)", bus_name.c_str()), "(u)");
    if (!reply) return std::nullopt;
    std::uint32_t pid = 0;
    g_variant_get(reply.get(), "(u)", &pid);
    return static_cast<int>(pid);
  }

  Snapshot snapshot_of(const Element& at, int depth) {
    Snapshot out;
    out.role = role_name(at);
    const auto role = this->role(at);
    out.editable = (role && is_text_role(*role)) || has_state(states(at), ATSPI_STATE_EDITABLE);
    // The guard searches two levels below the focused element and counts the
    // children of the last level without reading them.
    if (depth < 2) {
      for (const auto& child : children(at, kMaxChildren)) out.children.push_back(snapshot_of(child, depth + 1));
    } else {
      out.children.resize(child_count(at));
    }
    return out;
  }

  // The focused element below an application: a walk through the elements
  // on show, depth first, bounded in elements and time.
  std::optional<Element> focused_below(const Element& app) {
    std::vector<Element> stack = children(app, kMaxChildren);
    std::reverse(stack.begin(), stack.end());
    int visited = 0;
    while (!stack.empty() && visited < kMaxVisited && !timed_out()) {
      Element element = std::move(stack.back());
      stack.pop_back();
      ++visited;
      const auto words = states(element);
      if (has_state(words, ATSPI_STATE_FOCUSED)) return element;
      if (!has_state(words, ATSPI_STATE_SHOWING)) continue;
      auto children = this->children(element, kMaxChildren);
      for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
    }
    return std::nullopt;
  }

 private:
  GDBusConnection* bus_;
  Clock::time_point deadline_;
  bool timed_out_ = false;
};

// The accessibility bus's address: the desktop's setting, else the session
// bus's answer, as the desktop's own programs find it.
std::optional<std::string> bus_address(Clock::time_point deadline) {
  if (const char* set = std::getenv("AT_SPI_BUS_ADDRESS"); set != nullptr && *set != '\0') return std::string(set);
  GError* error = nullptr;
  std::unique_ptr<GDBusConnection, Unref> session(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!session) {
    g_error_free(error);
    return std::nullopt;
  }
  Query query(session.get(), deadline);
  Reply reply = query.call({"org.a11y.Bus", "/org/a11y/bus"}, "org.a11y.Bus", "GetAddress", nullptr, "(s)");
  if (!reply) return std::nullopt;
  const char* address = nullptr;
  g_variant_get(reply.get(), "(&s)", &address);
  return std::string(address);
}

// The X11 desktop has no permission gate for reading other programs'
// accessible elements: the process counts as trusted.
class AtspiAccessibility final : public Accessibility {
 public:
  bool is_process_trusted() override { return true; }

  std::expected<std::unique_ptr<AxElement>, int> focused_element(int pid) override {
    const auto deadline = Clock::now() + kDeadline;
    std::lock_guard lock(mutex_);
    if (bus_ && g_dbus_connection_is_closed(bus_.get())) bus_.reset();
    if (!bus_) {
      if (Clock::now() < look_again_) return unreadable(AxUnreadable::kNoBus);
      look_again_ = Clock::now() + kNoBusRetry;
      const auto address = bus_address(deadline);
      if (!address) return unreadable(AxUnreadable::kNoBus);
      GError* error = nullptr;
      bus_.reset(g_dbus_connection_new_for_address_sync(
          address->c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error));
      if (!bus_) {
        g_error_free(error);
        return unreadable(AxUnreadable::kNoBus);
      }
    }
    Query query(bus_.get(), deadline);
    std::optional<Element> app;
    for (auto& candidate : query.children({"org.a11y.atspi.Registry", kRoot}, static_cast<std::size_t>(kMaxVisited))) {
      if (query.process_of(candidate.name) == pid) {
        app = std::move(candidate);
        break;
      }
    }
    if (query.timed_out()) return unreadable(AxUnreadable::kTimedOut);
    if (!app) return unreadable(AxUnreadable::kNotPublished);
    const auto focused = query.focused_below(*app);
    if (query.timed_out()) return unreadable(AxUnreadable::kTimedOut);
    if (!focused) return unreadable(AxUnreadable::kNoFocus);
    auto snapshot = query.snapshot_of(*focused, 0);
    if (query.timed_out()) return unreadable(AxUnreadable::kTimedOut);
    return std::make_unique<SnapshotElement>(std::move(snapshot));
  }

 private:
  std::mutex mutex_;
  std::unique_ptr<GDBusConnection, Unref> bus_;
  Clock::time_point look_again_{};
};

}  // namespace

Accessibility& system_accessibility() {
  static AtspiAccessibility ax;
  return ax;
}

}  // namespace ivra::platform
