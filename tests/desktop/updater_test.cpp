#include "desktop/updater.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "base/files.h"
#include "base/json.h"
#include "base/text.h"
#include "support/local_http_server.h"
#include "support/temp_dir.h"

namespace ivra::desktop {
namespace {

// A minisign key pair made for the test.
class TestSigner {
 public:
  explicit TestSigner(std::string key_id) : key_id_(std::move(key_id)) {
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> ctx(EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr),
                                                                    &EVP_PKEY_CTX_free);
    EVP_PKEY* key = nullptr;
    EVP_PKEY_keygen_init(ctx.get());
    EVP_PKEY_keygen(ctx.get(), &key);
    key_.reset(key);
  }

  std::string public_key_file() const {
    unsigned char raw[32];
    size_t size = sizeof raw;
    EVP_PKEY_get_raw_public_key(key_.get(), raw, &size);
    return "untrusted comment: minisign public key " + to_hex(key_id_) + "\n" +
           base64_encode("Ed" + key_id_ + std::string(reinterpret_cast<char*>(raw), size)) + "\n";
  }
  // As the configuration holds it: the key file as one base64 text.
  std::string setting() const { return base64_encode(public_key_file()); }

  std::string sign(std::string_view data, bool prehashed, std::string trusted = "timestamp:1700000000\tfile:app") const {
    std::string message(data);
    if (prehashed) {
      unsigned char digest[64];
      unsigned int size = 0;
      EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr);
      message.assign(reinterpret_cast<char*>(digest), size);
    }
    const std::string signature = raw_sign(message);
    const std::string global = raw_sign(signature + trusted);
    return "untrusted comment: signature from minisign secret key\n" +
           base64_encode(std::string(prehashed ? "ED" : "Ed") + key_id_ + signature) + "\ntrusted comment: " + trusted +
           "\n" + base64_encode(global) + "\n";
  }

  std::string raw_sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get());
    unsigned char out[64];
    size_t size = sizeof out;
    EVP_DigestSign(ctx.get(), out, &size, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    return std::string(reinterpret_cast<char*>(out), size);
  }

 private:
  std::string key_id_;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

const std::string kBuild = "the new program's bytes";

TEST(Minisign, TheConfiguredKeyHasTheDocumentedShape) {
  const TestSigner signer("\x01\x02\x03\x04\x05\x06\x07\x08");
  const std::string setting = signer.setting();
  EXPECT_EQ(setting.size(), 152u);
  const auto key = parse_minisign_key(setting);
  ASSERT_TRUE(key.has_value()) << key.error();
  EXPECT_EQ(key->key_id[7], 8);
  EXPECT_TRUE(parse_minisign_key(signer.public_key_file()).has_value()) << "the file itself is taken too";
  EXPECT_EQ(parse_minisign_key("").error(), "no update-signing key is configured");
  EXPECT_FALSE(parse_minisign_key("bm90IGEga2V5").has_value());
}

TEST(Minisign, VerifiesBothFormsAndRefusesEverythingElse) {
  const TestSigner signer("KEYID-01");
  const TestSigner other("KEYID-02");
  const TestSigner same_id_other_key("KEYID-01");
  const MinisignKey key = parse_minisign_key(signer.setting()).value();

  for (bool prehashed : {false, true}) {
    const std::string signature = signer.sign(kBuild, prehashed);
    EXPECT_TRUE(verify_minisign(kBuild, base64_encode(signature), key).has_value()) << prehashed;
    EXPECT_TRUE(verify_minisign(kBuild, signature, key).has_value()) << prehashed;
    EXPECT_EQ(verify_minisign(kBuild + "!", signature, key).error(), "the signature does not verify");
  }
  EXPECT_EQ(verify_minisign(kBuild, other.sign(kBuild, true), key).error(),
            "the signature was made with another key than the trusted one");
  EXPECT_EQ(verify_minisign(kBuild, same_id_other_key.sign(kBuild, false), key).error(),
            "the signature does not verify");

  // A trusted comment changed after signing.
  std::string tampered = signer.sign(kBuild, true);
  tampered.replace(tampered.find("file:app"), 8, "file:bad");
  EXPECT_EQ(verify_minisign(kBuild, tampered, key).error(), "the signature's trusted comment does not verify");

  EXPECT_FALSE(verify_minisign(kBuild, "", key).has_value());
  EXPECT_FALSE(verify_minisign(kBuild, "untrusted comment: x\nAAAA\n", key).has_value());
}

