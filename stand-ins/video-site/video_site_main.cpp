// The video site stand-in as a program of its own, for whole-program tests:
// it makes its certificate, listens on the given port of 127.0.0.1 and serves
// one clip under one video id until SIGTERM or SIGINT.
//
// Usage: ivra-fake-video-site --port N --cert-dir DIR --video BVID --file CLIP
//                             [--content-type TYPE]
// The first line of standard output is JSON: {"port":N,"certificate":"PATH"}.
// When it ends, every request it answered is written to standard error.

#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "fake_video_site.h"

namespace {

using ivra::stand_ins::FakeVideo;
using ivra::stand_ins::FakeVideoSite;

[[noreturn]] void usage(const std::string& problem) {
  std::fprintf(stderr,
               "ivra-fake-video-site: %s\n"
               "usage: ivra-fake-video-site --port N --cert-dir DIR --video BVID --file CLIP [--content-type TYPE]\n",
               problem.c_str());
  std::exit(2);
}

std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  std::map<std::string, std::string> options{{"--content-type", "video/webm"}};
  for (int i = 1; i < argc; i += 2) {
    const std::string name = argv[i];
    if (name != "--port" && name != "--cert-dir" && name != "--video" && name != "--file" && name != "--content-type") {
      usage("unknown option " + name);
    }
    if (i + 1 >= argc) usage(name + " needs a value");
    options[name] = argv[i + 1];
  }
  for (const char* required : {"--port", "--cert-dir", "--video", "--file"}) {
    if (!options.contains(required)) usage(std::string(required) + " is missing");
  }
  char* end = nullptr;
  const unsigned long port = std::strtoul(options["--port"].c_str(), &end, 10);
  if (*end != '\0' || port == 0 || port > 65535) usage("--port must be a number from 1 to 65535");

  std::ifstream clip(options["--file"], std::ios::binary);
  if (!clip) usage("cannot read " + options["--file"]);
  std::ostringstream read;
  read << clip.rdbuf();
  std::string media = std::move(read).str();

  // The signals are waited for below, so every thread must leave them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  try {
    const auto certificate = ivra::stand_ins::make_site_certificate(
        options["--cert-dir"],
        {std::string(FakeVideoSite::kApiHost), std::string(FakeVideoSite::kMediaHost),
         std::string(FakeVideoSite::kSiteOrigin.substr(std::string_view("https://").size()))});
    FakeVideoSite site(certificate, static_cast<uint16_t>(port));
    site.add_video(options["--video"],
                   FakeVideo{.cid = 20260601, .media = std::move(media), .content_type = options["--content-type"]});
    std::printf("{\"port\":%u,\"certificate\":%s}\n", static_cast<unsigned>(site.port()),
                json_text(certificate.cert_file.string()).c_str());
    std::fflush(stdout);
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    for (const auto& request : site.requests()) {
      std::fprintf(stderr, "[video-site] %s %s range=%s\n", request.method.c_str(), request.path.c_str(),
                   request.header("Range").value_or("-").c_str());
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "ivra-fake-video-site: %s\n", error.what());
    return 1;
  }
  return 0;
}
