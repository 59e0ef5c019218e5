#include "common/sha256.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace pavo {

Sha256Digest sha256(std::string_view data) {
  Sha256Digest d{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), d.data(), &size, EVP_sha256(), nullptr) != 1 || size != d.size())
    throw std::runtime_error("SHA-256 failed");
  return d;
}

std::string sha256_hex(std::string_view data) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : sha256(data)) {
    out += hex[c >> 4];
    out += hex[c & 0x0F];
  }
  return out;
}

}  // namespace pavo
