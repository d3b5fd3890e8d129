// calculate_sha256 against sha256sum and "openssl dgst -sha256" on the same
// 200 MiB file in the same run, in interleaved rounds: each round times the
// three on the file in the page cache (the order turns from round to round)
// and the figures are the median, min and max of the per-round time ratios
// (ours over theirs: below 1 means we are faster), each round's printed too.
// Goal: at most 1.1 times the time of `openssl dgst -sha256`.
//
// Every round hashes the bytes: the digests the program keeps of files it
// has hashed are forgotten before each of its rounds, and a round faster than
// a plain read of the same file (timed in the same round) ends the benchmark
// with an error and no figures, since no digest of the bytes can be.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/download_digests.h"
#include "commands/fs_commands.h"
#include "platform/process_runner.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr size_t kFileSize = 200u << 20;
constexpr int kRounds = 7;

// The folder this run made, removed on every way out.
std::filesystem::path scratch;

[[noreturn]] void die(const std::string& message) {
  std::fprintf(stderr, "sha256 benchmark failed, no figures: %s\n", message.c_str());
  std::error_code ignored;
  if (!scratch.empty()) std::filesystem::remove_all(scratch, ignored);
  std::exit(1);
}

// The first word of a tool's output: its hexadecimal digest.
std::string tool_digest(std::vector<std::string> argv) {
  auto output = ivra::platform::system_process_runner().run({.argv = std::move(argv)});
  if (!output || !output->succeeded()) return "<failed>";
  std::string out = output->out;
  const auto eq = out.find("= ");  // openssl prints "SHA2-256(file)= digest"
  if (eq != std::string::npos) out = out.substr(eq + 2);
  return out.substr(0, out.find_first_of(" \n"));
}

// Reads the whole file and throws the bytes away: the least time any digest
// of it can take.
void read_through(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) die("cannot open the file: " + std::string(std::strerror(errno)));
  const auto buffer = std::make_unique_for_overwrite<char[]>(1 << 20);
  size_t total = 0;
  for (ssize_t n; (n = ::read(fd, buffer.get(), 1 << 20)) > 0;) total += static_cast<size_t>(n);
  ::close(fd);
  if (total != kFileSize) die("the file was read short");
}

double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Spread {
  double median, min, max;
};

Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return {values[values.size() / 2], values.front(), values.back()};
}

}  // namespace

int main() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ivra-sha-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const std::filesystem::path dir(pattern);
  scratch = dir;
  const std::string file = (dir / "package.zip").string();
  {
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    std::ofstream out(file, std::ios::binary);
    for (size_t written = 0; written < kFileSize; written += block.size()) {
      for (size_t i = 0; i < block.size(); i += 8) {
        const auto v = random();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string expected = tool_digest({"openssl", "dgst", "-sha256", file});  // also fills the page cache
  if (expected.size() != 64) die("openssl gave no digest");

  enum Who { kOurs, kSha256sum, kOpenssl };
  const std::array<const char*, 3> names = {"calculate_sha256", "sha256sum", "openssl"};
  const auto run = [&](Who who) {
    std::string got;
    if (who == kOurs) {
      ivra::commands::forget_digests_for_testing();
      auto digest = ivra::commands::calculate_sha256(file);
      got = digest ? *digest : "<failed>";
    } else if (who == kSha256sum) {
      got = tool_digest({"sha256sum", file});
    } else {
      got = tool_digest({"openssl", "dgst", "-sha256", file});
    }
    if (got != expected) die(std::string(names[who]) + " gave " + got + ", expected " + expected);
  };

  std::vector<double> vs_sha256sum, vs_openssl, ours_mibs, read_mibs;
  const double mib = static_cast<double>(kFileSize) / (1 << 20);
  std::printf("SHA-256 of %.0f MiB in the page cache, %d interleaved rounds, every round hashing the bytes\n", mib,
              kRounds);
  for (int round = 0; round < kRounds; ++round) {
    const double read_s = seconds_of([&] { read_through(file); });
    std::array<double, 3> s{};
    for (int i = 0; i < 3; ++i) {
      const Who who = static_cast<Who>((round + i) % 3);
      s[who] = seconds_of([&] { run(who); });
    }
    if (s[kOurs] < read_s) {
      die("round " + std::to_string(round + 1) + ": calculate_sha256 took " + std::to_string(s[kOurs]) +
          " s, less than a plain read of the file (" + std::to_string(read_s) + " s): it did not hash the bytes");
    }
    vs_sha256sum.push_back(s[kOurs] / s[kSha256sum]);
    vs_openssl.push_back(s[kOurs] / s[kOpenssl]);
    std::printf("  round %d: calculate_sha256 %.3f s, sha256sum %.3f s, openssl %.3f s, ratio to openssl %.3f\n",
                round + 1, s[kOurs], s[kSha256sum], s[kOpenssl], vs_openssl.back());
    ours_mibs.push_back(mib / s[kOurs]);
    read_mibs.push_back(mib / read_s);
  }

  const Spread ours = spread(ours_mibs), read = spread(read_mibs);
  const Spread a = spread(vs_sha256sum), b = spread(vs_openssl);
  std::printf("  calculate_sha256 %8.1f MiB/s median (plain read of the file %.1f MiB/s)\n", ours.median, read.median);
  std::printf("  time calculate_sha256/sha256sum: median %.2f (min %.2f, max %.2f)\n", a.median, a.min, a.max);
  std::printf("  time calculate_sha256/openssl:   median %.2f (min %.2f, max %.2f)  goal <= 1.10: %s\n", b.median,
              b.min, b.max, b.median <= 1.10 ? "met" : "NOT met");
  std::filesystem::remove_all(dir);
  return 0;
}
