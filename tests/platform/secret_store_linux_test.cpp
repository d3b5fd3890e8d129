// Runs inside tests/platform/with_secret_service.sh: a private session bus
// with a real Secret Service of its own.

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "platform/process_runner.h"
#include "platform/secret_store.h"

namespace ivra::platform {
namespace {

using Strings = std::vector<std::string>;

// The item as secret-tool, a separate client of the service, sees it.
std::string stored_by_secret_tool() {
  auto output = system_process_runner().run(
      {.argv = {"secret-tool", "lookup", "service", "com.ivra.manager.auth-token", "account", "ivra-auth-token"}});
  return output && output->succeeded() ? output->out : "<none>";
}

size_t items_by_secret_tool() {
  auto output = system_process_runner().run(
      {.argv = {"secret-tool", "search", "--all", "service", "com.ivra.manager.auth-token", "account", "ivra-auth-token"}});
  if (!output) return 0;
  size_t count = 0;
  for (size_t at = output->out.find("[/"); at != std::string::npos; at = output->out.find("[/", at + 1)) ++count;
  // secret-tool prints each item's path on standard error on some versions.
  for (size_t at = output->err.find("[/"); at != std::string::npos; at = output->err.find("[/", at + 1)) ++count;
  return count;
}

void store_with_secret_tool(const std::string& secret) {
  auto output = system_process_runner().run(
      {.argv = {"secret-tool", "store", "--label=test", "service", "com.ivra.manager.auth-token", "account",
                "ivra-auth-token"},
       .stdin_data = secret});
  ASSERT_TRUE(output && output->succeeded()) << (output ? output->err : output.error().message);
}

Result<OrderedJson> call(std::string_view name, const Json& args = Json::object()) {
  app::CommandServices services;
  Result<OrderedJson> answer = fail("no answer");
  app::dispatch_command(name, app::CommandArgs{args}, services, [&](Result<OrderedJson> r) { answer = std::move(r); });
  return answer;
}

TEST(SecretService, SaveLoadSaveAgainClearLoad) {
  const auto nothing = call("load_auth_token");
  ASSERT_TRUE(nothing.has_value()) << nothing.error();
  EXPECT_EQ(*nothing, OrderedJson(nullptr));
  ASSERT_TRUE(call("clear_auth_token").has_value());

  const Json first = {{"token", "first-token"}, {"expiresAt", 1767225600000}, {"cachedUser", {{"name", "Ada"}}}};
  ASSERT_TRUE(call("save_auth_token", {{"token", first}}).has_value());
  EXPECT_EQ(stored_by_secret_tool(), R"({"token":"first-token","expiresAt":1767225600000,"cachedUser":{"name":"Ada"}})");
  EXPECT_EQ(to_compact(*call("load_auth_token")),
            R"({"token":"first-token","expiresAt":1767225600000,"cachedUser":{"name":"Ada"}})");

  ASSERT_TRUE(call("save_auth_token", {{"token", {{"token", "second"}, {"expiresAt", 5}}}}).has_value());
  EXPECT_EQ(items_by_secret_tool(), 1u);
  EXPECT_EQ(to_compact(*call("load_auth_token")), R"({"token":"second","expiresAt":5,"cachedUser":null})");

  ASSERT_TRUE(call("clear_auth_token").has_value());
  EXPECT_EQ(*call("load_auth_token"), OrderedJson(nullptr));
  EXPECT_EQ(items_by_secret_tool(), 0u);
  EXPECT_TRUE(call("clear_auth_token").has_value());
}

TEST(SecretService, WhatAnotherClientStoredIsReadBackOrReported) {
  store_with_secret_tool(" \n\t ");
  EXPECT_EQ(*call("load_auth_token"), OrderedJson(nullptr));
  store_with_secret_tool("not json");
  const auto broken = call("load_auth_token");
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().message.rfind("Failed to parse auth token payload: ", 0), 0u) << broken.error();
  store_with_secret_tool(R"( {"token":"t","expiresAt":1,"other":true} )");
  EXPECT_EQ(to_compact(*call("load_auth_token")), R"({"token":"t","expiresAt":1,"cachedUser":null})");
  ASSERT_TRUE(call("clear_auth_token").has_value());
}

TEST(SecretService, ItemsOfOtherServicesAreLeftAlone) {
  const SecretItem other{.service = "com.example.other", .account = "ivra-auth-token", .label = "other"};
  auto& store = secret_store();
  ASSERT_TRUE(store.save(other, "keep me", "Saving").has_value());
  ASSERT_TRUE(call("save_auth_token", {{"token", {{"token", "x"}, {"expiresAt", 1}}}}).has_value());
  ASSERT_TRUE(call("clear_auth_token").has_value());
  const auto kept = store.load(other, "Loading");
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_EQ(*kept, std::optional<std::string>("keep me"));
  EXPECT_TRUE(store.remove(other, "Clearing").has_value());
  const auto gone = store.load(other, "Loading");
  ASSERT_TRUE(gone.has_value()) << gone.error();
  EXPECT_FALSE(gone->has_value());
}

}  // namespace
}  // namespace ivra::platform
