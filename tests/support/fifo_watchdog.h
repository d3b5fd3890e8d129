#pragma once
// For tests that plant FIFOs: if the code under test is still stuck in an
// open or read of one after a while, the watchdog opens the other end and
// closes it again, so the test ends with a failure instead of hanging.

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

namespace ivra::testing {

class FifoWatchdog {
 public:
  explicit FifoWatchdog(std::vector<std::filesystem::path> fifos,
                        std::chrono::milliseconds patience = std::chrono::milliseconds(3000))
      : fifos_(std::move(fifos)), thread_([this, patience] { watch(patience); }) {}
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  FifoWatchdog(const FifoWatchdog&) = delete;
  FifoWatchdog& operator=(const FifoWatchdog&) = delete;

  // Whether the code under test had to be let go.
  bool fired() const { return fired_; }

 private:
  void watch(std::chrono::milliseconds patience) {
    std::unique_lock lock(mutex_);
    if (changed_.wait_for(lock, patience, [this] { return done_; })) return;
    fired_ = true;
    // Keep letting go until the test is over: a stuck open for writing needs a
    // reader, a stuck open or read for reading needs a writer that leaves.
    while (!done_) {
      for (const auto& fifo : fifos_) {
        for (const int mode : {O_WRONLY, O_RDONLY}) {
          const int fd = ::open(fifo.c_str(), mode | O_NONBLOCK | O_CLOEXEC);
          if (fd >= 0) ::close(fd);
        }
      }
      changed_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  }

  std::vector<std::filesystem::path> fifos_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

}  // namespace ivra::testing
