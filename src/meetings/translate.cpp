#include "meetings/translate.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <semaphore>
#include <set>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::meeting {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::meeting"); }

using Permits = std::counting_semaphore<kParallelTranslations>;

// The request ids of the sentences running now, cancelled on a stop.
struct Running {
  std::mutex mutex;
  std::set<std::uint64_t> ids;
  bool stopped = false;
};

// Gives its permit back when the last copy of the sentence task goes.
struct Permit {
  std::shared_ptr<Permits> permits;
  ~Permit() {
    if (permits) permits->release();
  }
};

void run_sentence(const TranslatorServices& s, prompt::TranslateRequest request,
                  std::vector<provider::Route> route_list, std::uint64_t request_id, std::int64_t id,
                  std::size_t chars, std::chrono::steady_clock::time_point noted) {
  auto elapsed = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - noted).count();
  };
  s.translate(request, route_list, request_id, [&](provider::claude_cli::TranslateEvent event) {
    namespace cc = provider::claude_cli;
    if (auto* delta = std::get_if<cc::Delta>(&event)) {
      s.emit(shown::translation_delta(id, delta->sections.translation));
    } else if (auto* done = std::get_if<cc::Done>(&event)) {
      const std::string provider = done->timing.provider + ":" + done->timing.model;
      log()->info("sentence {} ({} chars) translated by {} in {} ms", id, chars, provider, elapsed());
      if (auto stored = s.history->sentence_translated(id, done->sections.translation, provider); !stored) {
        log()->warn("could not file a translation: {}", stored.error().message);
      } else if (!*stored) {
        log()->info("sentence {} is no longer in the history: its translation is not stored", id);
      }
      s.emit(shown::translation(id, done->sections.translation, provider));
    } else if (auto* error = std::get_if<cc::Error>(&event)) {
      log()->warn("sentence {} ({} chars) not translated after {} ms: {} {}", id, chars, elapsed(),
                  cc::debug_name(error->kind), error->message);
      s.emit(shown::translation_error(id, error->message));
    }
  });
}

}  // namespace

std::vector<provider::Route> routes(const std::vector<provider::Route>& in) {
  std::vector<provider::Route> out;
  for (provider::Route r : in) {
    if (auto* api = std::get_if<provider::ApiRoute>(&r); api && api->api == provider::http_api::Api::Gemini) {
      api->model = "gemini-3.5-flash-lite";
      api->try_more_models = false;
    }
    if (std::find(out.begin(), out.end(), r) == out.end()) out.push_back(std::move(r));
  }
  return out;
}

prompt::TranslateRequest sentence_request(const TranslatorServices& s, const Pending& p,
                                          std::vector<prompt::ThreadMessage> context) {
  prompt::TranslateRequest r;
  r.direction = p.lang == "ja" ? prompt::Direction::JaVi : prompt::Direction::ViJa;
  r.text = p.text;
  r.keigo = prompt::Keigo::Formal;
  r.keigo_chosen = false;
  r.user_lang = s.language();
  r.subtitle = true;
  r.listen = s.session();
  auto chosen = s.glossary_for(r.text, context);
  r.glossary = std::move(chosen.terms);
  r.people = std::move(chosen.people);
  r.thread = std::move(context);
  return r;
}

void translate_all(TranslatorServices s, std::shared_ptr<PendingQueue> queue, std::stop_token stop) {
  auto services = std::make_shared<const TranslatorServices>(std::move(s));
  auto permits = std::make_shared<Permits>(kParallelTranslations);
  auto running = std::make_shared<Running>();
  std::stop_callback on_stop(stop, [&] {
    std::vector<std::uint64_t> ids;
    {
      std::lock_guard lock(running->mutex);
      running->stopped = true;
      ids.assign(running->ids.begin(), running->ids.end());
    }
    for (auto id : ids) services->cancel(id);
    queue->close();
  });
  std::deque<std::string> context;
  while (auto p = queue->pop()) {
    if (stop.stop_requested()) break;
    std::vector<prompt::ThreadMessage> thread;
    for (const auto& t : context) thread.push_back({t, true});
    context.push_back(p->text);
    if (context.size() > kContextSentences) context.pop_front();
    if (p->lang.empty()) continue;
    auto request = sentence_request(*services, *p, std::move(thread));
    auto route_list = routes(services->routes_for());
    const auto noted = std::chrono::steady_clock::now();
    const std::size_t chars = text::char_count(p->text);
    permits->acquire();
    auto permit = std::shared_ptr<Permit>(new Permit{permits});
    const std::uint64_t request_id = services->next_request_id();
    {
      std::lock_guard lock(running->mutex);
      if (running->stopped) break;
      running->ids.insert(request_id);
    }
    services->spawn_blocking([services, running, request = std::move(request), route_list = std::move(route_list),
                              request_id, id = p->id, chars, noted, permit]() mutable {
      run_sentence(*services, std::move(request), std::move(route_list), request_id, id, chars, noted);
      std::lock_guard lock(running->mutex);
      running->ids.erase(request_id);
    });
  }
  // Every permit back: no sentence of this meeting is running any more.
  for (std::size_t i = 0; i < kParallelTranslations; ++i) permits->acquire();
}

}  // namespace sorvane::meeting