TEST(Versions, CompareByNumbersThenPreRelease) {
  struct Case {
    std::string_view a, b;
    int order;
  };
  const Case cases[] = {
      {"0.2.8", "0.2.8", 0},   {"0.2.9", "0.2.8", 1},        {"0.10.0", "0.9.9", 1},
      {"1.0.0", "0.99.99", 1}, {"v0.3.0", "0.3.0", 0},       {"0.3.0-beta.1", "0.3.0", -1},
      {"0.3.0-beta.2", "0.3.0-beta.10", -1}, {"0.3.0-alpha", "0.3.0-beta", -1}, {"0.3.0+build5", "0.3.0", 0},
      {"0.3.0-1", "0.3.0-alpha", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(compare_versions(c.a, c.b).value(), c.order) << c.a << " vs " << c.b;
  for (std::string_view bad : {"", "1.2", "1.2.3.4", "1.x.3", "1.2.3-", "-1.2.3", "1..3"}) {
    EXPECT_FALSE(compare_versions(bad, "1.0.0").has_value()) << bad;
  }
}

TEST(UpdateFeed, ParsesAndChoosesThisTargetOnlyWhenNewer) {
  const std::string text = R"({"version":"0.3.0","notes":"Fixes","pub_date":"2026-01-02T03:04:05Z",
    "platforms":{"linux-x86_64":{"url":"https://u.example/a","signature":"c2ln"},
                 "darwin-aarch64":{"url":"https://u.example/b","signature":"c2lnMg=="}}})";
  const auto feed = parse_update_feed(text);
  ASSERT_TRUE(feed.has_value()) << feed.error();
  EXPECT_EQ(feed->notes, "Fixes");
  EXPECT_EQ(feed->pub_date, "2026-01-02T03:04:05Z");
  EXPECT_EQ(feed->platforms.size(), 2u);

  const auto update = choose_update(*feed, "0.2.8", "darwin-aarch64");
  ASSERT_TRUE(update.has_value() && update->has_value());
  EXPECT_EQ((*update)->build.url, "https://u.example/b");
  EXPECT_EQ((*update)->version, "0.3.0");
  // Not newer: no update, even for a build that would verify (no downgrade).
  EXPECT_FALSE(choose_update(*feed, "0.3.0", "linux-x86_64").value().has_value());
  EXPECT_FALSE(choose_update(*feed, "0.4.0", "linux-x86_64").value().has_value());
  EXPECT_EQ(choose_update(*feed, "0.2.8", "windows-x86_64").error(), "the update feed has no build for windows-x86_64");
  EXPECT_TRUE(current_update_target() == "linux-x86_64" || current_update_target() == "linux-aarch64");

  const std::pair<std::string, std::string> broken[] = {
      {"[]", "not a JSON object"},
      {R"({"platforms":{}})", "has no version"},
      {R"({"version":"next","platforms":{}})", "not valid"},
      {R"({"version":"1.0.0"})", "has no platforms"},
      {R"({"version":"1.0.0","platforms":{"linux-x86_64":{"url":"x"}}})", "needs a url and a signature"},
  };
  for (const auto& [feed_text, error] : broken) {
    const auto result = parse_update_feed(feed_text);
    ASSERT_FALSE(result.has_value()) << feed_text;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error();
  }
  EXPECT_TRUE(parse_update_feed(R"({"version":"1.0.0","platforms":{}})").has_value()) << "notes are optional";
}

using ivra::testing::LocalServer;

// The test feed is served over plain http from this machine.
class LoopbackFeed : public ::testing::Test {
 protected:
  void SetUp() override { allow_loopback_http_for_testing(true); }
  void TearDown() override { allow_loopback_http_for_testing(false); }
  LocalServer server_;
};

TEST_F(LoopbackFeed, DownloadsWithProgressAndReplacesTheProgramInOneStep) {
  ivra::testing::TempDir dir;
  server_.set("/build.bin", {.body = kBuild});
  uint64_t total = 99, received = 0;
  const auto bytes = download(server_.url("/build.bin"),
                              {[&](uint64_t length) { total = length; }, [&](uint64_t chunk) { received += chunk; }});
  ASSERT_TRUE(bytes.has_value()) << bytes.error();
  EXPECT_EQ(*bytes, kBuild);
  EXPECT_EQ(received, kBuild.size());
  EXPECT_EQ(total, kBuild.size());
  EXPECT_FALSE(download(server_.url("/missing"), {}).has_value());

  const auto program = dir / "ivra-manager";
  ASSERT_TRUE(files::write_file(program, "old").has_value());
  ASSERT_TRUE(replace_program_file(program, *bytes).has_value());
  EXPECT_EQ(files::read_file(program).value(), kBuild);
  struct stat info {};
  ASSERT_EQ(::stat(program.c_str(), &info), 0);
  EXPECT_NE(info.st_mode & S_IXUSR, 0u);
  EXPECT_FALSE(std::filesystem::exists(dir / "ivra-manager.update"));
}

