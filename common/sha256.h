// SHA-256 digests (OpenSSL).
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace pavo {

using Sha256Digest = std::array<unsigned char, 32>;

Sha256Digest sha256(std::string_view data);
// Lower-case hexadecimal form of the digest.
std::string sha256_hex(std::string_view data);

}  // namespace pavo
