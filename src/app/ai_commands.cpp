// The commands of AI routes and keys, the tools' accounts and the cloud account.
#include "app/command_tables.hpp"

#include "accounts/install.hpp"
#include "accounts/login.hpp"
#include "accounts/status.hpp"
#include "ai/ai.hpp"
#include "ai/choices.hpp"
#include "ai/route_test.hpp"
#include "cloud/account.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "shell/claude_model.hpp"
#include "shell/settings.hpp"

namespace sorvane::app {

// AI routes, keys and accounts. The secret store may block (a locked
// keyring, a slow service), so the key commands run off the main thread;
// the choices and the key status answer from what is known and never
// wait on the store (see ai::known_key_status).
std::vector<Command> ai_commands() {
  using enum RunsOn;
  return {
      {"ai_choices", Task,
       [](Call& c) -> Result {
         Json out = Json::array();
         for (const auto& choice : ai::quick_choices(c.app())) out.push_back(ai::to_json(choice));
         return out;
       }},
      {"ai_keys_status", Task, [](Call& c) -> Result { return ai::to_json(ai::known_key_status(c.app())); }},
      {"ai_key_set", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE(key, c.arg<std::string>("key"));
         return plain(ai::ai_key_set(c.app(), provider, key));
       },
       false, true},
      {"ai_models", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE_STATE(router, provider::Router, "router");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(ai::ai_models(router, store.language(), provider, ai::stored_key));
       }},
      {"ai_test", Task,
       [](Call& c) -> Result {
         TAKE(provider, c.arg<std::string>("provider"));
         TAKE(model, c.opt<std::string>("model"));
         TAKE_STATE(router, provider::Router, "router");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         auto result = ai::ai_test(router, store.get(), claude_model(store), provider, model, ai::stored_key,
                                   [](const accounts::ErrorEvent& e) {
                                     accounts::report_error(accounts::Stage::OnboardingTest, e);
                                   });
         if (!result) return std::unexpected(result.error());
         return ai::to_json(*result);
       }},
      {"account_status", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return accounts::to_json(accounts::account_status(claude, account));
       }},
      {"claude_status", Task,
       [](Call& c) -> Result {
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return accounts::to_json(accounts::claude_tool_status(claude.exe()));
       }},
      {"codex_status", Task, [](Call&) -> Result { return provider::codex_cli::to_json(provider::codex_cli::status()); }},
      {"open_claude_login", Main,
       [](Call& c) -> Result {
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return plain(accounts::open_claude_login(claude));
       }},
      {"account_login", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE(channel, c.channel("onEvent"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         TAKE_STATE(state, accounts::LoginState, "state");
         return plain(accounts::account_login(c.app(), claude.exe(), state, account, channel));
       },
       true},
      {"account_login_open", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, accounts::LoginState, "state");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(accounts::account_login_open(state, store.language()));
       }},
      {"account_login_code", Task,
       [](Call& c) -> Result {
         TAKE(code, c.arg<std::string>("code"));
         TAKE_STATE(state, accounts::LoginState, "state");
         return plain(accounts::account_login_code(state, code));
       }},
      {"account_login_cancel", Main,
       [](Call& c) -> Result {
         TAKE_STATE(state, accounts::LoginState, "state");
         accounts::account_login_cancel(state);
         return nullptr;
       }},
      {"account_install", Task,
       [](Call& c) -> Result {
         TAKE(account, c.parsed<accounts::Account>("account"));
         TAKE(channel, c.channel("onProgress"));
         TAKE_STATE(claude, provider::claude_cli::ClaudeCli, "claude");
         return plain(accounts::account_install(claude, account, channel));
       },
       true},
      {"cloud_login", Task,
       [](Call& c) -> Result {
         TAKE(via, c.opt<std::string>("via"));
         TAKE_STATE(store, settings::SettingsStore, "store");
         TAKE_STATE(login, cloud::CloudLogin, "state");
         return plain(cloud::cloud_login(c.app(), store, login, via));
       },
       true},
      {"cloud_login_cancel", Main,
       [](Call& c) -> Result {
         TAKE_STATE(login, cloud::CloudLogin, "state");
         cloud::cloud_login_cancel(login);
         return nullptr;
       }},
      {"cloud_logout", Task, [](Call& c) -> Result { return plain(cloud::cloud_logout(cloud::account_hooks(c.app()))); }},
      {"cloud_me", Task, [](Call& c) -> Result { return plain(cloud::cloud_me(cloud::account_hooks(c.app()))); }},
      {"cloud_plan", Task, [](Call&) -> Result { return plain(cloud::cloud_plan()); }},
  };
}

}  // namespace sorvane::app
