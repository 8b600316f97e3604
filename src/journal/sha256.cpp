#include "journal/sha256.h"

#include <openssl/sha.h>

namespace vexla::journal {

// libcrypto's SHA-256 uses the processor's SHA instructions where it has them: `vexla journal
// verify` hashes every byte of a year's journal.
Digest Sha256(std::string_view data) {
  Digest digest{};
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data());
  return digest;
}

std::string HexOf(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(64);
  for (std::uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 15];
  }
  return text;
}

}  // namespace vexla::journal
