#include "desktop/updater.h"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "base/json.h"
#include "base/text.h"

namespace ivra::desktop {

Result<UpdateFeed> parse_update_feed(std::string_view text) {
  auto json = parse_json_strict(text);
  if (!json) return failf(ErrorKind::Invalid, "the update feed is not valid JSON: {}", json.error());
  if (!json->is_object()) return fail(ErrorKind::Invalid, "the update feed is not a JSON object");
  UpdateFeed feed;
  const auto version = json->find("version");
  if (version == json->end() || !version->is_string()) {
    return fail(ErrorKind::Invalid, "the update feed has no version");
  }
  feed.version = version->get<std::string>();
  TRY_CTX(compare_versions(feed.version, feed.version), "the update feed's version is not valid: ");
  for (auto [key, target] : {std::pair{"notes", &feed.notes}, std::pair{"pub_date", &feed.pub_date}}) {
    const auto it = json->find(key);
    if (it != json->end() && it->is_string()) *target = it->get<std::string>();
  }
  const auto platforms = json->find("platforms");
  if (platforms == json->end() || !platforms->is_object()) {
    return fail(ErrorKind::Invalid, "the update feed has no platforms");
  }
  for (const auto& [name, entry] : platforms->items()) {
    if (!entry.is_object() || !entry.contains("url") || !entry["url"].is_string() || !entry.contains("signature") ||
        !entry["signature"].is_string()) {
      return failf(ErrorKind::Invalid, "the update feed's platform {} needs a url and a signature", name);
    }
    feed.platforms.emplace(name, UpdatePlatform{entry["url"].get<std::string>(), entry["signature"].get<std::string>()});
  }
  return feed;
}

namespace {

struct Version {
  std::array<uint64_t, 3> numbers{};
  std::vector<std::string> pre;  // empty for a release
};

bool all_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> parts;
  size_t at = 0;
  while (true) {
    const size_t next = text.find(by, at);
    parts.push_back(text.substr(at, next - at));
    if (next == std::string_view::npos) break;
    at = next + 1;
  }
  return parts;
}

Result<Version> parse_version(std::string_view text) {
  const std::string original(text);
  if (text.starts_with('v')) text.remove_prefix(1);
  if (const size_t plus = text.find('+'); plus != std::string_view::npos) text = text.substr(0, plus);
  std::string_view pre;
  if (const size_t dash = text.find('-'); dash != std::string_view::npos) {
    pre = text.substr(dash + 1);
    text = text.substr(0, dash);
    if (pre.empty()) return failf(ErrorKind::Invalid, "invalid version {}", original);
  }
  const auto numbers = split(text, '.');
  if (numbers.size() != 3) return failf(ErrorKind::Invalid, "invalid version {}", original);
  Version out;
  for (size_t i = 0; i < 3; ++i) {
    if (!all_digits(numbers[i]) || numbers[i].size() > 18) {
      return failf(ErrorKind::Invalid, "invalid version {}", original);
    }
    out.numbers[i] = std::stoull(std::string(numbers[i]));
  }
  if (!pre.empty()) {
    for (std::string_view part : split(pre, '.')) {
      if (part.empty()) return failf(ErrorKind::Invalid, "invalid version {}", original);
      out.pre.emplace_back(part);
    }
  }
  return out;
}

int compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : (a.empty() ? 1 : -1);
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    const bool a_num = all_digits(a[i]) && a[i].size() <= 18, b_num = all_digits(b[i]) && b[i].size() <= 18;
    if (a_num && b_num) {
      const auto x = std::stoull(a[i]), y = std::stoull(b[i]);
      if (x != y) return x < y ? -1 : 1;
    } else if (a_num != b_num) {
      return a_num ? -1 : 1;
    } else if (a[i] != b[i]) {
      return a[i] < b[i] ? -1 : 1;
    }
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

}  // namespace

Result<int> compare_versions(std::string_view a, std::string_view b) {
  const Version x = TRY(parse_version(a));
  const Version y = TRY(parse_version(b));
  if (x.numbers != y.numbers) return x.numbers < y.numbers ? -1 : 1;
  return compare_pre(x.pre, y.pre);
}

std::string current_update_target() {
#if defined(__APPLE__)
  constexpr std::string_view os = "darwin";
#else
  constexpr std::string_view os = "linux";
#endif
#if defined(__aarch64__)
  constexpr std::string_view arch = "aarch64";
#else
  constexpr std::string_view arch = "x86_64";
#endif
  return fmt::format("{}-{}", os, arch);
}

Result<std::optional<AvailableUpdate>> choose_update(const UpdateFeed& feed, std::string_view current_version,
                                                     std::string_view target) {
  const int order = TRY(compare_versions(feed.version, current_version));
  if (order <= 0) return std::optional<AvailableUpdate>();
  const auto build = feed.platforms.find(std::string(target));
  if (build == feed.platforms.end()) return failf(ErrorKind::Invalid, "the update feed has no build for {}", target);
  return std::optional<AvailableUpdate>(AvailableUpdate{feed.version, feed.notes, feed.pub_date, build->second});
}

