#include "config/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "base/error.h"
#include "base/text.h"

namespace ivra::config {

std::string_view mime_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> types{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
      {".ico", "image/x-icon"},
  }};
  for (const auto& [extension, type] : types) {
    if (key.ends_with(extension)) return type;
  }
  return "application/octet-stream";
}

const AssetRecord* find_asset_record(const AssetTable& table, std::string_view key) {
  const auto it = std::lower_bound(table.records.begin(), table.records.end(), key,
                                   [](const AssetRecord& r, std::string_view k) { return r.key < k; });
  if (it == table.records.end() || it->key != key) return nullptr;
  return &*it;
}

std::string resolve_asset_key(const AssetTable& table, std::string_view request_path) {
  if (const auto query = request_path.find('?'); query != std::string_view::npos) {
    request_path = request_path.substr(0, query);
  }
  if (request_path.ends_with('/')) request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.starts_with('/')) path.erase(0, 1);
  if (path.empty()) path = "index.html";

  for (const std::string& candidate : {path, path + ".html", path + "/index.html"}) {
    if (find_asset_record(table, candidate) != nullptr) return candidate;
  }
  std::fprintf(stderr, "%s\n", fmt::format("Asset `{}` not found; fallback to index.html", escape_controls(path)).c_str());
  if (find_asset_record(table, "index.html") != nullptr) return "index.html";
  return {};
}

Result<std::string> decompress_asset(const AssetTable& table, const AssetRecord& record) {
  if (record.offset + record.size > table.blob.size()) return failf("asset `{}` is damaged", record.key);
  std::string out(record.raw_size, '\0');
  size_t decoded_size = out.size();
  const auto status = BrotliDecoderDecompress(record.size, table.blob.data() + record.offset, &decoded_size,
                                              reinterpret_cast<uint8_t*>(out.data()));
  if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded_size != record.raw_size) {
    return failf("asset `{}` could not be decompressed", record.key);
  }
  return out;
}

Result<AssetResponse> load_asset(const AssetTable& table, std::string_view request_path) {
  std::string key = resolve_asset_key(table, request_path);
  if (key.empty()) return failf(ErrorKind::NotFound, "asset not found: {}", request_path);
  const AssetRecord* record = find_asset_record(table, key);
  auto bytes = TRY(decompress_asset(table, *record));
  AssetResponse response;
  response.mime_type = std::string(mime_type_for(key));
  response.key = std::move(key);
  response.bytes = std::move(bytes);
  return response;
}

}  // namespace ivra::config