TEST_F(LoopbackFeed, OnlyHttpsAndTheTestFeedAreFetched) {
  ivra::testing::TempDir dir;
  ivra::testing::write_text(dir / "local.bin", kBuild);
  server_.set("/build.bin", {.body = kBuild});
  server_.set("/to-file", {.head_extra = "Location: file://" + (dir / "local.bin").string() + "\r\n", .status = 302});
  server_.set("/to-build", {.head_extra = "Location: /build.bin\r\n", .status = 302});
  server_.set("/to-ftp", {.head_extra = "Location: ftp://127.0.0.1/build.bin\r\n", .status = 302});

  EXPECT_EQ(download(server_.url("/to-build"), {}).value_or("failed"), kBuild) << "a redirect within the feed's scheme";
  struct Case {
    std::string url;
    std::string error;
  };
  const Case refused[] = {
      {"file://" + (dir / "local.bin").string(), "only https addresses are allowed"},
      {"http://updates.example/latest.json", "only https addresses are allowed"},
      {"ftp://127.0.0.1/build.bin", "only https addresses are allowed"},
      {"HTTPS://127.0.0.1/build.bin", "only https addresses are allowed"},
      {server_.url("/to-file"), "could not download"},
      {server_.url("/to-ftp"), "could not download"},
  };
  for (const Case& c : refused) {
    const auto result = download(c.url, {});
    ASSERT_FALSE(result.has_value()) << c.url;
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << c.url << ": " << result.error();
  }
  // Without the test seam, plain http is refused even from this machine.
  allow_loopback_http_for_testing(false);
  const auto plain = download(server_.url("/build.bin"), {});
  ASSERT_FALSE(plain.has_value());
  EXPECT_NE(plain.error().message.find("only https addresses are allowed"), std::string::npos) << plain.error();
}

TEST_F(LoopbackFeed, ADownloadStopsAtItsCapOrWhenCancelled) {
  // Announced larger than 512 MiB: refused before the body is read.
  server_.set("/huge", {.head_extra = fmt::format("Content-Length: {}\r\n", kMaxUpdateBytes + 1), .body = "x",
                        .announce_length = false});
  const auto huge = download(server_.url("/huge"), {});
  ASSERT_FALSE(huge.has_value());
  EXPECT_NE(huge.error().message.find("larger than 536870912 bytes"), std::string::npos) << huge.error();

  // Not announced: refused once the bytes pass the cap.
  server_.set("/stream", {.body = std::string(5000, 'x'), .announce_length = false});
  uint64_t received = 0;
  const auto streamed = download(server_.url("/stream"), {.chunk = [&](uint64_t chunk) { received += chunk; }}, 1000);
  ASSERT_FALSE(streamed.has_value());
  EXPECT_NE(streamed.error().message.find("larger than 1000 bytes"), std::string::npos) << streamed.error();
  EXPECT_LE(received, 1000u);
  EXPECT_EQ(download(server_.url("/stream"), {}, 5000).value_or("").size(), 5000u) << "exactly at the cap";

  const std::atomic<bool> cancelled = true;
  const auto stopped = download(server_.url("/stream"), {.cancelled = &cancelled});
  ASSERT_FALSE(stopped.has_value());
  EXPECT_NE(stopped.error().message.find("cancelled"), std::string::npos) << stopped.error();
}

TEST_F(LoopbackFeed, TheFeedIsReadWithASmallCap) {
  const UpdateSource source{server_.url("/latest.json"), "", "0.2.8", current_update_target()};
  // A feed padded past the cap, as an endless answer would be.
  const Json feed = {{"version", "0.3.0"}, {"notes", std::string(kMaxFeedBytes, 'n')}, {"platforms", Json::object()}};
  server_.set("/latest.json", {.body = feed.dump(), .announce_length = false});
  const auto padded = fetch_update(source, nullptr);
  ASSERT_FALSE(padded.has_value());
  EXPECT_NE(padded.error().message.find("larger than 1048576 bytes"), std::string::npos) << padded.error();
  // The build itself keeps the large cap.
  EXPECT_LT(kMaxFeedBytes, kMaxUpdateBytes);
  const Json small = {{"version", "0.3.0"}, {"notes", "Fixes"}, {"platforms", Json::object()}};
  server_.set("/latest.json", {.body = small.dump()});
  const auto read = fetch_update(source, nullptr);
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "the update feed has no build for " + current_update_target());
}

TEST(Minisign, TheSignedVersionComesFromTheTrustedComment) {
  const TestSigner signer("KEYID-01");
  EXPECT_EQ(signed_version(signer.sign(kBuild, true, "timestamp:1\tfile:app\tversion:0.3.0")).value_or(""), "0.3.0");
  EXPECT_EQ(signed_version(base64_encode(signer.sign(kBuild, true, "version:1.2.3 file:app"))).value_or(""), "1.2.3");
  for (std::string_view trusted : {"timestamp:1\tfile:app", "version:", "myversion:0.3.0", ""}) {
    EXPECT_FALSE(signed_version(signer.sign(kBuild, true, std::string(trusted))).has_value()) << trusted;
  }
}

