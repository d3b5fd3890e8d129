#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "desktop/shell_private.h"

namespace ivra::desktop {
namespace {

// A window that goes away takes its downloads with it, and the page that
// follows (which may take up their partial files) starts only once they
// have ended; other windows' downloads run on.
TEST(DownloadJobs, AWindowsDownloadsEndBeforeTheNextPagesStart) {
  DownloadJobs jobs;
  std::promise<void> main_started, other_started, let_main_end;
  std::atomic<bool> main_cancelled = false, other_cancelled = false, main_ended = false, next_saw_main_ended = false;
  std::promise<void> next_ran;
  auto let_end = let_main_end.get_future().share();

  ASSERT_TRUE(jobs.start("main\ndl-1", [&](const std::atomic<bool>& cancelled) {
                main_started.set_value();
                while (!cancelled.load()) std::this_thread::yield();
                main_cancelled = true;
                let_end.wait();  // the transfer still winding down
                main_ended = true;
              }).has_value());
  ASSERT_TRUE(jobs.start("popout\ndl-2", [&](const std::atomic<bool>& cancelled) {
                other_started.set_value();
                while (!cancelled.load()) std::this_thread::yield();
                other_cancelled = true;
              }).has_value());
  main_started.get_future().wait();
  other_started.get_future().wait();

  jobs.cancel_all_of("main\n");
  ASSERT_TRUE(jobs.start("main\ndl-3", [&](const std::atomic<bool>&) {
                next_saw_main_ended = main_ended.load();
                next_ran.set_value();
              }).has_value());
  while (!main_cancelled.load()) std::this_thread::yield();
  EXPECT_FALSE(other_cancelled.load()) << "another window's download runs on";
  // The next download has every chance to start early; it must not.
  auto next = next_ran.get_future();
  EXPECT_EQ(next.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
  let_main_end.set_value();
  next.wait();
  EXPECT_TRUE(next_saw_main_ended.load()) << "the next page's download waited for the cancelled one";
  EXPECT_TRUE(jobs.cancel("popout\ndl-2"));
}

}  // namespace
}  // namespace ivra::desktop
