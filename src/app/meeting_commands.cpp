// The commands of the subtitles window and of meetings, live and stored.
#include "app/command_tables.hpp"

#include "history/history.hpp"
#include "meetings/commands.hpp"
#include "meetings/subtitles.hpp"
#include "platform/linux/credentials.hpp"

namespace sorvane::app {

std::vector<Command> meeting_commands() {
  using enum RunsOn;
  return {
      {"subtitles_interactive", Main,
       [](Call& c) -> Result {
         TAKE(on, c.arg<bool>("on"));
         subtitles::subtitles_interactive(c.app(), on);
         return nullptr;
       }},
      {"subtitles_size", Main,
       [](Call& c) -> Result {
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         subtitles::subtitles_size(c.app(), width, height);
         return nullptr;
       }},
      {"subtitles_fit", Main,
       [](Call& c) -> Result {
         TAKE(width, c.arg<double>("width"));
         TAKE(height, c.arg<double>("height"));
         subtitles::subtitles_fit(c.app(), width, height);
         return nullptr;
       }},
      {"subtitles_hide", Main,
       [](Call& c) -> Result {
         subtitles::hide(c.app());
         return nullptr;
       }},
      {"meeting_available", Main,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return meetings.services().listener_exe().has_value();
       }},
      {"meeting_key_set", Task,
       [](Call& c) -> Result {
         TAKE(key, c.arg<std::string>("key"));
         return plain(meeting::meeting_key_set(key, [](const std::string& k) {
           return meeting::check_key(meeting::key_check_url(), k);
         }));
       },
       true},
      {"meeting_key_status", Main,
       [](Call&) -> Result { return platform::linux::credentials::get("soniox-api-key").has_value(); }},
      {"meeting_open_record", Main,
       [](Call& c) -> Result {
         meeting::meeting_open_record(c.app());
         return nullptr;
       }},
      {"meeting_open_settings", Main,
       [](Call& c) -> Result {
         meeting::meeting_open_settings(c.app());
         return nullptr;
       }},
      {"meeting_export", Task,
       [](Call& c) -> Result {
         TAKE(name, c.arg<std::string>("name"));
         TAKE(markdown, c.arg<std::string>("markdown"));
         return meeting::meeting_export(c.app(), name, markdown);
       },
       true},
      {"meeting_delete", Main,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         TAKE(id, c.arg<std::int64_t>("id"));
         return plain(meetings.delete_stored(id));
       }},
      {"meeting_sentences", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         TAKE(id, c.arg<std::int64_t>("id"));
         auto sentences = history.meeting_sentences(id);
         if (!sentences) return std::unexpected(sentences.error().message);
         if (!*sentences) return std::unexpected(std::string("no such meeting"));
         // A followed meeting is read again on each new sentence, thousands of
         // rows: its answer is built and written off the main thread.
         c.finish_in_task([rows = std::move(*sentences)] { return history::meetings::sentences_json(*rows); });
         return nullptr;
       }},
      {"meetings_list", Main,
       [](Call& c) -> Result {
         TAKE_STATE(history, history::History, "history");
         auto list = history.meetings();
         if (!list) return std::unexpected(list.error().message);
         return Json(*list);
       }},
      {"meeting_state", Main,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return meetings.state().to_json();
       }},
      {"meeting_resume", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("resume"));
       }},
      {"meeting_pause", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("pause"));
       }},
      {"meeting_stop", Task,
       [](Call& c) -> Result {
         TAKE_STATE(meetings, meeting::Meetings, "state");
         return plain(meetings.send("stop"));
       }},
      {"meeting_start", Task,
       [](Call& c) -> Result {
         TAKE(target, c.opt<std::string>("target"));
         TAKE_STATE(meetings, meeting::Meetings, "state");
         auto started = meetings.start_or_explain(target);
         if (!started) return std::unexpected(started.error());
         return started->to_json();
       },
       true},
  };
}

}  // namespace sorvane::app