// ---- minisign ---------------------------------------------------------------

namespace {

Result<std::string> base64_decode(std::string_view text) {
  text = trim(text);
  if (text.empty() || text.size() % 4 != 0) return fail(ErrorKind::Invalid, "invalid base64 text");
  std::string out(text.size() / 4 * 3, '\0');
  const int size = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                   reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (size < 0) return fail(ErrorKind::Invalid, "invalid base64 text");
  size_t length = static_cast<size_t>(size);
  if (text.ends_with("==")) {
    length -= 2;
  } else if (text.ends_with('=')) {
    length -= 1;
  }
  out.resize(length);
  return out;
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (!line.empty()) lines.emplace_back(line);
  }
  return lines;
}

// A minisign file, given as itself or as the base64 text of itself.
Result<std::vector<std::string>> minisign_file_lines(std::string_view text) {
  if (trim(text).starts_with("untrusted comment:")) return lines_of(text);
  const std::string decoded = TRY_CTX(base64_decode(text), "not a minisign file: ");
  return lines_of(decoded);
}

bool ed25519_verify(const std::array<unsigned char, 32>& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

Result<std::string> blake2b512(std::string_view data) {
  unsigned char digest[64];
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &size, EVP_blake2b512(), nullptr) != 1 || size != 64) {
    return fail("could not compute the BLAKE2b-512 digest");
  }
  return std::string(reinterpret_cast<char*>(digest), size);
}

}  // namespace

Result<MinisignKey> parse_minisign_key(std::string_view text) {
  if (trim(text).empty()) return fail("no update-signing key is configured");
  const auto lines = TRY_CTX(minisign_file_lines(text), "invalid update-signing key: ");
  if (lines.size() != 2) return fail("invalid update-signing key: expected a comment line and a key line");
  const std::string key = TRY_CTX(base64_decode(lines[1]), "invalid update-signing key: ");
  if (key.size() != 42 || key.substr(0, 2) != "Ed") return fail("invalid update-signing key: not an Ed25519 key");
  MinisignKey out;
  std::memcpy(out.key_id.data(), key.data() + 2, 8);
  std::memcpy(out.public_key.data(), key.data() + 10, 32);
  return out;
}

Result<void> verify_minisign(std::string_view data, std::string_view signature, const MinisignKey& key) {
  const auto lines = TRY_CTX(minisign_file_lines(signature), "invalid signature: ");
  if (lines.size() != 4 || !lines[2].starts_with("trusted comment: ")) {
    return fail(ErrorKind::Checksum, "invalid signature: expected four lines with a trusted comment");
  }
  const std::string sig = TRY_CTX(base64_decode(lines[1]), "invalid signature: ");
  if (sig.size() != 74) return fail(ErrorKind::Checksum, "invalid signature: wrong length");
  const std::string algorithm = sig.substr(0, 2);
  if (algorithm != "Ed" && algorithm != "ED") return fail(ErrorKind::Checksum, "invalid signature: unknown algorithm");
  if (std::memcmp(sig.data() + 2, key.key_id.data(), 8) != 0) {
    return fail(ErrorKind::Checksum, "the signature was made with another key than the trusted one");
  }
  const std::string_view signature_bytes = std::string_view(sig).substr(10, 64);
  const std::string signed_data = algorithm == "ED" ? TRY(blake2b512(data)) : std::string(data);
  if (!ed25519_verify(key.public_key, signed_data, signature_bytes)) {
    return fail(ErrorKind::Checksum, "the signature does not verify");
  }
  const std::string trusted = lines[2].substr(std::strlen("trusted comment: "));
  const std::string global = TRY_CTX(base64_decode(lines[3]), "invalid signature: ");
  if (!ed25519_verify(key.public_key, std::string(signature_bytes) + trusted, global)) {
    return fail(ErrorKind::Checksum, "the signature's trusted comment does not verify");
  }
  return {};
}

