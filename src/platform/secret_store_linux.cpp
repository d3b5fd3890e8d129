// The Secret Service (GNOME Keyring, KWallet...) through libsecret. Items
// carry the attributes "service" and "account", as other tools of the desktop
// name them, and live in the default collection.

#include <libsecret/secret.h>

#include <fmt/format.h>


#include "base/error.h"
#include "platform/gobject_ptr.h"
#include "platform/secret_store.h"

namespace ivra::platform {
namespace {

const SecretSchema* item_schema() {
  static const SecretSchema schema = {
      "org.freedesktop.Secret.Generic",
      SECRET_SCHEMA_DONT_MATCH_NAME,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

std::string failure(std::string_view context, GError* error) {
  return fmt::format("{} failed: {}", context, take_error_message(error));
}

// Storing into a default collection that does not exist makes the keyring
// ask the user, through a prompt, to create one; on a desktop without a
// prompter that call waits for minutes and then fails. Without a default
// collection the save fails at once instead. A locked one is left to the
// keyring, which asks to unlock it as usual.
Result<void> require_default_collection(std::string_view context) {
  GError* error = nullptr;
  GObjectPtr<SecretService> service(secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error));
  if (error != nullptr) return fail(failure(context, error));
  GObjectPtr<SecretCollection> collection(secret_collection_for_alias_sync(
      service.get(), SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error));
  if (error != nullptr) return fail(failure(context, error));
  if (!collection) return failf("{} failed: no keyring is set up on this desktop", context);
  return {};
}

class LibsecretStore final : public SecretStore {
 public:
  Result<std::optional<std::string>> load(const SecretItem& item, std::string_view context) override {
    GError* error = nullptr;
    gchar* secret = secret_password_lookup_sync(item_schema(), nullptr, &error, "service", item.service.c_str(),
                                                "account", item.account.c_str(), nullptr);
    if (error != nullptr) return fail(failure(context, error));
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> out(secret);
    secret_password_free(secret);
    return out;
  }

  Result<void> save(const SecretItem& item, std::string_view secret, std::string_view context) override {
    TRY(require_default_collection(context));
    const std::string text(secret);
    GError* error = nullptr;
    if (!secret_password_store_sync(item_schema(), SECRET_COLLECTION_DEFAULT, item.label.c_str(), text.c_str(),
                                    nullptr, &error, "service", item.service.c_str(), "account",
                                    item.account.c_str(), nullptr)) {
      return fail(failure(context, error));
    }
    return {};
  }

  std::string_view name() const override { return "keyring"; }

  Result<void> remove(const SecretItem& item, std::string_view context) override {
    GError* error = nullptr;
    // FALSE without an error means there was nothing to delete.
    secret_password_clear_sync(item_schema(), nullptr, &error, "service", item.service.c_str(), "account",
                               item.account.c_str(), nullptr);
    if (error != nullptr) return fail(failure(context, error));
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_platform_secret_store() { return std::make_unique<LibsecretStore>(); }

}  // namespace ivra::platform
