// The self-updater as the page calls it. The network work runs on the
// shell's updater worker, off the main thread; answers and progress events
// go back through the main thread.

#include <fmt/format.h>

#include <filesystem>

#include "config/app_context.h"
#include "config/identity.h"
#include "desktop/shell_private.h"
#include "desktop/updater.h"

namespace ivra::desktop {

UpdaterWorker::~UpdaterWorker() { stop(); }

void UpdaterWorker::post(Job job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  jobs_.push_back(std::move(job));
  if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  wake_.notify_one();
}

void UpdaterWorker::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    cancelled_ = true;
    jobs_.clear();
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void UpdaterWorker::run() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (stopping_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job(cancelled_);
  }
}

namespace {

constexpr std::string_view kProgressEvent = "ivra://update-progress";

UpdateSource configured_source() {
  return UpdateSource{
      .endpoint = std::string(config::update_endpoint()),
      .pubkey = std::string(config::update_pubkey()),
      .current_version = std::string(config::kVersion),
      .target = current_update_target(),
  };
}

// Runs work on the updater's worker and answers on the main thread.
void on_worker(ShellWindow& caller, std::function<Result<OrderedJson>(const std::atomic<bool>&)> work, Answer answer) {
  Shell* shell = caller.state->shell;
  caller.state->updater.post([shell, work = std::move(work), answer = std::move(answer)](const std::atomic<bool>& cancelled) {
    Result<OrderedJson> result = work(cancelled);
    if (cancelled) return;
    shell->run_on_main_thread([answer, result = std::move(result)]() mutable { answer(std::move(result)); });
  });
}

Result<OrderedJson> check(const std::atomic<bool>& cancelled) {
  const auto update = TRY(fetch_update(configured_source(), &cancelled));
  if (!update) return OrderedJson(nullptr);
  OrderedJson out = OrderedJson::object();
  out["version"] = update->version;
  out["currentVersion"] = config::kVersion;
  out["notes"] = update->notes ? OrderedJson(*update->notes) : OrderedJson(nullptr);
  out["pubDate"] = update->pub_date ? OrderedJson(*update->pub_date) : OrderedJson(nullptr);
  return out;
}

}  // namespace

void check_for_update(ShellWindow& caller, const Json&, Answer answer) {
  on_worker(caller, &check, std::move(answer));
}

void download_and_install_update(ShellWindow& caller, const Json& args, Answer answer) {
  auto accepted = text_arg(args, "version");
  if (!accepted) return answer(fail(accepted.error()));
  Shell* shell = caller.state->shell;
  const std::string label = caller.label;
  auto work = [shell, label, accepted = *accepted](const std::atomic<bool>& cancelled) -> Result<OrderedJson> {
    auto send = [shell, &label](OrderedJson payload) { (void)shell->emit_to(label, kProgressEvent, payload); };
    const DownloadProgress progress{
        [&](uint64_t length) { send({{"event", "Started"}, {"data", {{"contentLength", length}}}}); },
        [&](uint64_t chunk) { send({{"event", "Progress"}, {"data", {{"chunkLength", chunk}}}}); },
        &cancelled,
    };
    std::error_code error;
    const auto program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("Failed to install the update: the program file cannot be found");
    TRY(download_and_install(configured_source(), accepted, program, progress));
    send({{"event", "Finished"}});
    return OrderedJson(nullptr);
  };
  on_worker(caller, std::move(work), std::move(answer));
}

}  // namespace ivra::desktop
