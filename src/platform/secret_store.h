#pragma once
// The user's store of secrets: the login Keychain on macOS, the Secret
// Service on Linux. One item is named by its service and account.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace ivra::platform {

struct SecretItem {
  std::string service;
  std::string account;
  // Shown to people where the store lists its items.
  std::string label;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // Every error is the whole message for the user; context names the
  // operation in it ("Loading auth token from Keychain failed: ...").

  // The stored secret as the store gives it back, or nullopt when there is no
  // such item.
  virtual Result<std::optional<std::string>> load(const SecretItem& item, std::string_view context) = 0;
  // Stores the secret, replacing an existing item. The secret never appears
  // on a command line.
  virtual Result<void> save(const SecretItem& item, std::string_view secret, std::string_view context) = 0;
  // Deletes the item; a missing item is success.
  virtual Result<void> remove(const SecretItem& item, std::string_view context) = 0;
  // What people call this store, for the operation's context ("Keychain",
  // "keyring").
  virtual std::string_view name() const { return "secret store"; }
};

// The store of this platform.
SecretStore& secret_store();
// Test seam: nullptr restores the platform's store.
void set_secret_store_for_testing(SecretStore* replacement);

// The Keychain through "/usr/bin/security" run by process_runner(); portable,
// so it is tested on every platform.
std::unique_ptr<SecretStore> make_security_tool_secret_store();
// This platform's own (defined in the platform variant).
std::unique_ptr<SecretStore> make_platform_secret_store();

}  // namespace ivra::platform