// The whole install: a local feed, a build signed with a test key, and the
// program file the update replaces.
TEST_F(LoopbackFeed, InstallsOnlyAVerifiedNewerBuildSignedForTheFeedsVersion) {
  const TestSigner trusted("KEYID-01");
  const TestSigner stranger("KEYID-02");
  const std::string target = current_update_target();
  // The new build says which version it is when it runs.
  const std::string build = "#!/bin/sh\necho relaunched 0.3.0\n";
  const std::string old_program = "#!/bin/sh\necho old\n";

  struct Case {
    std::string name;
    std::string feed_version;
    std::string signature;
    std::string error;  // empty: installs
    ErrorKind kind = ErrorKind::Checksum;
  };
  const Case cases[] = {
      {"good signature", "0.3.0", trusted.sign(build, true, "timestamp:1\tversion:0.3.0"), ""},
      {"legacy signature form", "0.3.0", trusted.sign(build, false, "timestamp:1\tversion:0.3.0"), ""},
      {"bad signature", "0.3.0", trusted.sign("other bytes", true, "timestamp:1\tversion:0.3.0"),
       "The update's signature is not valid: the signature does not verify"},
      {"wrong key", "0.3.0", stranger.sign(build, true, "timestamp:1\tversion:0.3.0"),
       "The update's signature is not valid: the signature was made with another key than the trusted one"},
      {"feed version not the signed build's", "0.4.0", trusted.sign(build, true, "timestamp:1\tversion:0.3.0"),
       "The update's signature is not valid: it was made for version 0.3.0, the feed offers 0.4.0"},
      {"signature names no version", "0.3.0", trusted.sign(build, true, "timestamp:1\tfile:app"),
       "The update's signature is not valid: the signature does not name the version it was made for"},
      {"not newer", "0.2.8", trusted.sign(build, true, "timestamp:1\tversion:0.2.8"), "Update no longer available",
       ErrorKind::Internal},
      {"older", "0.2.7", trusted.sign(build, true, "timestamp:1\tversion:0.2.7"), "Update no longer available",
       ErrorKind::Internal},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ivra::testing::TempDir dir;
    const auto program = dir / "ivra-manager";
    ASSERT_TRUE(files::write_file(program, old_program).has_value());
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);
    server_.set("/build", {.body = build});
    const Json feed = {{"version", c.feed_version},
                       {"platforms", {{target, {{"url", server_.url("/build")}, {"signature", base64_encode(c.signature)}}}}}};
    server_.set("/latest.json", {.body = feed.dump()});
    const UpdateSource source{server_.url("/latest.json"), trusted.setting(), "0.2.8", target};

    uint64_t received = 0;
    const auto installed =
        download_and_install(source, c.feed_version, program, {.chunk = [&](uint64_t chunk) { received += chunk; }});
    if (c.error.empty()) {
      ASSERT_TRUE(installed.has_value()) << installed.error();
      EXPECT_EQ(received, build.size());
      EXPECT_EQ(files::read_file(program).value(), build);
      // Started again, the program is the new build.
      FILE* run = ::popen(program.c_str(), "r");
      ASSERT_NE(run, nullptr);
      char line[64] = {};
      const bool read = std::fgets(line, sizeof line, run) != nullptr;
      EXPECT_EQ(::pclose(run), 0);
      EXPECT_TRUE(read);
      EXPECT_STREQ(line, "relaunched 0.3.0\n");
    } else {
      ASSERT_FALSE(installed.has_value());
      EXPECT_EQ(installed.error(), c.error);
      EXPECT_EQ(installed.error().kind, c.kind);
      EXPECT_EQ(files::read_file(program).value(), old_program) << "the program file is unchanged";
      EXPECT_FALSE(std::filesystem::exists(dir / "ivra-manager.update"));
    }
  }

  // The version the user accepted is no longer the feed's.
  ivra::testing::TempDir dir;
  const auto program = dir / "ivra-manager";
  ASSERT_TRUE(files::write_file(program, old_program).has_value());
  const UpdateSource source{server_.url("/latest.json"), trusted.setting(), "0.2.8", target};
  EXPECT_EQ(download_and_install(source, "0.3.1", program, {}).error(), "Update no longer available");
  EXPECT_EQ(download_and_install({server_.url("/latest.json"), "", "0.2.8", target}, "0.2.8", program, {}).error(),
            "no update-signing key is configured");
  EXPECT_EQ(files::read_file(program).value(), old_program);
}

}  // namespace
}  // namespace ivra::desktop
