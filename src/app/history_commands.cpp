// The history store's commands: glossary, conversations, readings, backup,
// restore and wipe, writing statistics and advice.
#include "app/command_tables.hpp"

#include <filesystem>
#include <optional>

#include "ai/ai.hpp"
#include "framework/dialog.hpp"
#include "history/commands.hpp"
#include "history/reading.hpp"
#include "history/team_glossary.hpp"
#include "pipeline/translate.hpp"
#include "popup/popup.hpp"
#include "shell/settings.hpp"
#include "telemetry/counting.hpp"

namespace sorvane::app {

namespace {

// The desktop's file dialog for the data commands, run from a task.
std::expected<std::optional<std::filesystem::path>, std::string> file_dialog(const history::FileDialog& d,
                                                                             bool save) {
  framework::dialog::Options o;
  o.kind = save ? framework::dialog::Options::Kind::Save : framework::dialog::Options::Kind::Open;
  o.title = d.title;
  o.default_name = d.default_name;
  o.filters.push_back({d.filter_name, d.extensions});
  o.parent = "main";
  return framework::dialog::choose(o);
}

}  // namespace

std::vector<Command> history_commands() {
  using enum RunsOn;
  return {
      {"glossary_list", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         auto snapshot = history.glossary_snapshot();
         if (!snapshot) return std::unexpected(snapshot.error().message);
         // Thousands of terms: the list is built and written off the main thread.
         c.finish_in_task([snapshot = std::move(*snapshot)] { return history::glossary_json(*snapshot); });
         return nullptr;
       }},
      {"glossary_add", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(ja, c.arg<std::string>("ja"));
         TAKE(vi, c.arg<std::string>("vi"));
         TAKE(note, c.arg<std::string>("note"));
         TAKE(kind, c.parsed<history::TermKind>("kind"));
         return plain(history::glossary_add(history, store, ja, vi, note, kind));
       }},
      {"glossary_update", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE(id, c.arg<std::int64_t>("id"));
         TAKE(ja, c.arg<std::string>("ja"));
         TAKE(vi, c.arg<std::string>("vi"));
         TAKE(note, c.arg<std::string>("note"));
         return plain(history::glossary_update(history, store, id, ja, vi, note));
       }},
      {"glossary_delete", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("id"));
         return plain(history::glossary_delete(history, id));
       }},
      {"glossary_team", Main,
       [](Call& c) -> Result {
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE_STATE(cache, team_glossary::TeamGlossaryCache, "cache");
         return Json(team_glossary::glossary_team(store, cache));
       }},
      {"conversation_keigo_set", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(popup_state, popup::PopupState, "state");
         TAKE(id, c.arg<std::int64_t>("conversationId"));
         TAKE(keigo, c.parsed<prompt::Keigo>("keigo"));
         const auto place = popup::place(popup_state, history, id, std::nullopt, 0);
         return plain(history::conversation_keigo_set(history, place.conversation_id, keigo, place.generation));
       }},
      {"conversation_target_set", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(popup_state, popup::PopupState, "state");
         TAKE(id, c.arg<std::int64_t>("conversationId"));
         TAKE(source, c.parsed<lang::TextLang>("source"));
         TAKE(target, c.parsed<lang::TextLang>("target"));
         const auto place = popup::place(popup_state, history, id, std::nullopt, 0);
         return plain(
             history::conversation_target_set(history, place.conversation_id, source, target, place.generation));
       }},
      // Analysing a long text takes a while: off the main thread.
      {"japanese_reading", Task,
       [](Call& c) -> Result {
         TAKE(text, c.arg<std::string>("text"));
         telemetry::used(telemetry::UsageKind::Reading);
         return Json(reading::japanese_reading(text));
       }},
      {"data_backup", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(history::data_backup(history, store, [](const history::FileDialog& d) {
           return file_dialog(d, true);
         }));
       },
       true},
      {"data_restore", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(history::data_restore(
             history, store, [](const history::FileDialog& d) { return file_dialog(d, false); },
             [&c] { c.app().emit("history:changed", nullptr); }));
       },
       true},
      {"data_wipe", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         return plain(history::data_wipe(history, store, [&c] { c.app().emit("history:changed", nullptr); }));
       }},
      {"writing_stats", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(days, c.opt<std::int64_t>("days"));
         return plain(history::writing_stats(history, days));
       }},
      {"writing_advice_get", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(language, c.parsed<lang::Lang>("lang"));
         return plain(history::writing_advice_get(history, language));
       }},
      {"writing_advice_make", Task,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE_STATE(store, settings::SettingsStore, "settings");
         TAKE_STATE(router, provider::Router, "router");
         TAKE(language, c.parsed<lang::Lang>("lang"));
         return plain(history::writing_advice_make(
             history, store, language,
             translate::advice_completion(router, [&store](const std::optional<prompt::AiChoice>& choice) {
               return ai::routes_for(store, choice);
             })));
       }},
  };
}

}  // namespace sorvane::app
