// The typing guard's view into other programs on Linux: the desktop's
// accessibility bus (AT-SPI), on which GTK and Qt programs publish their
// widgets, which one has the focus, its role and whether it is editable.
//
// Every AT-SPI call is a D-Bus round trip that blocks until the other
// program answers, and libatspi keeps process-wide state that only one
// thread may touch. So one worker thread of our own makes every call, on a
// main context of its own, and the caller waits for its answer no longer
// than the deadline: a program that hangs delays one key press by the
// deadline at most, and while the worker is still stuck later presses are
// answered at once.

#include <atspi/atspi.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
// One call to another program: a hung one is given up on well inside the
// deadline, so that the worker is free again soon.
constexpr int kCallTimeoutMs = 1000;
// A search for the focused element visits at most this many elements; a
// grading application's window holds a few hundred.
constexpr int kMaxVisited = 5000;
// Children read for the depth search of the guard, per element.
constexpr int kMaxChildren = 256;

using Clock = std::chrono::steady_clock;

// What the guard reads of one element, taken on the worker thread so that the
// caller never touches libatspi.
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

template <typename T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};

struct Unref {
  void operator()(gpointer p) const {
    if (p != nullptr) g_object_unref(p);
  }
};
using AccessiblePtr = std::unique_ptr<AtspiAccessible, Unref>;
using StatesPtr = std::unique_ptr<AtspiStateSet, Unref>;

// Calls that fail count as nothing; the GError is dropped.
class NoError {
 public:
  NoError() = default;
  NoError(const NoError&) = delete;
  NoError& operator=(const NoError&) = delete;
  ~NoError() {
    if (error_ != nullptr) g_error_free(error_);
  }
  GError** out() { return &error_; }
  bool failed() const { return error_ != nullptr; }

 private:
  GError* error_ = nullptr;
};

bool has_state(AtspiAccessible* object, AtspiStateType state) {
  StatesPtr states(atspi_accessible_get_state_set(object));
  return states && atspi_state_set_contains(states.get(), state);
}

// The roles of elements that take typed text.
bool is_text_role(AtspiRole role) {
  switch (role) {
    case ATSPI_ROLE_TEXT:
    case ATSPI_ROLE_ENTRY:
    case ATSPI_ROLE_PASSWORD_TEXT:
    case ATSPI_ROLE_TERMINAL:
    case ATSPI_ROLE_SPIN_BUTTON: return true;
    default: return false;
  }
}

std::vector<AccessiblePtr> children_of(AtspiAccessible* object, int limit) {
  std::vector<AccessiblePtr> out;
  NoError error;
  const int count = atspi_accessible_get_child_count(object, error.out());
  for (int i = 0; i < count && i < limit; ++i) {
    NoError child_error;
    if (AccessiblePtr child{atspi_accessible_get_child_at_index(object, i, child_error.out())}) out.push_back(std::move(child));
  }
  return out;
}

Snapshot snapshot_of(AtspiAccessible* object, int depth) {
  Snapshot out;
  NoError role_error;
  if (std::unique_ptr<gchar, GFree<gchar>> name{atspi_accessible_get_role_name(object, role_error.out())}) {
    out.role = name.get();
  }
  NoError error;
  out.editable = is_text_role(atspi_accessible_get_role(object, error.out())) || has_state(object, ATSPI_STATE_EDITABLE);
  // The guard searches two levels below the focused element and counts the
  // children of the last level without reading them.
  if (depth < 2) {
    for (auto& child : children_of(object, kMaxChildren)) out.children.push_back(snapshot_of(child.get(), depth + 1));
  } else {
    NoError count_error;
    const int count = atspi_accessible_get_child_count(object, count_error.out());
    out.children.resize(static_cast<std::size_t>(std::clamp(count, 0, kMaxChildren)));
  }
  return out;
}

// The focused element below an application, found through the Collection
// interface in one call where the program offers it.
AccessiblePtr focused_by_collection(AtspiAccessible* app) {
  std::unique_ptr<AtspiCollection, Unref> collection(atspi_accessible_get_collection_iface(app));
  if (!collection) return nullptr;
  StatesPtr states(atspi_state_set_new(nullptr));
  atspi_state_set_add(states.get(), ATSPI_STATE_FOCUSED);
  std::unique_ptr<AtspiMatchRule, Unref> rule(atspi_match_rule_new(states.get(), ATSPI_Collection_MATCH_ALL, nullptr,
                                                                   ATSPI_Collection_MATCH_NONE, nullptr,
                                                                   ATSPI_Collection_MATCH_NONE, nullptr,
                                                                   ATSPI_Collection_MATCH_NONE, FALSE));
  NoError error;
  GArray* matches =
      atspi_collection_get_matches(collection.get(), rule.get(), ATSPI_Collection_SORT_ORDER_CANONICAL, 1, TRUE, error.out());
  if (matches == nullptr) return nullptr;
  AccessiblePtr found;
  if (matches->len > 0) found.reset(static_cast<AtspiAccessible*>(g_object_ref(g_array_index(matches, AtspiAccessible*, 0))));
  for (guint i = 0; i < matches->len; ++i) g_object_unref(g_array_index(matches, AtspiAccessible*, i));
  g_array_free(matches, TRUE);
  return found;
}

