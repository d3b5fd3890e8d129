// Build step: packs the front-end's build output into the program.
//
//   ivra-pack-assets DIST_DIR OUT_CPP OUT_BLOB
//
// Every file below DIST_DIR becomes an asset keyed by its relative path.
// Identical files share one compressed stream. The SHA-256 sources of the
// script assets and of each page's inline scripts are computed from the exact
// bytes, for the content security policy.

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/text.h"

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string sha256(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr);
  return std::string(reinterpret_cast<char*>(digest), size);
}

std::string hash_source(std::string_view bytes) { return "'sha256-" + ivra::base64_encode(sha256(bytes)) + "'"; }

bool is_text_asset(const std::string& key) {
  for (const char* ext : {".html", ".js", ".css", ".svg", ".json", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

std::string compress(const std::string& bytes, bool text) {
  // Text compresses well at the top quality; fonts and pictures are already
  // compressed, so a quick pass is enough.
  const int quality = text ? BROTLI_MAX_QUALITY : 5;
  size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  if (size == 0) size = bytes.size() + 1024;
  std::string out(size, '\0');
  if (!BrotliEncoderCompress(quality, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<uint8_t*>(out.data()))) {
    std::cerr << "brotli compression failed\n";
    std::exit(1);
  }
  out.resize(size);
  return out;
}

// The contents of the page's inline scripts: <script> elements without a src
// attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> scripts;
  const std::string folded = ivra::ascii_lowered(html);
  size_t at = 0;
  while ((at = folded.find("<script", at)) != std::string::npos) {
    const size_t tag_end = folded.find('>', at);
    if (tag_end == std::string::npos) break;
    const std::string tag = folded.substr(at, tag_end - at);
    const size_t close = folded.find("</script", tag_end);
    if (close == std::string::npos) break;
    const bool external = tag.find(" src=") != std::string::npos || tag.find("\tsrc=") != std::string::npos ||
                          tag.find("\nsrc=") != std::string::npos;
    if (!external) scripts.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    at = close;
  }
  return scripts;
}

std::string cpp_string(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u >= 0x7f) {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\%03o", u);
      out += buffer;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::cerr << "usage: ivra-pack-assets DIST_DIR OUT_CPP OUT_BLOB\n";
    return 2;
  }
  const fs::path dist = argv[1];
  const fs::path out_cpp = argv[2];
  const fs::path out_blob = argv[3];

  std::map<std::string, fs::path> files;  // sorted by key
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    files.emplace(fs::relative(entry.path(), dist).generic_string(), entry.path());
  }
  if (!files.contains("index.html")) {
    std::cerr << "ivra-pack-assets: " << dist << " has no index.html\n";
    return 1;
  }

  struct Stored {
    uint64_t offset, size;
  };
  std::map<std::string, Stored> by_digest;
  std::string blob;
  std::ostringstream records, scripts, pages, page_table;
  std::string content_digest_input;
  size_t page_count = 0;
  uint64_t raw_bytes = 0;
  for (const auto& [key, path] : files) {
    const std::string bytes = read_all(path);
    raw_bytes += bytes.size();
    const std::string digest = sha256(bytes);
    auto stored = by_digest.find(digest);
    if (stored == by_digest.end()) {
      const std::string packed = compress(bytes, is_text_asset(key));
      stored = by_digest.emplace(digest, Stored{blob.size(), packed.size()}).first;
      blob += packed;
    }
    content_digest_input += key + '\0' + digest;
    records << "    {" << cpp_string(key) << ", " << stored->second.offset << "u, " << stored->second.size << "u, "
            << bytes.size() << "u},\n";
    if (key.ends_with(".js")) scripts << "    " << cpp_string(hash_source(bytes)) << ",\n";
    if (key.ends_with(".html")) {
      const auto inline_list = inline_scripts(bytes);
      pages << "const std::string_view page_" << page_count << "[] = {";
      for (const auto& script : inline_list) pages << cpp_string(hash_source(script)) << ", ";
      if (inline_list.empty()) pages << "\"\"";
      pages << "};\n";
      page_table << "    {" << cpp_string(key) << ", std::span<const std::string_view>(page_" << page_count << ", "
                 << inline_list.size() << ")},\n";
      ++page_count;
    }
  }

  {
    std::ofstream out(out_blob, std::ios::binary);
    out << blob;
  }
  // The front-end's size as the program carries it, for whoever watches it grow.
  std::cout << "ivra-pack-assets: front-end " << files.size() << " files, " << raw_bytes << " bytes, embedded "
            << blob.size() << " bytes compressed (" << (blob.size() + 1023) / 1024 << " KiB)\n";
  // The blob's path inside the assembler's own string, inside a C++ string.
  std::string blob_path_text = cpp_string(fs::absolute(out_blob).string());
  blob_path_text = blob_path_text.substr(1, blob_path_text.size() - 2);
  std::ostringstream cpp;
  cpp << "// Generated by ivra-pack-assets; do not edit.\n"
      << "// Contents: " << ivra::to_hex(sha256(content_digest_input)) << "\n"
      << "#include \"config/asset_table.h\"\n\n"
      << "#ifdef __APPLE__\n#define IVRA_SYM(name) \"_\" #name\n#define IVRA_RODATA \".const_data\"\n"
      << "#else\n#define IVRA_SYM(name) #name\n#define IVRA_RODATA \".section .rodata\"\n#endif\n"
      << "__asm__(IVRA_RODATA \"\\n.balign 16\\n.globl \" IVRA_SYM(ivra_asset_blob) \"\\n\" IVRA_SYM(ivra_asset_blob) "
         "\":\\n.incbin \\\""
      << blob_path_text << "\\\"\\n.globl \" IVRA_SYM(ivra_asset_blob_end) \"\\n\" "
      << "IVRA_SYM(ivra_asset_blob_end) \":\\n.byte 0\\n.text\\n\");\n"
      << "extern \"C\" const unsigned char ivra_asset_blob[];\n"
      << "extern \"C\" const unsigned char ivra_asset_blob_end[];\n\n"
      << "namespace ivra::config {\nnamespace {\n"
      << "const AssetRecord records[] = {\n" << records.str() << "};\n"
      << "const std::string_view script_hashes[] = {\n" << scripts.str() << "    \"\"};\n"
      << pages.str() << "const PageScriptHashes page_hashes[] = {\n" << page_table.str() << "};\n"
      << "}  // namespace\n\n"
      << "const AssetTable& embedded_assets() {\n"
      << "  static const AssetTable table{records,\n"
      << "      std::span<const unsigned char>(ivra_asset_blob, " << blob.size() << "u),\n"
      << "      std::span<const std::string_view>(script_hashes, std::size(script_hashes) - 1), page_hashes};\n"
      << "  return table;\n}\n\n}  // namespace ivra::config\n";
  const std::string generated = cpp.str();
  if (!fs::exists(out_cpp) || read_all(out_cpp) != generated) {
    std::ofstream out(out_cpp, std::ios::binary);
    out << generated;
  }
  return 0;
}
