// extract_package with every check on against `bsdtar -xf` of the same
// package, in the same run, in interleaved rounds, for two packages: 200 MiB
// of text-like deflate entries, and the install road's package (24 files of
// incompressible LUT data, deflated as the maker's service does). The figures
// are the median, min and max of the per-round time ratios (ours over
// bsdtar's, wall and cpu), with each round's ratio and the load printed too.
// Goal: at most 1.1 times bsdtar's time.
// Everything goes into a folder made in TMPDIR (a tmpfs there measures the
// staging folder of an install root on tmpfs).

#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "commands/extract.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 200;
constexpr size_t kEntrySize = 1 << 20;  // 200 entries of 1 MiB: exactly the package cap
constexpr int kRounds = 6;

// Text-like data that deflates about three to one.
std::string entry_content(unsigned seed) {
  static const std::vector<std::string> words = {"lut ",  "dctl ",  "grade ", "node ",   "colour ", "film ",
                                                 "look ", "cube ", "clip ", "resolve ", "kodak ",  "log "};
  std::mt19937 random(seed);
  std::string out;
  out.reserve(kEntrySize + 16);
  while (out.size() < kEntrySize) {
    out += words[random() % words.size()];
    if (random() % 7 == 0) out += std::to_string(random() % 100000);
  }
  out.resize(kEntrySize);
  return out;
}

// The road's package: incompressible bytes, which deflate stores in blocks.
constexpr int kRoadEntries = 24;
constexpr size_t kRoadEntrySize = 8'650'000;

std::string noise(unsigned seed) {
  std::mt19937_64 random(seed);
  std::string out(kRoadEntrySize, '\0');
  for (size_t i = 0; i + 8 <= out.size(); i += 8) {
    const uint64_t word = random();
    std::memcpy(out.data() + i, &word, 8);
  }
  return out;
}

bool write_package(const fs::path& path, std::vector<std::string>& contents, int entries,
                   std::string (*content)(unsigned)) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (archive == nullptr) return false;
  for (int i = 0; i < entries; ++i) {
    contents.push_back(content(static_cast<unsigned>(i)));
    zip_source_t* source = zip_source_buffer(archive, contents.back().data(), contents.back().size(), 0);
    const auto name = "pack/file" + std::to_string(i) + ".cube";
    const auto index = zip_file_add(archive, name.c_str(), source, ZIP_FL_OVERWRITE);
    if (index < 0 || zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0) {
      return false;
    }
  }
  return zip_close(archive) == 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// User plus system time of this process or of its waited-for children.
double cpu_seconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

struct Timing {
  double wall = 0;
  double cpu = 0;
};

bool run_bsdtar(const fs::path& package, const fs::path& into) {
  fs::create_directories(into);
  std::vector<std::string> args = {"bsdtar", "-xf", package.string(), "-C", into.string()};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, "bsdtar", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

struct Spread {
  double median, min, max;
};

// With an even count the median is the mean of the middle two.
Spread spread(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

double load_now() {
  std::ifstream in("/proc/loadavg");
  double load = 0;
  in >> load;
  return load;
}

// Interleaved rounds of ours and bsdtar's on one package; gives whether the goal was met.
bool compare(const char* label, const fs::path& dir, const fs::path& package) {
  // The two take turns going first, so that neither always meets the other's
  // write-back.
  const auto time_ours = [&]() -> Timing {
    const double cpu_start = cpu_seconds(RUSAGE_SELF);
    const auto start = std::chrono::steady_clock::now();
    const auto extracted = ivra::commands::extract_package_into(package, dir / "temp");
    const Timing taken{seconds_since(start), cpu_seconds(RUSAGE_SELF) - cpu_start};
    if (!extracted) {
      std::fprintf(stderr, "extract_package failed: %s\n", extracted.error().message.c_str());
      std::exit(1);
    }
    fs::remove_all(*extracted);
    return taken;
  };
  const auto time_bsdtar = [&]() -> Timing {
    const double cpu_start = cpu_seconds(RUSAGE_CHILDREN);
    const auto start = std::chrono::steady_clock::now();
    if (!run_bsdtar(package, dir / "bsdtar")) {
      std::fprintf(stderr, "bsdtar failed\n");
      std::exit(1);
    }
    const Timing taken{seconds_since(start), cpu_seconds(RUSAGE_CHILDREN) - cpu_start};
    fs::remove_all(dir / "bsdtar");
    return taken;
  };
  std::vector<double> wall_ratios, cpu_ratios;
  for (int round = 0; round < kRounds; ++round) {
    Timing ours_now;
    Timing theirs_now;
    if (round % 2 == 0) {
      ours_now = time_ours();
      theirs_now = time_bsdtar();
    } else {
      theirs_now = time_bsdtar();
      ours_now = time_ours();
    }
    wall_ratios.push_back(ours_now.wall / theirs_now.wall);
    cpu_ratios.push_back(ours_now.cpu / theirs_now.cpu);
    std::printf("%s round %d: extract_package %.3f s (cpu %.3f s), bsdtar %.3f s (cpu %.3f s), ratio %.3f (cpu %.3f), load %.2f\n",
                label, round + 1, ours_now.wall, ours_now.cpu, theirs_now.wall, theirs_now.cpu, wall_ratios.back(),
                cpu_ratios.back(), load_now());
  }
  const Spread wall = spread(wall_ratios), cpu = spread(cpu_ratios);
  std::printf("%s: extract_package / bsdtar wall time, %d rounds: median %.3f (min %.3f, max %.3f)  goal <= 1.10: %s\n",
              label, kRounds, wall.median, wall.min, wall.max, wall.median <= 1.10 ? "met" : "NOT met");
  std::printf("%s: extract_package / bsdtar cpu time,  %d rounds: median %.3f (min %.3f, max %.3f)\n", label, kRounds,
              cpu.median, cpu.min, cpu.max);
  return wall.median <= 1.10;
}

}  // namespace

// bench_extract [text|road]: both packages, or the one named.
int main(int argc, char** argv) {
  const std::string only = argc > 1 ? argv[1] : "";
  std::string pattern = (fs::temp_directory_path() / "ivra-extract-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path dir(pattern);
  struct Package {
    const char* label;
    int entries;
    size_t entry_size;
    std::string (*content)(unsigned);
  };
  for (const auto& p : {Package{"text", kEntries, kEntrySize, entry_content}, Package{"road", kRoadEntries, kRoadEntrySize, noise}}) {
    if (!only.empty() && only != p.label) continue;
    const auto package = dir / (std::string(p.label) + ".zip");
    {
      std::vector<std::string> contents;
      contents.reserve(static_cast<size_t>(p.entries));
      if (!write_package(package, contents, p.entries, p.content)) {
        std::fprintf(stderr, "could not write the package\n");
        return 1;
      }
    }
    std::printf("%s package: %d deflate entries, %.1f MiB uncompressed, %.1f MiB on disk\n", p.label, p.entries,
                p.entries * p.entry_size / 1048576.0, fs::file_size(package) / 1048576.0);
    compare(p.label, dir, package);
    fs::remove(package);
  }
  fs::remove_all(dir);
  return 0;
}
