#pragma once
// The account's sign-in data, kept as one item in the user's secret store
// (the Keychain on macOS, the Secret Service on Linux).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/json_record.h"
#include "base/result.h"

namespace ivra::commands {

struct AuthTokenPayload {
  std::string token;
  // Expiry in milliseconds since 1970.
  std::int64_t expires_at = 0;
  // The user record kept for offline use; null when there is none.
  Json cached_user;
};
// Members "token", "expiresAt", "cachedUser", in that order.
constexpr auto json_description(std::type_identity<AuthTokenPayload>) {
  return json_record("AuthTokenPayload", json_member("token", &AuthTokenPayload::token),
                     json_member("expiresAt", &AuthTokenPayload::expires_at),
                     json_member("cachedUser", &AuthTokenPayload::cached_user));
}
void to_json(OrderedJson& out, const AuthTokenPayload& payload);

// Reads the record from its JSON value; unknown members are ignored and a
// missing "cachedUser" reads as null.
Result<AuthTokenPayload> auth_token_payload_from_json(const Json& value);

inline constexpr std::string_view kAuthTokenService = "com.ivra.manager.auth-token";
inline constexpr std::string_view kAuthTokenAccount = "ivra-auth-token";

Result<void> save_auth_token(const AuthTokenPayload& payload);
// nullopt when nothing (or only white space) is stored.
Result<std::optional<AuthTokenPayload>> load_auth_token();
// Clearing a missing item is success.
Result<void> clear_auth_token();

}  // namespace ivra::commands
