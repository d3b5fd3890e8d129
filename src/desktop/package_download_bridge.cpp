// The shell's package downloads as the page calls them: each runs on a
// thread of its own, tells the window that asked how far it got, and answers
// on the main thread once its answer is written (or refused).

#include <fmt/format.h>

#include <algorithm>
#include <cmath>


#include "base/error.h"
#include "config/app_context.h"
#include "desktop/facility_table.h"
#include "desktop/shell_private.h"

namespace ivra::desktop {

DownloadJobs::~DownloadJobs() { stop(); }

void DownloadJobs::reap_finished() {
  for (auto it = running_.begin(); it != running_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
}

Result<void> DownloadJobs::start(const std::string& key, Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return fail("the program is ending");
  reap_finished();
  if (by_key_.contains(key)) return failf("a download with the id {} is already running", key);
  auto cancelled = std::make_shared<std::atomic<bool>>(false);
  auto finished = std::make_shared<std::atomic<bool>>(false);
  by_key_.emplace(key, cancelled);
  // The page that follows a closed or reloaded one may take up the partial
  // file of a download that was cancelled with it: that download ends first.
  std::erase_if(abandoned_, [](const auto& flag) { return flag->load(); });
  std::thread thread([this, key, job = std::move(job), cancelled, finished, before = abandoned_] {
    {
      std::unique_lock wait(mutex_);
      ended_.wait(wait, [&] { return std::ranges::all_of(before, [](const auto& flag) { return flag->load(); }); });
    }
    job(*cancelled);
    {
      std::lock_guard done(mutex_);
      if (auto it = by_key_.find(key); it != by_key_.end() && it->second == cancelled) by_key_.erase(it);
      finished->store(true);
    }
    ended_.notify_all();
  });
  running_.push_back({key, std::move(cancelled), std::move(finished), std::move(thread)});
  return {};
}

void DownloadJobs::cancel_all_of(std::string_view prefix) {
  std::lock_guard lock(mutex_);
  for (auto& job : running_) {
    if (job.finished->load() || !job.key.starts_with(prefix)) continue;
    job.cancelled->store(true);
    abandoned_.push_back(job.finished);
  }
}

bool DownloadJobs::cancel(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto it = by_key_.find(key);
  if (it == by_key_.end()) return false;
  it->second->store(true);
  return true;
}

bool DownloadJobs::stopping() const { return stopping_flag_.load(); }

void DownloadJobs::stop() {
  std::vector<Running> running;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    stopping_flag_ = true;
    for (auto& job : running_) job.cancelled->store(true);
    running = std::move(running_);
    running_.clear();
  }
  for (auto& job : running) job.thread.join();
}

namespace {

constexpr std::string_view kProgressEvent = "ivra://download-progress";

Result<uint64_t> size_arg(const Json& args, std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (it == args.end() || it->is_null()) return uint64_t{0};
  if (!it->is_number()) return failf("argument `{}` must be a number", key);
  const double value = it->get<double>();
  if (!(value >= 0) || value > 9.0e15 || std::floor(value) != value) {
    return failf("argument `{}` must be a whole number of bytes", key);
  }
  return static_cast<uint64_t>(value);
}

std::string optional_text(const Json& args, std::string_view key) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

OrderedJson outcome_json(const PackageDownloadOutcome& outcome) {
  const auto optional = [](const std::optional<std::string>& text) {
    return text ? OrderedJson(*text) : OrderedJson(nullptr);
  };
  OrderedJson out = OrderedJson::object();
  out["stop"] = stop_name(outcome.stop);
  out["status"] = outcome.status;
  out["contentLength"] = optional(outcome.content_length);
  out["contentRange"] = optional(outcome.content_range);
  out["errorBody"] = outcome.error_body;
  out["path"] = outcome.path;
  out["offset"] = outcome.offset;
  out["received"] = outcome.received;
  out["fileSize"] = outcome.file_size;
  out["announcedTotal"] = outcome.announced_total;
  out["sha256"] = outcome.sha256;
  out["message"] = outcome.message;
  out["kind"] = outcome.kind;
  return out;
}

}  // namespace

Result<PackageDownloadRequest> download_request_of(const Json& args, uint64_t shell_max_bytes, std::string_view origin) {
  PackageDownloadRequest request;
  request.url = TRY(text_arg(args, "url"));
  request.origin = std::string(origin);
  request.token = optional_text(args, "token");
  request.file_name = optional_text(args, "fileName");
  request.resume_path = optional_text(args, "resumePath");
  request.resume_offset = TRY(size_arg(args, "resumeOffset"));
  request.ask_above_bytes = TRY(size_arg(args, "askAboveBytes"));
  // The page may only lower the shell's ceiling (language files are small).
  request.max_bytes = shell_max_bytes;
  if (const uint64_t most = TRY(size_arg(args, "maxBytes")); most > 0) {
    request.max_bytes = request.max_bytes > 0 ? std::min(request.max_bytes, most) : most;
  }
  if (const uint64_t ms = TRY(size_arg(args, "timeoutMs")); ms > 0) request.response_timeout = std::chrono::milliseconds(ms);
  if (const uint64_t ms = TRY(size_arg(args, "stallMs")); ms > 0) request.stall_limit = std::chrono::milliseconds(ms);
  // The token is only ever sent to the configured service.
  TRY(check_download_origin(request.url, request.origin));
  return request;
}

std::string job_key(std::string_view label, std::string_view id) { return fmt::format("{}\n{}", label, id); }

void cancel_window_downloads(ShellState& state, std::string_view label) {
  state.downloads.cancel_all_of(job_key(label, ""));
}

void download_package_file(ShellWindow& caller, const Json& args, Answer answer) {
  ShellState& state = *caller.state;
  auto id = text_arg(args, "id");
  if (!id) return answer(fail(id.error()));
  auto request = download_request_of(args, state.options.max_download_bytes, config::maker_service_origin());
  if (!request) return answer(fail(request.error()));
  if (!state.options.downloads.create) return answer(fail(facility_not_available_message("download:package")));

  Shell* shell = state.shell;
  DownloadJobs* jobs = &state.downloads;
  const DownloadFiles* files = &state.options.downloads;
  const std::string label = caller.label;
  auto job = [shell, jobs, files, label, id = *id, request = std::move(*request),
              answer](const std::atomic<bool>& cancelled) mutable {
    const DownloadProgressFn progress = [&](const std::string& path, uint64_t bytes, std::optional<uint64_t> total) {
      OrderedJson payload = {{"id", id}, {"path", path}, {"bytes", bytes}};
      payload["total"] = total ? OrderedJson(*total) : OrderedJson(nullptr);
      (void)shell->emit_to(label, kProgressEvent, payload);
    };
    auto outcome = download_package(request, *files, cancelled, progress);
    // A shell that is ending answers no page.
    if (jobs->stopping()) return;
    Result<OrderedJson> result = outcome ? Result<OrderedJson>(outcome_json(*outcome)) : fail(outcome.error());
    shell->run_on_main_thread([answer = std::move(answer), result = std::move(result)]() mutable {
      answer(std::move(result));
    });
  };
  if (auto started = state.downloads.start(job_key(label, *id), std::move(job)); !started) {
    answer(fail(started.error()));
  }
}

void cancel_package_download(ShellWindow& caller, const Json& args, Answer answer) {
  auto id = text_arg(args, "id");
  if (!id) return answer(fail(id.error()));
  answer(OrderedJson(caller.state->downloads.cancel(job_key(caller.label, *id))));
}

}  // namespace ivra::desktop
