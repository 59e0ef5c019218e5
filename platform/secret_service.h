// Password items of the desktop's Secret Service (the user's keyring on the session D-Bus),
// each found by two attributes of our own schema: service and account.
//
// Every call is a blocking round trip on the local session bus; any thread may call. Without
// a session bus, or without a Secret Service on it, a call fails at once with
// SecretServiceError. Its text is libsecret's own report, led by which of the two is missing
// when one is, and never holds the secret.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

namespace pavo {

class SecretServiceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The Secret Service answered but the item is still stored after a delete (a locked keyring
// whose unlock prompt was dismissed or impossible).
class SecretItemKept : public SecretServiceError {
 public:
  using SecretServiceError::SecretServiceError;
};

// Creates the item in the default collection, or replaces the secret of the one that is
// there. `label` is what keyring tools show. The secret must be UTF-8 text.
void secret_store(const std::string& service, const std::string& account, const std::string& label,
                  const std::string& secret);
// The item's secret, or no value when there is no such item. An item that stays locked
// (its unlock prompt dismissed or impossible) raises SecretServiceError.
std::optional<std::string> secret_lookup(const std::string& service, const std::string& account);
// Deletes the item; false when there was none. Raises SecretItemKept when the service answers
// and the item is still there afterwards, SecretServiceError when the service cannot be asked.
bool secret_clear(const std::string& service, const std::string& account);

}  // namespace pavo
