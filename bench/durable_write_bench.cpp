// The crash-safe write against a plain write of the same bytes, in the same
// run. The ratio says what durability costs (mostly the two flushes). Then
// the manifest store's write of a 10,000-record manifest and its steps.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

#include "base/files.h"
#include "base/json.h"
#include "commands/manifest.h"

namespace {

std::filesystem::path bench_dir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "ivra-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return std::filesystem::path(pattern);
  }();
  return dir;
}

void plain_write(benchmark::State& state) {
  const std::string bytes(static_cast<size_t>(state.range(0)), 'm');
  const auto target = bench_dir() / "plain.json";
  for (auto _ : state) {
    if (!ivra::files::write_file(target, bytes)) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void durable_write(benchmark::State& state) {
  const std::string bytes(static_cast<size_t>(state.range(0)), 'm');
  const auto target = bench_dir() / "manifest.json";
  for (auto _ : state) {
    if (!ivra::files::write_file_durable(target, bytes)) state.SkipWithError("durable write failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(plain_write)->Arg(4 << 10)->Arg(256 << 10);
BENCHMARK(durable_write)->Arg(4 << 10)->Arg(256 << 10);

// A manifest of as many discovered records as the argument, shaped like the
// ones a first scan of a large LUT folder writes (about 300 bytes each).
std::string manifest_text(int64_t records) {
  std::string text = R"({"schemaVersion":3,"roots":{"lut":"/home/u/LUT"},"installations":[)";
  for (int64_t i = 0; i < records; ++i) {
    if (i > 0) text += ',';
    text += R"({"id":"discovered:lut:)" + std::to_string(i) + R"(","pluginId":"discovered-)" + std::to_string(i) +
            R"(","name":"Film \"Look\" )" + std::to_string(i) +
            R"(","status":"installed","installStrategy":"discovered","rootKind":"lut","files":["/home/u/LUT/Looks/look-)" +
            std::to_string(i) + R"(.cube"],"installedAt":"2026-12-17T10:00:00.000Z","version":null})";
  }
  text += R"(],"activity":[]})";
  return text;
}

// The steps of a manifest write one by one, then the whole write in a row as
// the manager's scans make it (each write on top of the one before).
void manifest_validate(benchmark::State& state) {
  const std::string text = manifest_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ivra::commands::is_valid_manifest_json(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void manifest_parse_tree(benchmark::State& state) {
  const std::string text = manifest_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ivra::parse_json_strict(text).has_value());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

// The shell's reading of a write_manifest message: the manifest travels as
// one JSON string inside the message.
void manifest_message_parse(benchmark::State& state) {
  const std::string message = ivra::to_compact(ivra::Json{{"kind", "invoke"}, {"name", "write_manifest"},
                                                          {"args", {{"data", manifest_text(state.range(0))}}}});
  for (auto _ : state) benchmark::DoNotOptimize(ivra::parse_json_strict(message).has_value());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

void manifest_hash(benchmark::State& state) {
  const std::string text = manifest_text(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(ivra::commands::manifest_revision(text));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void manifest_durable_copy(benchmark::State& state) {
  const std::string text = manifest_text(state.range(0));
  const auto target = bench_dir() / "copy.json";
  for (auto _ : state) {
    if (!ivra::files::write_file_durable(target, text)) state.SkipWithError("durable write failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

void manifest_write(benchmark::State& state) {
  const std::string text = manifest_text(state.range(0));
  const auto target = bench_dir() / "store" / "manifest.json";
  std::filesystem::create_directories(target.parent_path());
  std::optional<std::string> revision;
  if (auto first = ivra::commands::write_manifest_at(target, text)) revision = first->revision;
  for (auto _ : state) {
    auto written = ivra::commands::write_manifest_at(target, text, revision);
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
    revision = written->revision;
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}

BENCHMARK(manifest_validate)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_parse_tree)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_message_parse)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_hash)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_durable_copy)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(manifest_write)->Arg(10000)->Unit(benchmark::kMillisecond);

// Prints durable/plain time ratios for each size after the usual table.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      const std::string name = run.benchmark_name();
      const double seconds = run.GetAdjustedRealTime();
      const auto slash = name.find('/');
      const std::string size = slash == std::string::npos ? "" : name.substr(slash + 1);
      if (name.starts_with("plain_write")) plain_[size] = seconds;
      if (name.starts_with("durable_write")) durable_[size] = seconds;
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [size, plain] : plain_) {
      if (auto it = durable_.find(size); it != durable_.end() && plain > 0) {
        std::printf("ratio durable/plain at %s bytes: %.2fx\n", size.c_str(), it->second / plain);
      }
    }
  }

 private:
  std::map<std::string, double> plain_, durable_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  std::filesystem::remove_all(bench_dir());
  return 0;
}
