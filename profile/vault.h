// The credential vault of one profile: one JSON object (app key and secret, account numbers,
// OpenDART key, the access token record, ...) that only this user on this computer reads back.
//
// The record lives in the desktop's Secret Service as the item service "PAVO", account
// "vault-" + the first 16 lower-case hex digits of the SHA-256 of vault.bin's resolved path;
// vault.bin itself holds only the marker "keychain". A vault.bin of the older form "PLAIN:" +
// base64 of the record is still read, and the next save moves the record into the Secret
// Service and replaces the file by the marker. Secrets are never written in the clear: with
// no Secret Service to take them, a save fails.
//
// Thread safety: every member may be called from any thread. All vaults of one resolved path
// in this process share one lock, so an update (a token renewal, say) and another update (a
// key change) never lose each other's keys. Calls block on the session D-Bus.
#pragma once

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "common/json.h"
#include "common/mutex.h"

namespace pavo {

// A load, save or update the vault refused. what() is the Korean sentence for the investor;
// detail() is the underlying cause for the log. Neither ever holds a secret.
class VaultError : public std::runtime_error {
 public:
  VaultError(const std::string& message, std::string detail)
      : std::runtime_error(message), detail_(std::move(detail)) {}
  const std::string& detail() const { return detail_; }

 private:
  std::string detail_;
};

// The investor's sentence when no Secret Service takes the record.
inline constexpr const char* VAULT_PROTECT_FAILED = "키 암호화에 실패했습니다";
// The investor's sentence when the credentials are asked for and the stored record cannot be
// read.
inline constexpr const char* VAULT_CANNOT_READ =
    "저장된 키 정보를 읽을 수 없습니다. 키링이 잠겨 있다면 잠금을 풀고 다시 시도하거나, "
    "[처음부터 다시 설정]으로 키를 다시 넣어 주세요.";
// The investor's sentence when an update meets a stored record it cannot read.
inline constexpr const char* VAULT_UNREADABLE =
    "저장된 키 정보를 읽을 수 없어 바꾸지 않았습니다. 키링이 잠겨 있다면 잠금을 풀고 다시 시도하거나, "
    "[처음부터 다시 설정]으로 키를 다시 넣어 주세요.";

// The investor's sentence when the Secret Service answers but keeps the record (a locked
// keyring): nothing was removed.
inline constexpr const char* VAULT_CLEAR_FAILED =
    "저장된 키 정보를 지우지 못해 초기화하지 않았습니다. 키링이 잠겨 있다면 잠금을 풀고 다시 시도해 주세요.";

class Vault {
 public:
  // Nothing is read or written here; the path is resolved (links followed) once.
  explicit Vault(std::filesystem::path path);

  // vault.bin as given.
  const std::filesystem::path& path() const { return path_; }
  // The Secret Service account of this vault's item ("vault-" + 16 hex digits).
  const std::string& item_account() const { return item_account_; }

  // The record, an object. Empty when there is none, and also when the stored record cannot
  // be read (no Secret Service, a locked keyring, a damaged file); never raises.
  Json load() const EXCLUDES(*mu_);
  // The record as load() gives it, for callers that build on the credentials: a record that
  // is stored but cannot be read (no Secret Service, a locked keyring, a damaged file, a
  // marker whose item is gone) raises VaultError(VAULT_CANNOT_READ) instead of reading as
  // empty, so that the investor learns what is wrong rather than that the keys are.
  Json load_strict() const EXCLUDES(*mu_);
  // Stores d (an object; anything else raises std::invalid_argument) as the whole record.
  // Raises VaultError(VAULT_PROTECT_FAILED), changing nothing, when the Secret Service refuses
  // or cannot be reached; std::system_error when vault.bin cannot then be turned into the
  // marker (the record is in the Secret Service, an older "PLAIN:" file is still read).
  void save(const Json& d) EXCLUDES(*mu_);
  // Sets the keys of `values` (an object; null is stored as null) and keeps every other key.
  // Raises VaultError(VAULT_UNREADABLE), changing nothing, when a record is stored but cannot
  // be read; otherwise as save.
  void update(const Json& values) EXCLUDES(*mu_);
  // Removes the record: the Secret Service item, then vault.bin when it exists. Raises
  // VaultError(VAULT_CLEAR_FAILED), removing nothing, when the Secret Service answers but the
  // item stays (a locked keyring); without a Secret Service there is no item to remove. A
  // file that cannot be deleted raises std::filesystem::filesystem_error.
  void clear() EXCLUDES(*mu_);

 private:
  struct Stored;
  Stored read() const REQUIRES(*mu_);
  void write(const Json& d) REQUIRES(*mu_);

  std::filesystem::path path_;
  std::filesystem::path tmp_;
  std::string item_account_;
  std::shared_ptr<Mutex> mu_;  // shared by every vault of the same resolved path
};

}  // namespace pavo
