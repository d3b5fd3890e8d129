// ivra-cmd: runs one command of the application's command table, for tests and
// for people debugging.
//
//   ivra-cmd NAME [JSON-ARGS]
//
// The argument object defaults to {}. The JSON answer goes to standard output
// (exit status 0); a failure goes to standard error as one line, the JSON
// object {"kind", "message"} the page is answered with (exit status 1). The
// data folders are the application's own, so HOME and TMPDIR move them.
//
// prepare_bilibili_video runs against a video loopback started for the call.
// IVRA_CMD_VIDEO_SITE may hold a JSON object that points it at another video
// site: {"apiOrigin", "siteOrigin", "cdnDomain", "caFile", "resolve": [...]}.

#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "app/command_table.h"
#include "base/json.h"
#include "bilibili_loopback/loopback.h"
#include "bilibili_loopback/video_site.h"
#include "config/identity.h"
#include "node/service.h"

namespace {

// Applies IVRA_CMD_VIDEO_SITE, if set.
ivra::Result<void> apply_video_site_override() {
  using namespace ivra;
  const char* text = std::getenv("IVRA_CMD_VIDEO_SITE");
  if (!text) return {};
  const Json site = TRY_CTX(parse_json_strict(text), "invalid IVRA_CMD_VIDEO_SITE: ");
  if (!site.is_object()) return fail("invalid IVRA_CMD_VIDEO_SITE: expected an object");
  bilibili_loopback::VideoSite out = bilibili_loopback::video_site();
  auto text_member = [&](const char* key, std::string& into) {
    if (const auto it = site.find(key); it != site.end() && it->is_string()) into = it->get<std::string>();
  };
  text_member("apiOrigin", out.api_origin);
  text_member("siteOrigin", out.site_origin);
  text_member("cdnDomain", out.cdn_domain);
  text_member("caFile", out.ca_file);
  if (const auto it = site.find("resolve"); it != site.end() && it->is_array()) {
    for (const auto& entry : *it) {
      if (entry.is_string()) out.resolve.push_back(entry.get<std::string>());
    }
  }
  bilibili_loopback::set_video_site_for_testing(std::move(out));
  return {};
}

int report(const ivra::Failure& failure) {
  std::fprintf(stderr, "%s\n", ivra::to_compact(ivra::failure_json(failure)).c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace ivra;
  if (argc < 2 || argc > 3) {
    std::fputs("usage: ivra-cmd NAME [JSON-ARGS]\n", stderr);
    return 2;
  }
  const std::string name = argv[1];
  auto parsed = argc == 3 ? parse_json_strict(argv[2]) : Result<Json>(Json::object());
  if (!parsed) {
    std::fprintf(stderr, "invalid JSON arguments: %s\n", parsed.error().message.c_str());
    return 2;
  }
  if (!parsed->is_object()) {
    std::fputs("invalid JSON arguments: expected an object\n", stderr);
    return 2;
  }

  node::NodeToggle node_toggle;
  app::CommandServices services;
  services.identifier = std::string(config::kIdentifier);
  services.node_toggle = &node_toggle;
  if (name == "prepare_bilibili_video") {
    auto started = apply_video_site_override();
    if (started) {
      auto loopback = bilibili_loopback::BilibiliLoopback::start();
      if (loopback) {
        services.loopback = std::make_shared<bilibili_loopback::BilibiliLoopback>(std::move(*loopback));
      } else {
        started = fail(std::move(loopback).error());
      }
    }
    if (!started) return report(started.error());
  }
  std::promise<Result<OrderedJson>> answer;
  auto future = answer.get_future();
  const app::CommandArgs args{*parsed};
  const bool taken = app::dispatch_command(name, args, services, [&answer](Result<OrderedJson> result) {
    answer.set_value(std::move(result));
  });
  if (!taken) return report(Failure(app::command_not_found_message(name)));
  const auto result = future.get();
  if (services.loopback) services.loopback->shutdown();
  if (!result) return report(result.error());
  std::printf("%s\n", to_compact(*result).c_str());
  return 0;
}
