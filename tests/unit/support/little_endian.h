#pragma once
// Reads the little-endian fields of the binary formats the tests take apart.
#include <cstddef>
#include <cstdint>
#include <string>

namespace qv::test {

// The `width`-byte little-endian number at `at`; std::out_of_range past the end.
inline std::uint32_t little_endian(const std::string& bytes, std::size_t at, unsigned width) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint32_t{static_cast<std::uint8_t>(bytes.at(at + i))} << (8 * i);
  return value;
}

}  // namespace qv::test
