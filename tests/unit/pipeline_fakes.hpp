#pragma once
// Scripted providers for pipeline tests: each call plays the events scripted
// for its model (or a behaviour function) and records what it was given.
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "provider/router.hpp"

namespace sorvane::testing {

namespace cc = provider::claude_cli;

struct Call {
  std::string provider;
  std::string model;
  std::uint64_t request_id = 0;
  std::string text;
  std::string message;  // the user message the provider would send
};

// One call's script: the events to play, in order.
using Script = std::vector<cc::TranslateEvent>;

inline cc::TranslateEvent done_event(std::string provider, std::string model, std::string translation) {
  cc::Done d;
  d.sections.translation = std::move(translation);
  d.timing.provider = std::move(provider);
  d.timing.model = std::move(model);
  d.timing.prompt_version = 18;
  d.timing.total_ms = 100;
  d.timing.first_token_ms = 10;
  d.timing.fallback_from = "stale";  // the router must replace it
  return d;
}

inline cc::TranslateEvent delta_event(std::string translation) {
  cc::Delta d;
  d.sections.translation = std::move(translation);
  return d;
}

inline cc::TranslateEvent error_event(cc::ErrorKind kind, std::string message = "failed") {
  return cc::Error{kind, std::move(message), std::nullopt};
}

// Shared by the three fakes so tests see one ordered call log.
struct Scripts {
  std::mutex mutex;
  std::map<std::string, std::vector<Script>> by_key;  // "provider/model" -> scripts for successive calls
  std::vector<Call> calls;
  // Runs instead of a script when set (for waits on cancellation).
  std::function<void(const Call&, const provider::EventSink&, const provider::CancelReceiver*)> behaviour;

  void add(const std::string& provider, const std::string& model, Script s) {
    by_key[provider + "/" + model].push_back(std::move(s));
  }

  void play(Call call, const provider::EventSink& on_event, const provider::CancelReceiver* cancel) {
    Script script;
    {
      std::lock_guard lock(mutex);
      calls.push_back(call);
      auto it = by_key.find(call.provider + "/" + call.model);
      if (it != by_key.end() && !it->second.empty()) {
        script = it->second.front();
        if (it->second.size() > 1) it->second.erase(it->second.begin());
      }
    }
    if (behaviour) {
      behaviour(call, on_event, cancel);
      return;
    }
    for (auto& e : script) on_event(e);
  }

  std::vector<std::string> called() {
    std::lock_guard lock(mutex);
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.provider + "/" + c.model);
    return out;
  }
};

class FakeClaude : public provider::ClaudeRunner {
 public:
  explicit FakeClaude(Scripts& s) : s_(s) {}
  void translate(const prompt::TranslateRequest& request, const provider::EventSink& on_event, std::uint64_t id,
                 const std::optional<std::string>& model) override {
    {
      std::lock_guard lock(mutex_);
      if (cancelled_.erase(id)) {
        on_event(cc::Error{cc::ErrorKind::Cancelled, "cancelled", std::nullopt});
        return;
      }
    }
    s_.play({"claude", model.value_or("(default)"), id, request.text, prompt::user_message(request)}, on_event, nullptr);
  }
  void cancel(std::uint64_t id) override {
    std::lock_guard lock(mutex_);
    cancelled_.insert(id);
  }

 private:
  Scripts& s_;
  std::mutex mutex_;
  std::set<std::uint64_t> cancelled_;
};

class FakeCodex : public provider::CodexRunner {
 public:
  explicit FakeCodex(Scripts& s) : s_(s) {}
  void translate(const std::string& model, const prompt::TranslateRequest& request, const provider::EventSink& on_event,
                 provider::CancelReceiver cancel) override {
    s_.play({"codex", model, 0, request.text, prompt::user_message(request)}, on_event, &cancel);
  }

 private:
  Scripts& s_;
};

class FakeApis : public provider::ApiRunner {
 public:
  explicit FakeApis(Scripts& s) : s_(s) {}
  void translate(const prompt::TranslateRequest& request, const std::string& model, const std::string& key,
                 provider::http_api::Api api, const provider::EventSink& on_event,
                 provider::CancelReceiver cancel) override {
    keys.push_back(key);
    s_.play({std::string(provider::http_api::name(api)), model, 0, request.text, prompt::user_message(request)}, on_event,
            &cancel);
  }
  std::expected<std::vector<std::string>, provider::Failure> list_models(provider::http_api::Api,
                                                                        const std::string& key) override {
    std::lock_guard lock(mutex_);
    ++list_calls;
    auto it = lists.find(key);
    if (it == lists.end()) return std::unexpected(provider::Failure{cc::ErrorKind::BadKey, "no such key"});
    return it->second;
  }

  std::map<std::string, std::vector<std::string>> lists;  // by key
  int list_calls = 0;
  std::vector<std::string> keys;

 private:
  Scripts& s_;
  std::mutex mutex_;
};

struct FakeRouter {
  Scripts scripts;
  std::shared_ptr<FakeClaude> claude = std::make_shared<FakeClaude>(scripts);
  FakeApis* apis = nullptr;
  std::shared_ptr<provider::Router> router;

  explicit FakeRouter(std::stop_token quit = {}) {
    auto a = std::make_unique<FakeApis>(scripts);
    apis = a.get();
    router = std::make_shared<provider::Router>(claude, std::make_unique<FakeCodex>(scripts), std::move(a),
                                                std::move(quit));
  }
};

}  // namespace sorvane::testing
