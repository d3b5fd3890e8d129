// The shell's side of the page's calls with big texts: reading a
// write_manifest call of a 10,000-record manifest (about 2.5 MB) as it
// travels, and writing the walk's answer for 10,000 files (about 870 KB) as
// the page reads it. What the page itself spends (its stringify and parse) is
// timed in the whole program by bridge_text_bench.sh.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "base/json.h"
#include "desktop/bridge_protocol.h"

namespace {

const std::string kSecret(64, 'a');

// A manifest shaped like the one a first scan of a large LUT folder writes.
std::string manifest_text(int64_t records) {
  std::string text = R"({"schemaVersion":3,"roots":{"lut":"/home/u/LUT"},"installations":[)";
  for (int64_t i = 0; i < records; ++i) {
    if (i > 0) text += ',';
    const std::string n = std::to_string(i);
    text += R"({"id":"discovered:lut:)" + n + R"(","pluginId":"discovered-)" + n + R"(","pluginName":"Film \"Look\" )" +
            n + R"(","pluginType":"lut","status":"installed","installStrategy":"discovered","installRoot":"/home/u/LUT",)" +
            R"("installedFiles":["/home/u/LUT/Looks/look-)" + n +
            R"(.cube"],"installedAt":"2026-12-17T10:00:00.000Z","version":null})";
  }
  text += R"(],"activity":[]})";
  return text;
}

ivra::OrderedJson walk_answer(int64_t files) {
  ivra::OrderedJson list = ivra::OrderedJson::array();
  for (int64_t i = 0; i < files; ++i) {
    const std::string n = std::to_string(100000 + i).substr(1);
    list.push_back({{"name", "Look " + n + ".cube"},
                    {"path", "/home/u/LUT/Set " + std::to_string(i % 200) + "/Look " + n + ".cube"},
                    {"size", 14}});
  }
  ivra::OrderedJson root = {{"root", "/home/u/LUT"}, {"filesScanned", files}, {"files", std::move(list)},
                            {"at", ivra::OrderedJson::array()},     {"removed", ivra::OrderedJson::array()},
                            {"tooDeep", ivra::OrderedJson::array()}, {"unreadable", ivra::OrderedJson::array()}};
  return {{"token", "t1"},
          {"since", ""},
          {"roots", ivra::OrderedJson::array({std::move(root)})},
          {"managed", ivra::OrderedJson::array()},
          {"managedAt", ivra::OrderedJson::array()},
          {"managedRemoved", ivra::OrderedJson::array()},
          {"managedUnreadable", ivra::OrderedJson::array()}};
}

std::string framed(const std::string& meta, const std::string& tail) {
  std::string out(4, '\0');
  const auto size = static_cast<uint32_t>(meta.size());
  for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(size >> (24 - 8 * i));
  return out + meta + tail;
}

// The manifest as a JSON string inside the call's JSON text.
void call_text_manifest(benchmark::State& state) {
  const std::string message = ivra::to_compact(ivra::Json{
      {"secret", kSecret}, {"kind", "invoke"}, {"name", "write_manifest"}, {"args", {{"data", manifest_text(state.range(0))}}}});
  for (auto _ : state) {
    auto call = ivra::desktop::parse_call_text(message, kSecret);
    if (!call) state.SkipWithError(call.error().message.c_str());
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
}

// The manifest in a framed call, listed under `channel`: "bytes" for a byte
// argument, "texts" for a text travelling as UTF-8 beside the envelope. The
// envelope alone is JSON.
std::string framed_manifest_call(const std::string& text, const char* channel) {
  ivra::Json meta{{"secret", kSecret},
                  {"kind", "invoke"},
                  {"name", "write_manifest"},
                  {"args", ivra::Json::object()},
                  {"bytes", ivra::Json::array()}};
  meta[channel] = ivra::Json::array({ivra::Json::array({"data", text.size()})});
  return framed(ivra::to_compact(meta), text);
}

void call_frame_manifest(benchmark::State& state, const char* channel) {
  const std::string body = framed_manifest_call(manifest_text(state.range(0)), channel);
  for (auto _ : state) {
    auto call = ivra::desktop::parse_call_frame(body, kSecret);
    if (!call) state.SkipWithError(call.error().message.c_str());
    benchmark::DoNotOptimize(call);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}

void call_frame_manifest_bytes(benchmark::State& state) { call_frame_manifest(state, "bytes"); }
void call_frame_manifest_text(benchmark::State& state) { call_frame_manifest(state, "texts"); }

// An answer as the script message's reply text.
void time_reply_text(benchmark::State& state, const ivra::OrderedJson& answer) {
  size_t size = 0;
  for (auto _ : state) {
    const std::string text = ivra::to_compact(answer);
    size = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// An answer as the framed call's response body.
void time_framed_answer(benchmark::State& state, const ivra::Result<ivra::OrderedJson>& answer) {
  size_t size = 0;
  for (auto _ : state) {
    const ivra::desktop::FramedAnswer framed = ivra::desktop::frame_answer(answer);
    size = framed.body.size();
    benchmark::DoNotOptimize(framed.body.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(size));
}

// A text answer (read_manifest's), framed and as the reply text.
void answer_frame_manifest_text(benchmark::State& state) {
  time_framed_answer(state, ivra::OrderedJson(manifest_text(state.range(0))));
}
void answer_text_manifest_text(benchmark::State& state) {
  time_reply_text(state, ivra::OrderedJson(manifest_text(state.range(0))));
}

// The walk's answer, as the reply text and framed.
void answer_text_walk(benchmark::State& state) { time_reply_text(state, walk_answer(state.range(0))); }
void answer_frame_walk(benchmark::State& state) { time_framed_answer(state, walk_answer(state.range(0))); }

BENCHMARK(call_text_manifest)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(call_frame_manifest_bytes)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(call_frame_manifest_text)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(answer_text_manifest_text)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(answer_frame_manifest_text)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(answer_text_walk)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(answer_frame_walk)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
