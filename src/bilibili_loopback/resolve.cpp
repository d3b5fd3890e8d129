#include "bilibili_loopback/resolve.h"

#include <curl/curl.h>
#include <fmt/format.h>

#include "base/error.h"
#include "base/json.h"
#include "base/text.h"

namespace ivra::bilibili_loopback {
namespace {

std::string status_error(long status) {
  return fmt::format("HTTP status {} ({})", status >= 500 ? "server error" : "client error", status_text(status));
}

// One GET of the player API, its status checked and its body parsed as JSON.
// The messages go behind the given prefixes.
struct ApiMessages {
  std::string_view transport;
  std::string_view status;
  std::string_view body;
};

Result<Json> api_get(const HttpClient& client, const VideoSite& site, std::string url, const ApiMessages& m) {
  HttpRequest request{.url = std::move(url),
                      .parsed_url = nullptr,
                      .headers = {"Referer: " + site.site_origin + "/"},
                      .body_limit = MAX_API_REPLY_BYTES,
                      .expected_body = 0,
                      .head_only = false};
  auto response = client.send(request);
  if (!response) {
    if (response.error().after_head) return failf("{}{}", m.body, response.error().message);
    return failf("{}{}", m.transport, response.error().message);
  }
  if (response->status >= 400 && response->status <= 599)
    return failf("{}{}", m.status, status_error(response->status));
  if (response->body_over_limit) return failf("{}reply is larger than {} bytes", m.body, MAX_API_REPLY_BYTES);
  auto parsed = parse_json_strict(std::string_view(response->body.data(), response->body.size()));
  if (!parsed) return failf("{}{}", m.body, parsed.error());
  return std::move(*parsed);
}

bool is_integer_zero(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return false;
  return it->is_number_integer() && it->get<int64_t>() == 0;
}

std::string member_text(const Json& object, std::string_view key) {
  const auto it = object.find(key);
  if (it == object.end()) return "null";
  return to_compact(*it);
}

std::string get_part(CURLU* handle, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(handle, part, &text, 0) != CURLUE_OK || !text) return {};
  std::string out(text);
  curl_free(text);
  return out;
}

}  // namespace

Result<DirectUrl> resolve_direct_url(const HttpClient& client, const VideoSite& site, std::string_view id) {
  const Json pages = TRY(api_get(
      client, site, fmt::format("{}/x/player/pagelist?bvid={}", site.api_origin, id),
      {"failed to resolve Bilibili CID: ", "Bilibili pagelist failed: ", "invalid Bilibili pagelist response: "}));
  if (!pages.is_object() || !is_integer_zero(pages, "code")) {
    return failf("Bilibili pagelist returned code {}", pages.is_object() ? member_text(pages, "code") : "null");
  }
  const auto data = pages.find("data");
  if (data == pages.end() || !data->is_array() || data->empty() || !(*data)[0].is_object()) {
    return fail("Bilibili CID is unavailable");
  }
  const auto cid_member = (*data)[0].find("cid");
  if (cid_member == (*data)[0].end() || !cid_member->is_number_integer() ||
      (cid_member->is_number_integer() && !cid_member->is_number_unsigned() && cid_member->get<int64_t>() < 0)) {
    return fail("Bilibili CID is unavailable");
  }
  const uint64_t cid = cid_member->get<uint64_t>();

  const Json play = TRY(api_get(
      client, site, fmt::format("{}/x/player/playurl?bvid={}&cid={}&qn=32&fnval=0&fourk=0", site.api_origin, id, cid),
      {"failed to resolve Bilibili playback URL: ", "Bilibili playurl failed: ",
       "invalid Bilibili playurl response: "}));
  if (!play.is_object() || !is_integer_zero(play, "code")) {
    return failf("Bilibili playurl returned code {}", play.is_object() ? member_text(play, "code") : "null");
  }
  const auto play_data = play.find("data");
  if (play_data == play.end() || !play_data->is_object()) return fail("Bilibili playback segments are unavailable");
  const auto durl = play_data->find("durl");
  if (durl == play_data->end() || !durl->is_array()) return fail("Bilibili playback segments are unavailable");
  if (durl->size() != 1) {
    return failf("Hub only supports single-segment Bilibili videos; received {} segments", durl->size());
  }
  const Json& segment = (*durl)[0];
  const auto url = segment.is_object() ? segment.find("url") : segment.end();
  if (!segment.is_object() || url == segment.end() || !url->is_string()) {
    return fail("Bilibili playback URL is unavailable");
  }
  return DirectUrl{cid, url->get<std::string>()};
}

Result<MediaUrl> MediaUrl::parse(std::string_view text) {
  CURLU* handle = curl_url();
  if (!handle) return fail("invalid media URL: out of memory");
  MediaUrl url(handle);
  const std::string owned(text);
  // Any scheme is parsed, so that a wrong one is named by the check that
  // follows rather than by the parser.
  const CURLUcode rc = curl_url_set(handle, CURLUPART_URL, owned.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc != CURLUE_OK) return failf("invalid media URL: {}", curl_url_strerror(rc));
  // Domain names are compared and fetched in lower case.
  const std::string host = get_part(handle, CURLUPART_HOST);
  if (const std::string lowered = ascii_lowered(host); lowered != host) {
    const CURLUcode hrc = curl_url_set(handle, CURLUPART_HOST, lowered.c_str(), 0);
    if (hrc != CURLUE_OK) return failf("invalid media URL: {}", curl_url_strerror(hrc));
  }
  return url;
}

MediaUrl::MediaUrl(MediaUrl&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
MediaUrl::~MediaUrl() {
  if (handle_) curl_url_cleanup(handle_);
}

std::string MediaUrl::scheme() const { return ascii_lowered(get_part(handle_, CURLUPART_SCHEME)); }
std::string MediaUrl::host() const { return get_part(handle_, CURLUPART_HOST); }

Result<void> validate_media_url(const MediaUrl& url, const VideoSite& site) {
  if (url.scheme() != "https") return fail("Bilibili media URL must use HTTPS");
  const std::string host = url.host();
  if (host.empty()) return fail("Bilibili media URL has no host");
  const std::string domain = site.cdn_domain;
  if (host != domain && !host.ends_with("." + domain)) {
    return failf("Bilibili media host is not allowed: {}", host);
  }
  return {};
}

HttpRequest media_request(const MediaUrl& url, const VideoSite& site) {
  return HttpRequest{.url = {},
                     .parsed_url = url.handle(),
                     .headers = {"Referer: " + site.site_origin + "/", "Origin: " + site.site_origin},
                     .body_limit = 0,
                     .expected_body = 0,
                     .head_only = false};
}

std::optional<uint64_t> parse_content_range_total(std::string_view value) {
  const size_t slash = value.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  return parse_unsigned_decimal(value.substr(slash + 1));
}

bool is_header_text(std::string_view value) {
  for (char c : value) {
    const auto b = static_cast<unsigned char>(c);
    if (b != '\t' && (b < 0x20 || b > 0x7E)) return false;
  }
  return true;
}

}  // namespace ivra::bilibili_loopback
