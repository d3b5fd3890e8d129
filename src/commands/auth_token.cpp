#include "commands/auth_token.h"

#include <fmt/format.h>

#include "base/error.h"
#include "base/text.h"
#include "platform/secret_store.h"

namespace ivra::commands {
namespace {

const platform::SecretItem& token_item() {
  static const platform::SecretItem item{.service = std::string(kAuthTokenService),
                                         .account = std::string(kAuthTokenAccount),
                                         .label = "IVRA Manager sign-in"};
  return item;
}

}  // namespace

void to_json(OrderedJson& out, const AuthTokenPayload& payload) { write_json_record(out, payload); }

Result<AuthTokenPayload> auth_token_payload_from_json(const Json& value) {
  if (!value.is_object()) return failf("invalid type: {}, expected an AuthTokenPayload object", json_type_name(value));
  AuthTokenPayload payload;
  const auto token = value.find("token");
  if (token == value.end()) return fail("missing field `token`");
  if (!token->is_string()) return failf("invalid type for `token`: {}, expected a string", json_type_name(*token));
  payload.token = token->get<std::string>();
  const auto expires = value.find("expiresAt");
  if (expires == value.end()) return fail("missing field `expiresAt`");
  // nlohmann counts unsigned numbers as integers too; those above INT64_MAX do not fit.
  if (expires->is_number_unsigned()) {
    if (expires->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return fail("invalid type for `expiresAt`: integer, expected a 64-bit signed integer");
    }
    payload.expires_at = static_cast<std::int64_t>(expires->get<std::uint64_t>());
  } else if (expires->is_number_integer()) {
    payload.expires_at = expires->get<std::int64_t>();
  } else {
    return failf("invalid type for `expiresAt`: {}, expected a 64-bit signed integer", json_type_name(*expires));
  }
  if (const auto user = value.find("cachedUser"); user != value.end()) payload.cached_user = *user;
  return payload;
}

Result<void> save_auth_token(const AuthTokenPayload& payload) {
  const std::string secret = to_compact(OrderedJson(payload));
  auto& store = platform::secret_store();
  return store.save(token_item(), secret, fmt::format("Saving auth token to {}", store.name()));
}

Result<std::optional<AuthTokenPayload>> load_auth_token() {
  auto& store = platform::secret_store();
  const auto stored = TRY(store.load(token_item(), fmt::format("Loading auth token from {}", store.name())));
  if (!stored) return std::optional<AuthTokenPayload>();
  if (!is_valid_utf8(*stored)) return fail("Failed to decode auth token payload: stored text is not valid UTF-8");
  const std::string_view text = trim(*stored);
  if (text.empty()) return std::optional<AuthTokenPayload>();
  const auto parsed = TRY_CTX(parse_json_strict(text), "Failed to parse auth token payload: ");
  auto payload = TRY_CTX(auth_token_payload_from_json(parsed), "Failed to parse auth token payload: ");
  return std::optional<AuthTokenPayload>(std::move(payload));
}

Result<void> clear_auth_token() {
  auto& store = platform::secret_store();
  return store.remove(token_item(), fmt::format("Clearing auth token from {}", store.name()));
}

}  // namespace ivra::commands
