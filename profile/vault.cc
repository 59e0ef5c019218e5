#include "profile/vault.h"

#include "common/sha256.h"

#include <openssl/evp.h>
#include <optional>
#include <system_error>

#include "common/atomic_file.h"
#include "common/masking.h"
#include "common/text.h"
#include "platform/secret_service.h"

namespace pavo {
namespace {

constexpr const char* SERVICE = "PAVO";
constexpr const char* MARKER = "keychain";
constexpr std::string_view PLAIN_PREFIX = "PLAIN:";


// Standard base64 with padding; surrounding blanks are tolerated, anything else malformed
// gives no value.
std::optional<std::string> base64_decode(std::string_view text) {
  text = strip(text);
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  size_t pad = 0;
  while (pad < 2 && pad < text.size() && text[text.size() - 1 - pad] == '=') ++pad;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto r = std::filesystem::weakly_canonical(std::filesystem::absolute(path), ec);
  return ec ? std::filesystem::absolute(path).lexically_normal() : r;
}

}  // namespace

// What vault.bin and the Secret Service hold: a record, nothing, something that exists but
// cannot be read, or a marker whose item is gone. Only an unreadable record must never be
// written over by an update; a lost one has nothing left to keep.
struct Vault::Stored {
  enum Kind { Absent, Readable, Unreadable, Lost } kind;
  Json record;
  std::string why;  // for unreadable: the cause, never the content
};

Vault::Vault(std::filesystem::path path) : path_(std::move(path)) {
  tmp_ = path_;
  tmp_.replace_extension(".tmp");
  const std::string key = resolved(path_).string();
  item_account_ = "vault-" + sha256_hex(key).substr(0, 16);
  mu_ = path_lock(path_);
}

Vault::Stored Vault::read() const {
  std::error_code ec;
  const bool exists = std::filesystem::exists(path_, ec);
  if (ec) return {Stored::Unreadable, Json::object(), "vault file: " + ec.message()};
  // The file decides whether there is a record at all: an item without it is a leftover.
  if (!exists) return {Stored::Absent, Json::object(), ""};

  std::string text;
  try {
    const std::string content = read_file(path_);
    if (content == MARKER) {
      std::optional<std::string> secret;
      try {
        secret = secret_lookup(SERVICE, item_account_);
      } catch (const SecretServiceError& e) {
        return {Stored::Unreadable, Json::object(), e.what()};
      }
      if (!secret) return {Stored::Lost, Json::object(), "vault item: missing"};
      text = std::move(*secret);
    } else if (content.starts_with(PLAIN_PREFIX)) {
      auto decoded = base64_decode(std::string_view(content).substr(PLAIN_PREFIX.size()));
      if (!decoded) return {Stored::Unreadable, Json::object(), "vault file: malformed base64"};
      text = std::move(*decoded);
    } else {
      // Protected by another system's data-protection call, or damaged.
      return {Stored::Unreadable, Json::object(), "vault file: unknown form"};
    }
  } catch (const std::system_error& e) {
    return {Stored::Unreadable, Json::object(), e.what()};
  }

  try {
    Json record = parse_json(text);
    if (!record.is_object()) return {Stored::Unreadable, Json::object(), "vault record: not an object"};
    remember_vault(item_account_, record);  // masked wherever outside text is written, while it holds it
    return {Stored::Readable, std::move(record), ""};
  } catch (const nlohmann::json::exception&) {
    // The parser's message quotes the text around the fault: keep it out of every log.
    return {Stored::Unreadable, Json::object(), "vault record: malformed JSON"};
  }
}

void Vault::write(const Json& d) {
  remember_vault(item_account_, d);
  try {
    secret_store(SERVICE, item_account_, SERVICE, dump_compact(d));
  } catch (const SecretServiceError& e) {
    throw VaultError(VAULT_PROTECT_FAILED, e.what());
  }
  // Only after the record is safe in the Secret Service does the file turn into the marker;
  // this is also what retires an older "PLAIN:" file.
  write_file_atomic(path_, MARKER, tmp_);
}

Json Vault::load() const {
  MutexLock guard(*mu_);
  return read().record;
}

Json Vault::load_strict() const {
  MutexLock guard(*mu_);
  Stored stored = read();
  if (stored.kind == Stored::Unreadable || stored.kind == Stored::Lost) throw VaultError(VAULT_CANNOT_READ, stored.why);
  return std::move(stored.record);
}

void Vault::save(const Json& d) {
  if (!d.is_object()) throw std::invalid_argument("vault record must be an object");
  MutexLock guard(*mu_);
  write(d);
}

void Vault::update(const Json& values) {
  if (!values.is_object()) throw std::invalid_argument("vault update must be an object");
  MutexLock guard(*mu_);
  Stored stored = read();
  if (stored.kind == Stored::Unreadable) throw VaultError(VAULT_UNREADABLE, stored.why);
  for (const auto& [k, v] : values.items()) stored.record[k] = v;
  write(stored.record);
}

void Vault::clear() {
  MutexLock guard(*mu_);
  try {
    secret_clear(SERVICE, item_account_);
  } catch (const SecretItemKept& e) {
    throw VaultError(VAULT_CLEAR_FAILED, e.what());
  } catch (const SecretServiceError&) {
    // Nothing to remove there when no Secret Service answers; the file still goes.
  }
  std::filesystem::remove(path_);
  remember_vault(item_account_, Json::object());
}

}  // namespace pavo