// Otherwise a walk through the elements on show, depth first, bounded in
// elements and time.
AccessiblePtr focused_by_walk(AtspiAccessible* app, Clock::time_point deadline) {
  std::vector<AccessiblePtr> stack = children_of(app, kMaxChildren);
  int visited = 0;
  while (!stack.empty() && visited < kMaxVisited && Clock::now() < deadline) {
    AccessiblePtr object = std::move(stack.back());
    stack.pop_back();
    ++visited;
    StatesPtr states(atspi_accessible_get_state_set(object.get()));
    if (!states) continue;
    if (atspi_state_set_contains(states.get(), ATSPI_STATE_FOCUSED)) return object;
    if (!atspi_state_set_contains(states.get(), ATSPI_STATE_SHOWING)) continue;
    auto children = children_of(object.get(), kMaxChildren);
    for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(std::move(*it));
  }
  return nullptr;
}

using Answer = std::expected<Snapshot, int>;

class AtspiWorker {
 public:
  AtspiWorker() : thread_([this] { run(); }) { thread_.detach(); }

  Answer query(int pid) {
    auto job = std::make_shared<Job>();
    job->pid = pid;
    job->deadline = Clock::now() + kDeadline;
    std::unique_lock lock(mutex_);
    // A worker still waiting on an earlier call would answer this one late.
    if (busy_) return std::unexpected(static_cast<int>(AxUnreadable::kTimedOut));
    busy_ = true;
    job_ = job;
    wake_.notify_all();
    if (!done_.wait_until(lock, job->deadline, [&] { return job->answer.has_value(); })) {
      return std::unexpected(static_cast<int>(AxUnreadable::kTimedOut));
    }
    return std::move(*job->answer);
  }

 private:
  struct Job {
    int pid = 0;
    Clock::time_point deadline;
    std::optional<Answer> answer;
  };

  void run() {
    // libatspi dispatches the bus's signals on this context, which only this
    // thread iterates, rather than on the desktop shell's main loop.
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    atspi_set_main_context(context);
    const int init = atspi_init();
    const bool have_bus = init == 0 || init == 1;
    if (have_bus) atspi_set_timeout(kCallTimeoutMs, 0);
    for (;;) {
      std::shared_ptr<Job> job;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [&] { return job_ != nullptr; });
        job = std::move(job_);
      }
      while (g_main_context_iteration(context, FALSE)) {
      }
      Answer answer = have_bus ? find_focused(job->pid, job->deadline)
                               : std::unexpected(static_cast<int>(AxUnreadable::kNoBus));
      std::lock_guard lock(mutex_);
      job->answer = std::move(answer);
      busy_ = false;
      done_.notify_all();
    }
  }

  static Answer find_focused(int pid, Clock::time_point deadline) {
    AccessiblePtr desktop(atspi_get_desktop(0));
    if (!desktop) return std::unexpected(static_cast<int>(AxUnreadable::kNoBus));
    // The list of applications changes as programs come and go.
    atspi_accessible_clear_cache(desktop.get());
    AccessiblePtr app;
    bool listed = false;
    for (auto& candidate : children_of(desktop.get(), kMaxVisited)) {
      listed = true;
      NoError error;
      if (static_cast<int>(atspi_accessible_get_process_id(candidate.get(), error.out())) == pid && !error.failed()) {
        app = std::move(candidate);
        break;
      }
      if (Clock::now() >= deadline) return std::unexpected(static_cast<int>(AxUnreadable::kTimedOut));
    }
    if (!app) {
      // A bus without even our own process on it gives no answer at all.
      return std::unexpected(static_cast<int>(listed ? AxUnreadable::kNotPublished : AxUnreadable::kNoBus));
    }
    // The focus moves between queries; every state is read afresh.
    atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
    atspi_accessible_clear_cache(app.get());
    AccessiblePtr focused = focused_by_collection(app.get());
    if (!focused) focused = focused_by_walk(app.get(), deadline);
    if (!focused) {
      return std::unexpected(
          static_cast<int>(Clock::now() >= deadline ? AxUnreadable::kTimedOut : AxUnreadable::kNoFocus));
    }
    return snapshot_of(focused.get(), 0);
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_;
  std::shared_ptr<Job> job_;
  bool busy_ = false;
  std::thread thread_;
};

// The X11 desktop has no permission gate for reading other programs'
// accessible elements: the process counts as trusted.
class AtspiAccessibility final : public Accessibility {
 public:
  bool is_process_trusted() override { return true; }
  std::expected<std::unique_ptr<AxElement>, int> focused_element(int pid) override {
    // Never destroyed: its thread may still wait on a call at exit.
    static auto* worker = new AtspiWorker;
    auto answer = worker->query(pid);
    if (!answer) return std::unexpected(answer.error());
    return std::make_unique<SnapshotElement>(std::move(*answer));
  }
};

}  // namespace

Accessibility& system_accessibility() {
  static AtspiAccessibility ax;
  return ax;
}

}  // namespace ivra::platform
