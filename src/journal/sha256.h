// SHA-256 (FIPS 180-4, libcrypto's), for the chain that links the journal's entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace vexla::journal {

using Digest = std::array<std::uint8_t, 32>;

Digest Sha256(std::string_view data);
// The digest as 64 lower-case hexadecimal digits.
std::string HexOf(const Digest& digest);

}  // namespace vexla::journal