Result<std::string> signed_version(std::string_view signature) {
  const auto lines = TRY_CTX(minisign_file_lines(signature), "invalid signature: ");
  if (lines.size() != 4 || !lines[2].starts_with("trusted comment: ")) {
    return fail(ErrorKind::Checksum, "invalid signature: expected four lines with a trusted comment");
  }
  const std::string_view trusted = std::string_view(lines[2]).substr(std::strlen("trusted comment: "));
  size_t at = 0;
  while (at < trusted.size()) {
    const size_t end = trusted.find_first_of("\t ", at);
    const std::string_view field = trusted.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (field.starts_with("version:") && field.size() > std::strlen("version:")) {
      return std::string(field.substr(std::strlen("version:")));
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return fail(ErrorKind::Checksum, "the signature does not name the version it was made for");
}

// ---- download and install ----

namespace {

std::atomic<bool> loopback_http_allowed = false;

struct Transfer {
  std::string body;
  const DownloadProgress* progress;
  uint64_t max_bytes;
  bool started = false;
  bool too_large = false;
  CURL* curl;
};

size_t on_data(char* data, size_t size, size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  if (!transfer.started) {
    transfer.started = true;
    curl_off_t length = -1;
    curl_easy_getinfo(transfer.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (transfer.progress->started) transfer.progress->started(length > 0 ? static_cast<uint64_t>(length) : 0);
  }
  const size_t bytes = size * count;
  if (transfer.body.size() + bytes > transfer.max_bytes) {
    transfer.too_large = true;
    return CURL_WRITEFUNC_ERROR;
  }
  transfer.body.append(data, bytes);
  if (transfer.progress->chunk) transfer.progress->chunk(bytes);
  return bytes;
}

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const auto& transfer = *static_cast<Transfer*>(user);
  const std::atomic<bool>* cancelled = transfer.progress->cancelled;
  return cancelled != nullptr && cancelled->load() ? 1 : 0;
}

bool is_loopback_http(std::string_view url) {
  for (std::string_view prefix : {"http://127.0.0.1:", "http://127.0.0.1/", "http://localhost:", "http://localhost/"}) {
    if (url.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

void allow_loopback_http_for_testing(bool allow) { loopback_http_allowed = allow; }

Result<std::string> download(const std::string& url, const DownloadProgress& progress) {
  return download(url, progress, kMaxUpdateBytes);
}

Result<std::string> download(const std::string& url, const DownloadProgress& progress, uint64_t max_bytes) {
  // Updates travel over https only; a test build may serve its feed from
  // this machine over plain http.
  const bool loopback = loopback_http_allowed && is_loopback_http(url);
  if (!url.starts_with("https://") && !loopback) {
    return failf(ErrorKind::Invalid, "could not download {}: only https addresses are allowed", url);
  }
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) return fail(ErrorKind::Network, "could not start a download");
  Transfer transfer{{}, &progress, max_bytes, false, false, curl.get()};
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_PROTOCOLS_STR, loopback ? "http" : "https");
  // A redirect may never leave https (nor the loopback feed's plain http).
  curl_easy_setopt(curl.get(), CURLOPT_REDIR_PROTOCOLS_STR, loopback ? "http" : "https");
  curl_easy_setopt(curl.get(), CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXREDIRS, 5L);
  curl_easy_setopt(curl.get(), CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(curl.get(), CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(curl.get(), CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, &on_data);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFOFUNCTION, &on_transfer_info);
  curl_easy_setopt(curl.get(), CURLOPT_XFERINFODATA, &transfer);
  curl_easy_setopt(curl.get(), CURLOPT_NOPROGRESS, 0L);
  const CURLcode code = curl_easy_perform(curl.get());
  if (transfer.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return failf(ErrorKind::TooLarge, "could not download {}: it is larger than {} bytes", url, max_bytes);
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) return failf(ErrorKind::Cancelled, "the download of {} was cancelled", url);
  if (code != CURLE_OK) return failf(ErrorKind::Network, "could not download {}: {}", url, curl_easy_strerror(code));
  if (!transfer.started && progress.started) progress.started(0);
  return std::move(transfer.body);
}

Result<std::optional<AvailableUpdate>> fetch_update(const UpdateSource& source, const std::atomic<bool>* cancelled) {
  const std::string feed_text = TRY(download(source.endpoint, DownloadProgress{.cancelled = cancelled}, kMaxFeedBytes));
  const UpdateFeed feed = TRY(parse_update_feed(feed_text));
  return choose_update(feed, source.current_version, source.target);
}

Result<void> download_and_install(const UpdateSource& source, std::string_view accepted_version,
                                  const std::filesystem::path& program, const DownloadProgress& progress) {
  const MinisignKey key = TRY(parse_minisign_key(source.pubkey));
  const auto update = TRY(fetch_update(source, progress.cancelled));
  if (!update || update->version != accepted_version) return fail("Update no longer available");
  const std::string bytes = TRY(download(update->build.url, progress));
  TRY_CTX(verify_minisign(bytes, update->build.signature, key), "The update's signature is not valid: ");
  const std::string version = TRY_CTX(signed_version(update->build.signature), "The update's signature is not valid: ");
  if (version != update->version) {
    return failf(ErrorKind::Checksum,
                 "The update's signature is not valid: it was made for version {}, the feed offers {}", version,
                 update->version);
  }
  return replace_program_file(program, bytes);
}

Result<void> replace_program_file(const std::filesystem::path& program, std::string_view bytes) {
  std::filesystem::path temp = program;
  temp += ".update";
  return with_context(files::write_file_durable(program, bytes, temp, 0755), "Failed to install the update: ");
}

}  // namespace ivra::desktop
