#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

using namespace std::chrono_literals;

TEST(UpdaterWorker, RunsJobsInOrderOffTheCallingThread) {
  std::vector<int> order;
  std::promise<std::thread::id> ran_on;
  {
    UpdaterWorker worker;
    worker.post([&](const std::atomic<bool>&) { ran_on.set_value(std::this_thread::get_id()); });
    for (int i = 0; i < 3; ++i) worker.post([&order, i](const std::atomic<bool>&) { order.push_back(i); });
    std::promise<void> all_done;
    worker.post([&](const std::atomic<bool>&) { all_done.set_value(); });
    const auto id = ran_on.get_future().get();
    EXPECT_NE(id, std::this_thread::get_id());
    all_done.get_future().wait();
  }
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

// Ending the worker cancels the running job, drops the waiting ones and
// joins its thread before the owner goes away.
TEST(UpdaterWorker, EndingCancelsTheRunningJobAndJoins) {
  std::atomic<bool> saw_cancel = false, finished = false, later_ran = false;
  std::promise<void> started;
  const auto begin = std::chrono::steady_clock::now();
  {
    UpdaterWorker worker;
    worker.post([&](const std::atomic<bool>& cancelled) {
      started.set_value();
      while (!cancelled) std::this_thread::sleep_for(1ms);
      saw_cancel = true;
      std::this_thread::sleep_for(50ms);
      finished = true;
    });
    worker.post([&](const std::atomic<bool>&) { later_ran = true; });
    started.get_future().wait();
  }
  EXPECT_TRUE(saw_cancel);
  EXPECT_TRUE(finished) << "the destructor waited for the job";
  EXPECT_FALSE(later_ran) << "a job still waiting is dropped";
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);

  UpdaterWorker idle;
  idle.stop();
  bool ran = false;
  idle.post([&](const std::atomic<bool>&) { ran = true; });
  idle.stop();
  EXPECT_FALSE(ran) << "nothing runs after the end";
}

}  // namespace
}  // namespace ivra::desktop
