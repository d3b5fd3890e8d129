#include "commands/auth_token.h"

#include <gtest/gtest.h>

#include <map>

#include "app/command_table.h"
#include "platform/secret_store.h"
#include "support/fake_process_runner.h"

namespace ivra::commands {
namespace {

using platform::ProcessOutput;
using platform::ProcessSpec;
using testing::FakeProcessRunner;
using testing::ScopedProcessRunner;
using Argv = std::vector<std::string>;

constexpr const char* kNotFound =
    "security: SecKeychainSearchCopyNext: The specified item could not be found in the keychain.\n";

// Splits one line the way the security tool's interactive mode does: blanks
// separate words, double quotes group them, a backslash escapes the next
// character.
Argv split_tool_line(std::string_view line) {
  Argv words;
  std::string word;
  bool in_word = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (c == '\\' && i + 1 < line.size()) {
      word.push_back(line[++i]);
      in_word = true;
    } else if (c == '"') {
      quoted = !quoted;
      in_word = true;
    } else if ((c == ' ' || c == '\n') && !quoted) {
      if (in_word) words.push_back(word);
      word.clear();
      in_word = false;
    } else {
      word.push_back(c);
      in_word = true;
    }
  }
  if (in_word) words.push_back(word);
  return words;
}

// The Keychain as the security tool shows it: items by account and service.
class FakeKeychain {
 public:
  Result<ProcessOutput> handle(const ProcessSpec& spec) {
    const Argv& argv = spec.argv;
    if (argv.size() == 2 && argv[1] == "-i") {
      const Argv line = split_tool_line(spec.stdin_data.value_or(""));
      // add-generic-password -a A -s S -U -w SECRET
      if (line.size() != 8 || line[0] != "add-generic-password" || line[1] != "-a" || line[3] != "-s" ||
          line[5] != "-U" || line[6] != "-w") {
        return FakeProcessRunner::exited(2, "", "unexpected command line\n");
      }
      items[{line[2], line[4]}] = line[7];
      return FakeProcessRunner::exited(0);
    }
    if (argv.size() < 6 || argv[2] != "-a" || argv[4] != "-s") return FakeProcessRunner::exited(2, "", "usage\n");
    const auto key = std::pair{argv[3], argv[5]};
    const auto found = items.find(key);
    if (found == items.end()) return FakeProcessRunner::exited(44, "", kNotFound);
    if (argv[1] == "find-generic-password" && argv.size() == 7 && argv[6] == "-w") {
      return FakeProcessRunner::exited(0, found->second + "\n");
    }
    if (argv[1] == "delete-generic-password" && argv.size() == 6) {
      items.erase(found);
      return FakeProcessRunner::exited(0);
    }
    return FakeProcessRunner::exited(2, "", "usage\n");
  }

  std::map<std::pair<std::string, std::string>, std::string> items;
};

// The macOS store (the security tool) over a scripted runner.
class KeychainOnMacos : public ::testing::Test {
 protected:
  KeychainOnMacos() : store_(platform::make_security_tool_secret_store()) {
    platform::set_secret_store_for_testing(store_.get());
  }
  ~KeychainOnMacos() override { platform::set_secret_store_for_testing(nullptr); }

  void use_keychain() {
    runner_.set_handler([this](const ProcessSpec& spec) { return keychain_.handle(spec); });
  }
  void answer(int status, std::string out, std::string err) {
    runner_.set_handler([=](const ProcessSpec&) -> Result<ProcessOutput> {
      return FakeProcessRunner::exited(status, out, err);
    });
  }

  // Runs one command through the command table.
  Result<OrderedJson> call(std::string_view name, const Json& args = Json::object()) {
    app::CommandServices services;
    Result<OrderedJson> answer = fail("no answer");
    app::dispatch_command(name, app::CommandArgs{args}, services, [&](Result<OrderedJson> r) { answer = std::move(r); });
    return answer;
  }

  FakeKeychain keychain_;
  FakeProcessRunner runner_;
  ScopedProcessRunner scoped_{runner_};

 private:
  std::unique_ptr<platform::SecretStore> store_;
};

TEST_F(KeychainOnMacos, SaveLoadSaveAgainClearLoad) {
  use_keychain();
  const Json first = {{"token", "tok-1 \"quoted\" \\ back"}, {"expiresAt", 1767225600000}, {"cachedUser", {{"id", 7}}}};
  const Json second = {{"token", "tok-2"}, {"expiresAt", -5}, {"extra", "ignored"}};

  ASSERT_TRUE(call("save_auth_token", {{"token", first}}).has_value());
  EXPECT_EQ(to_compact(*call("load_auth_token")), R"({"token":"tok-1 \"quoted\" \\ back","expiresAt":1767225600000,"cachedUser":{"id":7}})");
  ASSERT_TRUE(call("save_auth_token", {{"token", second}}).has_value());
  EXPECT_EQ(keychain_.items.size(), 1u);
  EXPECT_EQ(keychain_.items.begin()->first, (std::pair<std::string, std::string>{"ivra-auth-token", "com.ivra.manager.auth-token"}));
  EXPECT_EQ(keychain_.items.begin()->second, R"({"token":"tok-2","expiresAt":-5,"cachedUser":null})");
  EXPECT_EQ(to_compact(*call("load_auth_token")), R"({"token":"tok-2","expiresAt":-5,"cachedUser":null})");
  ASSERT_TRUE(call("clear_auth_token").has_value());
  EXPECT_EQ(*call("load_auth_token"), OrderedJson(nullptr));
  EXPECT_TRUE(call("clear_auth_token").has_value());  // clearing twice is not an error

