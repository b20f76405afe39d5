#include "pipeline/translate.hpp"


#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <system_error>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "history/review.hpp"
#include "shell/claude_model.hpp"
#include "shell/settings.hpp"
#include "history/team_glossary.hpp"
#include "text/case.hpp"
#include "text/utf8.hpp"

namespace sorvane::translate {

namespace cc = provider::claude_cli;
using provider::stream_parser::Sections;
using prompt::Direction;

namespace {

auto log() { return framework::logging::logger("sorvane_lib"); }

using text::lower;

std::string from_code_points(const std::vector<char32_t>& cps, std::size_t begin, std::size_t end) {
  std::string out;
  for (std::size_t i = begin; i < end; ++i) text::append_utf8(out, cps[i]);
  return out;
}

std::string shown(const std::optional<std::uint64_t>& v) { return v ? std::to_string(*v) : "-"; }

bool is_white_space(char32_t c) {
  std::string s;
  text::append_utf8(s, c);
  return text::trim(s).empty();
}

// Words separated by runs of white space.
std::vector<std::string> words(std::string_view s) {
  std::vector<std::string> out;
  std::string current;
  for (char32_t c : text::code_points(s)) {
    if (is_white_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      text::append_utf8(current, c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

UsageKind usage_kind(Direction d, lang::Lang user) {
  if (prompt::is_review(d)) return UsageKind::Review;
  return prompt::is_outgoing(d, user) ? UsageKind::Reply : UsageKind::Translation;
}

// ------------------------------------------------------------------ context

std::vector<prompt::ThreadMessage> thread_context(const std::vector<history::MessageInfo>& messages) {
  std::vector<prompt::ThreadMessage> kept;
  std::size_t total = 0;
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    const auto& m = *it;
    if (m.direction == "review_vi") continue;
    const std::string& side =
        m.direction.starts_with("ja_") ? m.source : (m.direction.ends_with("_ja") ? m.result : m.source);
    std::string body(text::trim(side));
    std::size_t chars = text::char_count(body);
    if (chars > kLongMessage) {
      const auto cps = text::code_points(body);
      body = from_code_points(cps, 0, kHeadChars) + "\u2026" + from_code_points(cps, cps.size() - kTailChars, cps.size());
      chars = kHeadChars + 1 + kTailChars;
    }
    total += chars;
    if (!kept.empty() && total > kThreadBudget) break;
    kept.push_back({std::move(body), !m.mine});
  }
  std::reverse(kept.begin(), kept.end());
  return kept;
}

void add_context(const Services& s, prompt::TranslateRequest& request) {
  std::vector<prompt::ThreadMessage> context;
  if (request.thread_id) {
    auto row = s.history.thread(*request.thread_id);
    if (!row || !*row) {
      request.thread_id.reset();
    } else {
      auto messages = s.history.recent_messages(*request.thread_id, static_cast<std::int64_t>(kThreadMessages));
      if (messages) context = thread_context(*messages);
    }
  }
  request.thread = std::move(context);

  std::string conversation;
  if (request.conversation_id) {
    auto info = s.history.conversation(*request.conversation_id);
    if (info && *info) conversation = (*info)->name;
  }

  if (s.glossary_for) {
    auto choice = s.glossary_for(request.text, request.thread, conversation);
    request.glossary = std::move(choice.terms);
    request.people = std::move(choice.people);
  } else {
    request.glossary.clear();
    request.people.clear();
  }
  request.user_lang = s.settings.language();
}

// ------------------------------------------------------------------ filing

namespace {

const std::string& result_of(const prompt::TranslateRequest& r, const Sections& s) {
  return prompt::is_review(r.direction) ? s.suggestion : s.translation;
}
const std::string& back_of(const prompt::TranslateRequest& r, const Sections& s) {
  return prompt::is_review(r.direction) ? s.suggestion_vi : s.back_translation;
}

// The text in the user's own language.
const std::string& title_source(const prompt::TranslateRequest& r, const Sections& s) {
  const bool vi = r.user_lang == lang::Lang::Vi;
  switch (r.direction) {
    case Direction::JaVi:
    case Direction::EnVi: return vi ? s.translation : r.text;
    case Direction::ViJa:
    case Direction::EnJa: return vi ? r.text : s.translation;
    case Direction::ReviewJa: return vi ? s.suggestion_vi : s.suggestion;
    case Direction::ReviewVi: return vi ? s.suggestion : s.suggestion_vi;
    default: return r.text;
  }
}

}  // namespace

std::string thread_title(const prompt::TranslateRequest& r, const Sections& s) {
  const std::string& source = title_source(r, s);
  std::string title;
  if (r.user_lang == lang::Lang::Vi) {
    const auto w = words(source);
    for (std::size_t i = 0; i < w.size() && i < 8; ++i) {
      if (i) title += ' ';
      title += w[i];
    }
  } else {
    std::string_view line = text::trim(source);
    line = line.substr(0, line.find('\n'));
    if (line.ends_with('\r')) line.remove_suffix(1);
    const auto cps = text::code_points(line);
    title = cps.size() > 20 ? from_code_points(cps, 0, 20) : std::string(line);
  }
  if (title.empty()) title = r.user_lang == lang::Lang::Vi ? "Thread mới" : "新しいスレッド";
  return title;
}

std::optional<cc::Saved> file_result(history::History& history, const prompt::TranslateRequest& request,
                                     const Sections& sections, const cc::Timing& timing,
                                     std::optional<std::uint64_t> generation) {
  if (!request.conversation_id) return std::nullopt;
  if (request.direction == Direction::WritingAdvice) return std::nullopt;
  const std::string& result = result_of(request, sections);
  if (text::trim(result).empty()) return std::nullopt;

  std::int64_t thread_id;
  if (request.thread_id) {
    thread_id = *request.thread_id;
  } else {
    auto created = history.create_thread(*request.conversation_id, thread_title(request, sections), generation);
    if (!created) {
      log()->warn("could not create a thread: {}", created.error().message);
      return std::nullopt;
    }
    thread_id = *created;
  }

  history::NewMessage m;
  m.thread_id = thread_id;
  m.direction = std::string(prompt::name(request.direction));
  m.source = request.text;
  m.result = result;
  m.back = back_of(request, sections);
  m.model = timing.model;
  m.prompt_version = timing.prompt_version;
  if (timing.first_token_ms) m.first_token_ms = static_cast<std::int64_t>(*timing.first_token_ms);
  m.total_ms = static_cast<std::int64_t>(timing.total_ms);
  m.mine = prompt::is_review(request.direction) || prompt::is_outgoing(request.direction, request.user_lang);
  m.tokens = timing.tokens;
  auto message_id = history.add_message(m, generation);
  if (!message_id) {
    log()->warn("could not save the translation: {}", message_id.error().message);
    return std::nullopt;
  }

  if (prompt::is_review(request.direction)) {
    const std::string verdict = lower(text::trim(sections.verdict));
    const auto issues = review::parse_issues(sections.issues);
    const lang::Lang language = request.direction == Direction::ReviewJa ? lang::Lang::Ja : lang::Lang::Vi;
    if (auto saved = history.save_review(*message_id, verdict, language, issues, generation); !saved) {
      log()->warn("could not save the review: {}", saved.error().message);
    }
  }
  return cc::Saved{*message_id, thread_id};
}

// ------------------------------------------------------------------ pacing

DeltaPacer::DeltaPacer(Send send, std::chrono::milliseconds gap) : send_(std::move(send)), gap_(gap) {}

DeltaPacer::~DeltaPacer() {
  {
    std::lock_guard lock(mutex_);
    flush();
  }
  if (timer_.joinable()) {
    timer_.request_stop();
    wake_.notify_all();
    timer_.join();
  }
}

void DeltaPacer::write(const cc::TranslateEvent& event) {
  try {
    send_(cc::to_json(event));
  } catch (const std::exception& e) {
    log()->debug("could not send an event: {}", e.what());
  }
}

void DeltaPacer::flush() {
  if (!pending_) return;
  write(cc::TranslateEvent{std::move(*pending_)});
  pending_.reset();
  last_delta_ = std::chrono::steady_clock::now();
}

void DeltaPacer::delta(cc::Delta delta) {
  std::lock_guard lock(mutex_);
  if (ended_) return;
  const auto now = std::chrono::steady_clock::now();
  // A delta without any text yet (an answer that has only opened its first
  // tag) goes out but starts no gap: the first piece of text must not wait.
  const bool blank = delta.sections.empty();
  if (!pending_ && (blank || !last_delta_ || now - *last_delta_ >= gap_)) {
    write(cc::TranslateEvent{std::move(delta)});
    if (!blank) last_delta_ = now;
    return;
  }
  pending_ = std::move(delta);
  if (!timer_.joinable()) {
    try {
      timer_ = std::jthread([this](std::stop_token stop) { wait_and_flush(stop); });
    } catch (const std::system_error& e) {
      // Without the thread the pending state goes out with the next event.
      log()->warn("could not start a background task: {}", e.what());
    }
  }
  wake_.notify_all();
}

void DeltaPacer::send(const cc::TranslateEvent& event) {
  std::lock_guard lock(mutex_);
  flush();
  write(event);
  if (std::holds_alternative<cc::Done>(event) || std::holds_alternative<cc::Error>(event)) ended_ = true;
}

void DeltaPacer::wait_and_flush(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  while (!stop.stop_requested()) {
    if (!wake_.wait(lock, stop, [&] { return pending_.has_value(); })) return;
    // Sleeps out the rest of the gap; a delta sent meanwhile moves the end on.
    // (A delta waits only behind one with text, so the gap has a start.)
    const auto due = [&] { return last_delta_ ? *last_delta_ + gap_ : std::chrono::steady_clock::now(); };
    if (wake_.wait_until(lock, stop, due(), [&] {
          return !pending_ || std::chrono::steady_clock::now() >= due();
        })) {
      flush();
    }
  }
}

// ------------------------------------------------------------------ translate

namespace {

struct RequestState {
  prompt::TranslateRequest request;  // as completed by add_context
  // The conversation and thread as the page sent them, and where they stand.
  std::optional<std::int64_t> page_conversation, page_thread;
  Place place;
  std::chrono::steady_clock::time_point start;
  std::mutex warm_mutex;
  std::optional<bool> warm;
  std::atomic<bool> reask{false};
  std::vector<std::pair<std::string, std::string>> labels;
};

void send_event(DeltaPacer& out, const cc::TranslateEvent& event) { out.send(event); }

// Files the answer where the request's conversation stands now. The history
// may have been wiped or restored while the answer came: the popup's answer
// then goes where its conversation is found again; ids of no popup have
// nowhere to go.
std::optional<cc::Saved> file_answer(const Services& s, RequestState& st, const Sections& sections,
                                     const cc::Timing& timing) {
  prompt::TranslateRequest request = st.request;
  for (int attempt = 0;; ++attempt) {
    if (request.conversation_id && s.history.generation() != st.place.generation) {
      if (attempt == 2 || st.place.capture == 0 || !s.placing.place) {
        log()->warn("the history was replaced while the answer came: it is not filed");
        return std::nullopt;
      }
      st.place = s.placing.place(st.page_conversation, st.page_thread, st.place.capture);
      request.conversation_id = st.place.conversation_id;
      request.thread_id = st.place.thread_id;
    }
    auto saved = file_result(s.history, request, sections, timing, st.place.generation);
    // Refused only when the history was replaced between the check and the write.
    if (saved || !request.conversation_id || s.history.generation() == st.place.generation) return saved;
  }
}

void handle(const Services& s, RequestState& st, bool first_pass, DeltaPacer& send, cc::TranslateEvent event) {
  if (const auto* started = std::get_if<cc::Started>(&event)) {
    {
      std::lock_guard lock(st.warm_mutex);
      st.warm = started->warm;
    }
    send_event(send, event);
    return;
  }
  if (const auto* error = std::get_if<cc::Error>(&event)) {
    if (s.telemetry.error) {
      ErrorRecord record;
      record.waited_ms = static_cast<std::uint64_t>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - st.start).count());
      record.kind = std::string(cc::json_name(error->kind));
      record.message = error->message;
      record.provider = error->provider;
      if (error->provider) {
        for (const auto& [provider, model] : st.labels) {
          if (provider == *error->provider) {
            record.model = model;
            break;
          }
        }
      }
      {
        std::lock_guard lock(st.warm_mutex);
        record.warm = st.warm;
      }
      s.telemetry.error(record);
    }
    send_event(send, event);
    return;
  }
  if (auto* delta = std::get_if<cc::Delta>(&event)) {
    send.delta(std::move(*delta));
    return;
  }
  auto* done = std::get_if<cc::Done>(&event);
  if (!done) {
    send_event(send, event);
    return;
  }

  const auto& request = st.request;
  const auto& timing = done->timing;
  if (first_pass && prompt::is_translate(request.direction) &&
      lang::clearly_not_in(*prompt::target(request.direction), done->sections.translation)) {
    log()->info("{} {}: answer in the wrong language, asking again", timing.provider, timing.model);
    st.reask = true;
    return;
  }
  log()->info("{} {}: {}/{}/{} tokens (input/cached/output), first token {} ms", timing.provider, timing.model,
              shown(timing.tokens.input), shown(timing.tokens.cached), shown(timing.tokens.output),
              shown(timing.first_token_ms));
  if (s.telemetry.used) s.telemetry.used(usage_kind(request.direction, request.user_lang));
  if (s.telemetry.answered) s.telemetry.answered(timing.provider, timing.first_token_ms, timing.total_ms);
  auto saved = file_answer(s, st, done->sections, timing);
  if (saved && s.placing.filed_in) s.placing.filed_in(st.place, saved->thread_id);
  send_event(send, event);
  if (saved) {
    send_event(send, *saved);
    if (s.history_changed) s.history_changed();
  }
}

}  // namespace

std::expected<Json, std::string> run_translate(const Services& s, std::uint64_t request_id,
                                               prompt::TranslateRequest request, const Send& send) {
  if (request.direction == Direction::WritingAdvice) {
    return std::unexpected(std::string("only translate and review are streamed"));
  }
  auto st = std::make_shared<RequestState>();
  st->page_conversation = request.conversation_id;
  st->page_thread = request.thread_id;
  st->place = s.placing.place ? s.placing.place(request.conversation_id, request.thread_id, 0)
                              : Place{request.conversation_id, request.thread_id, s.history.generation(), 0};
  request.conversation_id = st->place.conversation_id;
  request.thread_id = st->place.thread_id;
  add_context(s, request);
  st->request = request;
  const std::optional<prompt::AiChoice> choice = std::move(request.ai);
  request.ai.reset();
  const std::vector<provider::Route> routes = s.routes_for ? s.routes_for(choice) : std::vector<provider::Route>{};

  st->start = std::chrono::steady_clock::now();
  const std::string model = claude_model(s.settings);
  for (const auto& r : routes) st->labels.push_back(provider::route_label(r, model));

  DeltaPacer out(send);
  s.router.translate(request, routes, request_id,
                     [&](cc::TranslateEvent e) { handle(s, *st, true, out, std::move(e)); });
  if (st->reask) {
    s.router.translate(request, routes, request_id,
                       [&](cc::TranslateEvent e) { handle(s, *st, false, out, std::move(e)); });
  }
  return Json(nullptr);
}

Completion complete(provider::Router& router, const std::vector<provider::Route>& routes,
                    const prompt::TranslateRequest& request) {
  std::mutex mutex;
  Completion outcome;
  const std::uint64_t id = router.next_request_id();
  router.translate(request, routes, id, [&](cc::TranslateEvent e) {
    std::lock_guard lock(mutex);
    if (auto* done = std::get_if<cc::Done>(&e)) {
      outcome = std::move(done->sections);
    } else if (auto* error = std::get_if<cc::Error>(&e)) {
      outcome = std::unexpected(std::move(error->message));
    }
  });
  std::lock_guard lock(mutex);
  return outcome;
}

history::AdviceCompletion advice_completion(provider::Router& router, RoutesFor routes_for) {
  return [&router, routes_for = std::move(routes_for)](
             const history::AdviceRequest& advice) -> std::expected<std::optional<std::string>, std::string> {
    prompt::TranslateRequest request;
    request.direction = Direction::WritingAdvice;
    request.text = advice.text;
    request.keigo = prompt::Keigo::Polite;
    request.user_lang = advice.user_lang;
    request.advice_lang = advice.advice_lang;
    const auto routes = routes_for ? routes_for(std::nullopt) : std::vector<provider::Route>{};
    auto outcome = complete(router, routes, request);
    if (!outcome) return std::optional<std::string>{};
    if (!*outcome) return std::unexpected(outcome->error());
    return std::optional<std::string>((*outcome)->advice);
  };
}

// ------------------------------------------------------------------ application

Services services(framework::App& app, provider::Router& router, RoutesFor routes_for, Telemetry telemetry) {
  auto& history = app.states().get<history::History>();
  auto& settings = app.states().get<settings::SettingsStore>();
  auto& team = app.states().get<team_glossary::TeamGlossaryCache>();
  GlossaryFor glossary = [&settings, &team, &history](std::string_view text,
                                                      std::span<const prompt::ThreadMessage> thread,
                                                      std::string_view conversation) {
    return history::glossary_for(settings, team, history, text, thread, conversation);
  };
  return Services{history,
                  settings,
                  router,
                  std::move(glossary),
                  std::move(routes_for),
                  std::move(telemetry),
                  [&app] { app.emit("history:changed", Json(nullptr)); }};
}

std::expected<Json, std::string> translate(framework::App& app, provider::Router& router, std::uint64_t request_id,
                                           prompt::TranslateRequest request, const framework::Channel& on_event,
                                           RoutesFor routes_for, Telemetry telemetry, Placing placing) {
  if (request.direction == Direction::WritingAdvice) {
    return std::unexpected(std::string("only translate and review are streamed"));
  }
  Services s = services(app, router, std::move(routes_for), std::move(telemetry));
  s.placing = std::move(placing);
  return run_translate(s, request_id, std::move(request),
                       [&on_event](const nlohmann::ordered_json& message) { on_event.send(message); });
}

std::expected<Json, std::string> next_request_id(provider::Router& router) { return Json(router.next_request_id()); }

std::expected<Json, std::string> cancel_translation(provider::Router& router, std::uint64_t request_id) {
  router.cancel(request_id);
  return Json(nullptr);
}

}  // namespace sorvane::translate
