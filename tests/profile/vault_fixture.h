// Stored forms of a vault record shared by the vault tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/json.h"
#include "profile/vault.h"

namespace pavo::testing {

inline Json plain_record() {
  return {{"appkey", "PSabc"}, {"appsecret", "s3cr3t-app"}, {"account", "5012345601"}, {"memo", "한글"}};
}
// "PLAIN:" + base64 of plain_record() as ", "/": "-separated JSON with non-ASCII escaped: the
// file that builds without a keyring wrote.
inline constexpr const char* PLAIN_FILE =
    "PLAIN:eyJhcHBrZXkiOiAiUFNhYmMiLCAiYXBwc2VjcmV0IjogInMzY3IzdC1hcHAiLCAiYWNjb3VudCI6ICI1MDEyMzQ1NjAxIiwgIm1lbW8i"
    "OiAiXHVkNTVjXHVhZTAwIn0=";

inline void write_bytes(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

inline bool mentions(const std::string& text, const std::string& secret) {
  return text.find(secret) != std::string::npos;
}

// Runs f, which must throw VaultError with `message` and no trace of the secret.
template <class F>
void expect_refused(F&& f, const char* message) {
  try {
    f();
    ADD_FAILURE() << "not refused";
  } catch (const VaultError& e) {
    EXPECT_STREQ(e.what(), message);
    EXPECT_FALSE(mentions(e.detail(), "s3cr3t")) << e.detail();
  }
}

}  // namespace pavo::testing
