#include "commands/zip_crc.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <random>
#include <string>

namespace ivra::commands {
namespace {

std::string noise(size_t size, unsigned seed) {
  std::mt19937 random(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(random());
  return out;
}

uint32_t reference(uint32_t crc, std::string_view bytes) {
  return static_cast<uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

TEST(ZipCrc, TheCheckValueOfTheStandard) { EXPECT_EQ(zip_crc32(0, "123456789", 9), 0xCBF43926u); }

// Every length around the folding's block sizes, at every alignment, from a
// fresh start and continuing another value, gives zlib's answer.
TEST(ZipCrc, SameAsZlibForEveryLengthAndAlignment) {
  const auto data = noise(4096 + 64, 1);
  for (size_t offset = 0; offset < 16; ++offset) {
    for (size_t size = 0; size <= 600; ++size) {
      const std::string_view piece(data.data() + offset, size);
      for (const uint32_t start : {0u, 0xDEADBEEFu}) {
        ASSERT_EQ(zip_crc32(start, piece.data(), piece.size()), reference(start, piece))
            << "offset " << offset << ", size " << size << ", start " << start;
      }
    }
  }
  for (const uint8_t fill : {0x00, 0xFF}) {
    const std::string same(1000, static_cast<char>(fill));
    EXPECT_EQ(zip_crc32(0, same.data(), same.size()), reference(0, same)) << int{fill};
  }
}

TEST(ZipCrc, ALargeEntryInPiecesAsInOne) {
  const auto data = noise((8u << 20) + 13, 2);
  const uint32_t whole = zip_crc32(0, data.data(), data.size());
  EXPECT_EQ(whole, reference(0, data));
  uint32_t pieces = 0;
  for (size_t at = 0; at < data.size(); at += 100'003) {
    const size_t size = std::min<size_t>(100'003, data.size() - at);
    pieces = zip_crc32(pieces, data.data() + at, size);
  }
  EXPECT_EQ(pieces, whole);
}

}  // namespace
}  // namespace ivra::commands
