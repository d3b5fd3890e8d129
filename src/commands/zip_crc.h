#pragma once
// The CRC-32 of zip entries (the polynomial zlib's crc32 uses), taken with
// carry-less multiplication where the processor has it: zlib's own takes a
// large share of an extraction's time.

#include <cstddef>
#include <cstdint>

namespace ivra::commands {

// Continues crc (0 to start) over size bytes at data; the same value as
// zlib's crc32(crc, data, size).
uint32_t zip_crc32(uint32_t crc, const void* data, size_t size);

}  // namespace ivra::commands
