// The self-updater's inputs: the update feed and its version rules, the
// minisign key and signature files, and verification. The first byte picks
// what the rest is fed to.

#include <openssl/evp.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "base/text.h"
#include "desktop/updater.h"

namespace {

using namespace ivra::desktop;

// Data that the signature seeds sign, with the key below.
constexpr std::string_view kSignedData = "ivra-update-build";
constexpr std::array<unsigned char, 8> kKeyId = {0x49, 0x56, 0x52, 0x41, 0x46, 0x55, 0x5A, 0x5A};

struct Signer {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, &EVP_PKEY_free};
  MinisignKey public_key;
};

const Signer& signer() {
  static const Signer instance = [] {
    Signer s;
    std::array<unsigned char, 32> seed{};
    for (size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<unsigned char>(i + 1);
    s.key.reset(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()));
    size_t length = s.public_key.public_key.size();
    if (!s.key || EVP_PKEY_get_raw_public_key(s.key.get(), s.public_key.public_key.data(), &length) != 1) std::abort();
    s.public_key.key_id = kKeyId;
    return s;
  }();
  return instance;
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string out(64, '\0');
  size_t length = out.size();
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, signer().key.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &length,
                     reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1) {
    std::abort();
  }
  return out;
}

std::string blake2b512(std::string_view data) {
  unsigned char digest[64];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1) std::abort();
  return std::string(reinterpret_cast<char*>(digest), size);
}

// A genuine minisign signature file of data with the given trusted comment.
std::string signature_file(std::string_view data, std::string_view comment, bool prehashed) {
  std::string sig = prehashed ? "ED" : "Ed";
  sig.append(reinterpret_cast<const char*>(kKeyId.data()), kKeyId.size());
  const std::string signature = sign(prehashed ? blake2b512(data) : std::string(data));
  sig += signature;
  const std::string global = sign(signature + std::string(comment));
  return "untrusted comment: signature from the fuzz key\n" + ivra::base64_encode(sig) + "\ntrusted comment: " +
         std::string(comment) + "\n" + ivra::base64_encode(global) + "\n";
}

void check_versions(std::string_view a, std::string_view b) {
  const auto ab = compare_versions(a, b);
  const auto ba = compare_versions(b, a);
  if (ab.has_value() != ba.has_value()) std::abort();
  if (ab && *ab != -*ba) std::abort();
  if (const auto aa = compare_versions(a, a); aa && *aa != 0) std::abort();
}

void fuzz_feed(std::string_view text) {
  if (const size_t newline = text.find('\n'); newline != std::string_view::npos) {
    check_versions(text.substr(0, newline), text.substr(newline + 1));
  }
  const auto feed = parse_update_feed(text);
  if (!feed) return;
  const std::string target = current_update_target();
  for (std::string_view current : {"0.2.8", "0.0.0", "99999.0.0", "v1.2.3-rc.1+build.5"}) {
    check_versions(feed->version, current);
    const auto order = compare_versions(feed->version, current);
    if (!order) std::abort();  // a parsed feed always has a comparable version
    const auto update = choose_update(*feed, current, target);
    if (!update) {
      if (*order <= 0 || feed->platforms.contains(target)) std::abort();
      continue;
    }
    // An older or equal version is never offered.
    if (update->has_value() != (*order > 0)) std::abort();
    if (*update) {
      const auto& build = feed->platforms.at(target);
      if ((*update)->build.url != build.url || (*update)->build.signature != build.signature) std::abort();
    }
  }
}

void fuzz_signature(std::string_view text) {
  const MinisignKey& key = signer().public_key;
  if (verify_minisign(kSignedData, text, key)) {
    // A signature that verifies binds the data it was made for.
    if (verify_minisign(std::string(kSignedData) + "!", text, key)) std::abort();
    MinisignKey other = key;
    other.key_id[0] ^= 1;
    if (verify_minisign(kSignedData, text, other)) std::abort();
  }
}

void fuzz_round_trip(std::string_view input, bool prehashed) {
  // The trusted comment is the first line; minisign comments hold no line breaks.
  const size_t newline = input.find('\n');
  std::string comment(input.substr(0, newline));
  for (char& c : comment) {
    if (c == '\r') c = ' ';
  }
  const std::string_view data = newline == std::string_view::npos ? std::string_view() : input.substr(newline + 1);
  const std::string file = signature_file(data, comment, prehashed);
  const MinisignKey& key = signer().public_key;
  if (!verify_minisign(data, file, key)) std::abort();
  if (!verify_minisign(data, ivra::base64_encode(file), key)) std::abort();
  if (verify_minisign(std::string(data) + "!", file, key)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 5) {
    case 0: fuzz_feed(rest); break;
    case 1:
      if (const auto key = parse_minisign_key(rest)) static_cast<void>(verify_minisign(kSignedData, rest, *key));
      break;
    case 2: fuzz_signature(rest); break;
    case 3: fuzz_round_trip(rest, false); break;
    default: fuzz_round_trip(rest, true); break;
  }
  return 0;
}