  // The token is handed over on standard input only, never as an argument.
  for (const auto& spec : runner_.calls()) {
    for (const auto& arg : spec.argv) {
      EXPECT_EQ(arg.find("tok-"), std::string::npos) << arg;
    }
  }
}

TEST_F(KeychainOnMacos, SaveWritesTheAddCommandToTheToolsStandardInput) {
  ASSERT_TRUE(save_auth_token({.token = "a\"b\\c", .expires_at = 1, .cached_user = nullptr}).has_value());
  const auto calls = runner_.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (Argv{"/usr/bin/security", "-i"}));
  EXPECT_EQ(calls[0].stdin_data.value_or("<none>"),
            R"(add-generic-password -a "ivra-auth-token" -s "com.ivra.manager.auth-token" -U -w "{\"token\":\"a\\\"b\\\\c\",\"expiresAt\":1,\"cachedUser\":null}")"
            "\n");
}

TEST_F(KeychainOnMacos, LoadAndClearRunTheToolWithTheItemsNames) {
  answer(44, "", kNotFound);
  const auto loaded = load_auth_token();
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_FALSE(loaded->has_value());
  EXPECT_TRUE(clear_auth_token().has_value());
  const auto calls = runner_.calls();
  EXPECT_EQ(calls[0].argv, (Argv{"/usr/bin/security", "find-generic-password", "-a", "ivra-auth-token", "-s",
                                 "com.ivra.manager.auth-token", "-w"}));
  EXPECT_EQ(calls[1].argv,
            (Argv{"/usr/bin/security", "delete-generic-password", "-a", "ivra-auth-token", "-s", "com.ivra.manager.auth-token"}));
}

TEST_F(KeychainOnMacos, EveryMessageForm) {
  struct Case {
    std::string what;
    int status;
    std::string out;
    std::string err;
    std::string command;
    std::optional<std::string> error;  // nullopt: null answer
  };
  const std::vector<Case> cases = {
      {"white space only", 0, " \n\t\n", "", "load_auth_token", std::nullopt},
      {"not found, any case", 44, "", "SPECIFIED ITEM COULD NOT BE FOUND", "load_auth_token", std::nullopt},
      {"not JSON", 0, "not json\n", "", "load_auth_token", "Failed to parse auth token payload: "},
      {"no token", 0, R"({"expiresAt":1})", "", "load_auth_token",
       "Failed to parse auth token payload: missing field `token`"},
      {"bad UTF-8", 0, "{\"token\":\"\xff\"}", "", "load_auth_token", "Failed to decode auth token payload: "},
      {"tool refusal", 51, "", "  security: User interaction is not allowed.\n", "load_auth_token",
       "Loading auth token from Keychain failed: security: User interaction is not allowed."},
      {"silent failure", 51, "", " \n", "load_auth_token", "Loading auth token from Keychain failed with status exit status: 51"},
      {"save silent failure", 1, "", "", "save_auth_token", "Saving auth token to Keychain failed with status exit status: 1"},
      {"save refused in interactive mode", 0, "",
       "security: SecKeychainItemCreateFromContent (<default>): The user name or passphrase you entered is not correct.\n",
       "save_auth_token",
       "Saving auth token to Keychain failed: security: SecKeychainItemCreateFromContent (<default>): The user name or "
       "passphrase you entered is not correct."},
      {"clear refused", 1, "", "security: locked\n", "clear_auth_token",
       "Clearing auth token from Keychain failed: security: locked"},
  };
  const Json token = {{"token", "t"}, {"expiresAt", 2}};
  for (const auto& c : cases) {
    answer(c.status, c.out, c.err);
    const auto result = c.command == "save_auth_token" ? call(c.command, {{"token", token}}) : call(c.command);
    if (!c.error) {
      ASSERT_TRUE(result.has_value()) << c.what << ": " << result.error();
      EXPECT_EQ(*result, OrderedJson(nullptr)) << c.what;
    } else {
      ASSERT_FALSE(result.has_value()) << c.what;
      EXPECT_EQ(result.error().message.substr(0, c.error->size()), *c.error) << c.what << ": " << result.error();
      if (c.error->back() != ' ') {
        EXPECT_EQ(result.error(), *c.error) << c.what;
      }
    }
  }
  runner_.set_handler([](const ProcessSpec&) -> Result<ProcessOutput> { return fail("No such file or directory (os error 2)"); });
  EXPECT_EQ(call("load_auth_token").error(), "Failed to access macOS Keychain: No such file or directory (os error 2)");
}

TEST_F(KeychainOnMacos, TokenArgumentIsChecked) {
  struct Case {
    Json token;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"text", "invalid type: string, expected an AuthTokenPayload object"},
      {{{"expiresAt", 1}}, "missing field `token`"},
      {{{"token", 3}, {"expiresAt", 1}}, "invalid type for `token`: integer, expected a string"},
      {{{"token", "t"}}, "missing field `expiresAt`"},
      {{{"token", "t"}, {"expiresAt", 1.5}}, "invalid type for `expiresAt`: floating point number, expected a 64-bit signed integer"},
      {{{"token", "t"}, {"expiresAt", 18446744073709551615u}},
       "invalid type for `expiresAt`: integer, expected a 64-bit signed integer"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("save_auth_token", {{"token", c.token}}).error(),
              "invalid args `token` for command `save_auth_token`: " + c.cause)
        << c.token.dump();
  }
  EXPECT_TRUE(runner_.calls().empty());
}

}  // namespace
}  // namespace ivra::commands
