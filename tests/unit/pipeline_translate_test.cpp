// The translate flow end to end: a real history in a temporary folder, a
// scripted provider and a channel whose messages are captured.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "history/commands.hpp"
#include "history/glossary.hpp"
#include "history/history.hpp"
#include "pipeline_fakes.hpp"
#include "provider_tools.hpp"
#include "shell/settings.hpp"
#include "history/team_glossary.hpp"
#include "text/utf8.hpp"
#include "pipeline/translate.hpp"
#include "popup/popup.hpp"
#include "shell_support.hpp"

using namespace sorvane;
using namespace sorvane::testing;
using prompt::Direction;

namespace {

const std::string kVietnamese = "Xin chào các anh chị, hôm nay chúng ta họp lúc mấy giờ ạ? Em cảm ơn nhiều.";
const std::string kJapanese = "本日の会議は何時から始まりますか。よろしくお願いいたします。";

struct Flow {
  std::filesystem::path dir;
  std::shared_ptr<history::History> history;
  std::shared_ptr<settings::SettingsStore> settings;
  team_glossary::TeamGlossaryCache team;
  FakeRouter fake;
  std::vector<provider::Route> routes{provider::ClaudeRoute{}};
  std::vector<std::string> log;  // channel messages ("type" values) and "history:changed"
  std::vector<nlohmann::json> sent;
  std::vector<translate::UsageKind> used;
  std::vector<translate::ErrorRecord> errors;
  std::optional<prompt::AiChoice> choice_seen;

  explicit Flow(const std::string& language = "vi") {
    dir = std::filesystem::temp_directory_path() /
          ("pipeline-flow-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "settings.json") << R"({"language":")" << language << R"(","model":"opus"})";
    settings = settings::SettingsStore::load(dir / "settings.json");
    history = *history::History::open(dir / "history.db");
  }
  ~Flow() { std::filesystem::remove_all(dir); }

  translate::Services services() {
    translate::Telemetry t;
    t.used = [this](translate::UsageKind k) { used.push_back(k); };
    t.error = [this](const translate::ErrorRecord& r) { errors.push_back(r); };
    return translate::Services{
        *history,
        *settings,
        *fake.router,
        [this](std::string_view text, std::span<const prompt::ThreadMessage> thread, std::string_view conversation) {
          return history::glossary_for(*settings, team, *history, text, thread, conversation);
        },
        [this](const std::optional<prompt::AiChoice>& choice) {
          choice_seen = choice;
          return routes;
        },
        t,
        [this] { log.push_back("history:changed"); },
        placing};
  }
  translate::Placing placing;  // unset: the page's ids as they are

  std::expected<nlohmann::json, std::string> run(prompt::TranslateRequest r, std::uint64_t id = 1) {
    return translate::run_translate(services(), id, std::move(r), [this](const nlohmann::ordered_json& m) {
      const std::string text = m.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
      EXPECT_TRUE(text.starts_with("{\"type\":")) << text;
      sent.push_back(nlohmann::json::parse(text));
      log.push_back(m["type"].get<std::string>());
    });
  }

  std::int64_t conversation() { return *history->upsert_conversation("slack", "", "Acme", "general"); }

  std::int64_t count(const std::string& sql) {
    return history->with_connection([&](history::db::Connection& c) { return *c.query_int64(sql.c_str()); });
  }

  // One text column of the newest message.
  std::string message_column(const std::string& column) {
    return history->with_connection([&](history::db::Connection& c) {
      auto st = c.prepare("SELECT " + column + " FROM messages ORDER BY id DESC LIMIT 1");
      EXPECT_TRUE(*st->step());
      return *st->text(0);
    });
  }
  std::int64_t message_int(const std::string& column) {
    return history->with_connection([&](history::db::Connection& c) {
      auto st = c.prepare("SELECT " + column + " FROM messages ORDER BY id DESC LIMIT 1");
      EXPECT_TRUE(*st->step());
      return *st->int64(0);
    });
  }
};

prompt::TranslateRequest request(Direction d, std::string text, std::optional<std::int64_t> conversation = {}) {
  prompt::TranslateRequest r;
  r.direction = d;
  r.text = std::move(text);
  r.conversation_id = conversation;
  return r;
}

cc::TranslateEvent review_done(std::string verdict, std::string suggestion, std::string suggestion_vi,
                               std::string issues) {
  cc::Done d = std::get<cc::Done>(done_event("claude", "opus", ""));
  d.sections.translation.clear();
  d.sections.verdict = std::move(verdict);
  d.sections.suggestion = std::move(suggestion);
  d.sections.suggestion_vi = std::move(suggestion_vi);
  d.sections.issues = std::move(issues);
  return d;
}

}  // namespace

TEST(TranslateFlow, StreamsFilesAndAnnouncesInOrder) {
  Flow f;
  const auto conv = f.conversation();
  ASSERT_TRUE(f.history->add_glossary_term("会議", "cuộc họp", "", history::TermKind::Term));
  f.fake.scripts.add("claude", "(default)",
                     {cc::Started{true}, delta_event("Xin"), done_event("claude", "opus", "  " + kVietnamese)});
  auto r = request(Direction::JaVi, " 本日の会議は何時からですか？ ", conv);
  r.ai = prompt::AiChoice{"claude", "opus"};
  ASSERT_TRUE(f.run(r, 42));

  EXPECT_EQ(f.log, (std::vector<std::string>{"started", "delta", "done", "saved", "history:changed"}));
  EXPECT_EQ(f.choice_seen, r.ai);
  const auto& calls = f.fake.scripts.calls;
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request_id, 42u);
  EXPECT_NE(calls[0].message.find("<glossary>\n<term ja=\"会議\" vi=\"cuộc họp\"/>\n</glossary>"), std::string::npos);

  const auto& done = f.sent[2];
  EXPECT_EQ(done["timing"]["fallbackFrom"], nullptr);
  EXPECT_EQ(done["rate_limit"], nullptr);
  const auto& saved = f.sent[3];
  EXPECT_EQ(saved["message_id"], f.message_int("id"));
  EXPECT_EQ(saved["thread_id"], f.message_int("thread_id"));

  EXPECT_EQ(f.message_int("prompt_version"), 18);
  EXPECT_EQ(f.message_column("direction"), "ja_vi");
  EXPECT_EQ(f.message_column("source"), " 本日の会議は何時からですか？ ");  // as sent, not trimmed
  EXPECT_EQ(f.message_column("result"), "  " + kVietnamese);
  EXPECT_EQ(f.message_column("model"), "opus");
  EXPECT_EQ(f.message_int("mine"), 0);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM threads WHERE title = 'Xin chào các anh chị, hôm nay chúng'"), 1);
  EXPECT_EQ(f.used, (std::vector<translate::UsageKind>{translate::UsageKind::Translation}));
}

TEST(TranslateFlow, WrongLanguageIsAskedAgainExactlyOnce) {
  Flow f;
  const auto conv = f.conversation();
  f.fake.scripts.add("claude", "(default)",
                     {cc::Started{false}, delta_event("Xin"), done_event("claude", "opus", kVietnamese)});
  f.fake.scripts.add("claude", "(default)", {cc::Started{true}, done_event("claude", "opus", kVietnamese + " 2")});
  ASSERT_TRUE(f.run(request(Direction::ViJa, "Hôm nay họp lúc mấy giờ?", conv)));
  // The first done is dropped; the second run's answer is accepted whatever its language.
  EXPECT_EQ(f.log, (std::vector<std::string>{"started", "delta", "started", "done", "saved", "history:changed"}));
  EXPECT_EQ(f.fake.scripts.calls.size(), 2u);
  EXPECT_EQ(f.sent[3]["sections"]["translation"], kVietnamese + " 2");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM messages"), 1);
  EXPECT_EQ(f.used.size(), 1u);
  EXPECT_EQ(f.message_int("mine"), 1);
}

TEST(TranslateFlow, RightLanguageAndReviewsAreNotAskedAgain) {
  Flow f;
  f.fake.scripts.add("claude", "(default)", {done_event("claude", "opus", kJapanese)});
  ASSERT_TRUE(f.run(request(Direction::ViJa, "Hôm nay họp lúc mấy giờ?")));
  f.fake.scripts.add("claude", "(default)", {review_done("ok", kVietnamese, "", "")});
  ASSERT_TRUE(f.run(request(Direction::ReviewJa, "本日")));
  EXPECT_EQ(f.fake.scripts.calls.size(), 2u);
  // No conversation: answered, not filed.
  EXPECT_EQ(f.log, (std::vector<std::string>{"done", "done"}));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM messages"), 0);
}

TEST(TranslateFlow, WritingAdviceIsRefusedWithoutSending) {
  Flow f;
  auto r = f.run(request(Direction::WritingAdvice, "x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "only translate and review are streamed");
  EXPECT_TRUE(f.log.empty());
  EXPECT_TRUE(f.fake.scripts.calls.empty());
}

TEST(TranslateFlow, ThreadContextFromHistoryAndMissingThread) {
  Flow f;
  const auto conv = f.conversation();
  const auto thread = *f.history->create_thread(conv, "t");
  for (int i = 0; i < 13; ++i) {
    history::NewMessage m;
    m.thread_id = thread;
    m.direction = "ja_vi";
    m.source = "msg" + std::to_string(i) + " <&>";
    m.result = "r";
    m.mine = i % 2 == 0;
    ASSERT_TRUE(f.history->add_message(m));
  }
  f.fake.scripts.add("claude", "(default)", {done_event("claude", "opus", kVietnamese)});
  auto r = request(Direction::JaVi, "次", conv);
  r.thread_id = thread;
  ASSERT_TRUE(f.run(r));
  const std::string& message = f.fake.scripts.calls[0].message;
  EXPECT_EQ(message.find("msg0 "), std::string::npos);  // only the last 12
  EXPECT_NE(message.find("<msg from=\"me\">msg12 &lt;&amp;&gt;</msg>\n</thread>"), std::string::npos);
  EXPECT_NE(message.find("<msg from=\"client\">msg1 &lt;&amp;&gt;</msg>"), std::string::npos);
  EXPECT_EQ(f.sent.back()["thread_id"], thread);

  // A thread id that is not in the history: no context, filed in a new thread.
  auto missing = request(Direction::JaVi, "次", conv);
  missing.thread_id = 9999;
  ASSERT_TRUE(f.run(missing));
  EXPECT_EQ(f.fake.scripts.calls[1].message.find("<thread>"), std::string::npos);
  EXPECT_NE(f.sent.back()["thread_id"], 9999);
  EXPECT_NE(f.sent.back()["thread_id"], thread);
}

namespace {

// The popup holds capture 7: the conversation "general" of the Acme
// workspace on Slack and a thread of it, as its page was given them. Beside
// it, a backup of another history whose conversation and thread have those
// same ids.
struct HeldPopup {
  Flow& f;
  std::int64_t conv;
  std::int64_t thread;
  popup::PopupState state;
  std::filesystem::path other;

  explicit HeldPopup(Flow& flow)
      : f(flow),
        conv(f.conversation()),
        thread(*f.history->create_thread(conv, "ours")),
        other(f.dir / "other" / "history.db") {
    state.with([&](popup::Inner& in) {
      in.place = popup::HeldPlace{7, context::Context{context::ChatApp::Slack, "general", "Acme", std::nullopt},
                                  "本日の会議", lang::Lang::Vi, conv, conv, f.history->generation(), false, {thread}, thread};
    });
    f.placing = popup::placing(state, *f.history);
    auto backup = *history::History::open(other);
    backup->with_connection([&](history::db::Connection& c) {
      ASSERT_TRUE(c.exec(fmt::format(
          "INSERT INTO conversations (id, app, name, last_active) VALUES ({0}, 'teams', 'secret-room', 1);"
          "INSERT INTO threads (id, conversation_id, title, created_at, last_active) VALUES ({1}, {0}, 'theirs', 1, 1);"
          "INSERT INTO messages (thread_id, direction, source, result, created_at) "
          "VALUES ({1}, 'ja_vi', 'the other team''s secret', 'r', 1);",
          conv, thread).c_str()));
    });
  }

  // A translation asked from the popup's page, which holds `conv` and
  // `thread_id`: the thread its answer was filed in, if it was.
  std::optional<std::int64_t> ask(std::optional<std::int64_t> thread_id) {
    auto r = request(Direction::JaVi, "本日の会議", conv);
    r.thread_id = thread_id;
    f.sent.clear();
    EXPECT_TRUE(f.run(r));
    for (const auto& m : f.sent) {
      if (m["type"] == "saved") return m["thread_id"].get<std::int64_t>();
    }
    return std::nullopt;
  }

  std::string conversation_of(std::int64_t filed) {
    return f.history->with_connection([&](history::db::Connection& c) {
      auto st = c.prepare("SELECT c.name FROM threads t JOIN conversations c ON c.id = t.conversation_id WHERE t.id = " +
                          std::to_string(filed));
      EXPECT_TRUE(*st->step());
      return *st->text(0);
    });
  }
};

}  // namespace

// The popup's conversation and thread as its page was given them at the
// capture, in a history that is then replaced by a restore or a wipe: its
// next answer, and one that comes while the history is replaced, go to its
// own conversation as the history stands then, with no other conversation's
// messages as context; its ids name rows of another conversation now.
TEST(PopupPlace, AfterARestoreOrAWipeThePopupFilesInItsOwnConversation) {
  Flow f;
  HeldPopup popup(f);
  const auto conv = popup.conv;
  const auto thread = popup.thread;
  ASSERT_TRUE(f.history->restore_from(popup.other, lang::Lang::Vi));

  f.fake.scripts.add("claude", "(default)", {done_event("claude", "opus", kVietnamese)});
  f.fake.scripts.add("claude", "(default)", {done_event("claude", "opus", kVietnamese)});
  const auto filed = popup.ask(thread);
  ASSERT_TRUE(filed);
  const auto first = *filed;
  EXPECT_EQ(f.fake.scripts.calls[0].message.find("secret"), std::string::npos);
  EXPECT_EQ(popup.conversation_of(first), "general");
  // The page now holds the thread it was told; its next answer goes there too.
  EXPECT_EQ(popup.ask(first), first);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM messages WHERE thread_id = " + std::to_string(thread)), 1);
  // Its politeness choice is the conversation's, not the restored one's.
  const auto place = popup::place(popup.state, *f.history, conv, std::nullopt, 0);
  ASSERT_TRUE(history::conversation_keigo_set(*f.history, place.conversation_id, prompt::Keigo::Casual, place.generation));
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM conversations WHERE name = 'secret-room' AND keigo = ''"), 1);
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM conversations WHERE name = 'general' AND keigo = 'casual'"), 1);

  // The history is wiped while the next answer comes: it is filed in the
  // conversation made again, not lost.
  f.fake.scripts.behaviour = [&](const Call&, const provider::EventSink& on_event, const provider::CancelReceiver*) {
    on_event(delta_event("Xin"));
    ASSERT_TRUE(f.history->wipe());
    on_event(done_event("claude", "opus", kVietnamese));
  };
  const auto after_wipe = popup.ask(first);
  ASSERT_TRUE(after_wipe);
  EXPECT_EQ(popup.conversation_of(*after_wipe), "general");
  EXPECT_EQ(f.count("SELECT COUNT(*) FROM messages"), 1);
}

// The history is restored while the popup's answer comes. The answer goes
// where the capture the popup holds stands in the restored history; once the
// popup holds another capture, or none, it has no place there and is not
// filed (its ids would name the other conversation's rows, whose prompt
// context it would become).
TEST(PopupPlace, AnAnswerThatComesWhileTheHistoryIsRestoredGoesWhereItsCaptureStands) {
  struct Case {
    const char* name;
    std::function<void(popup::Inner&)> meanwhile;  // what becomes of the popup's place while the answer comes
    bool filed;
  };
  const Case cases[] = {
      {"the popup still holds the capture", [](popup::Inner&) {}, true},
      {"a newer capture holds the popup",
       [](popup::Inner& in) {
         in.place = popup::HeldPlace{8, context::Context{context::ChatApp::Teams, "design", "Acme", std::nullopt},
                                     "次の会議", lang::Lang::Vi, 99, 99, in.place->generation, false, {}, std::nullopt};
       },
       false},
      {"the popup holds no place", [](popup::Inner& in) { in.place.reset(); }, false},
  };
  for (const auto& c : cases) {
    // The page holds the capture's thread, or none yet (its answer makes one).
    for (const bool holds_thread : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (holds_thread ? ", the page holds a thread" : ", the page holds no thread"));
      Flow f;
      HeldPopup popup(f);
      shell_test::LogCapture log;
      f.fake.scripts.behaviour = [&](const Call&, const provider::EventSink& on_event, const provider::CancelReceiver*) {
        on_event(delta_event("Xin"));
        popup.state.with(c.meanwhile);
        ASSERT_TRUE(f.history->restore_from(popup.other, lang::Lang::Vi));
        on_event(done_event("claude", "opus", kVietnamese));
      };
      const auto filed = popup.ask(holds_thread ? std::optional(popup.thread) : std::nullopt);
      EXPECT_EQ(filed.has_value(), c.filed);
      if (filed) {
        EXPECT_EQ(popup.conversation_of(*filed), "general");
      }
      // Nothing was added to the other conversation.
      EXPECT_EQ(f.count("SELECT COUNT(*) FROM threads WHERE conversation_id = " + std::to_string(popup.conv)), 1);
      EXPECT_EQ(f.count("SELECT COUNT(*) FROM messages WHERE thread_id = " + std::to_string(popup.thread)), 1);
      EXPECT_EQ(log.warnings("sorvane_lib::popup"),
                c.filed ? std::vector<std::string>{}
                        : std::vector<std::string>{
                              "the history was replaced and the popup no longer holds capture 7: its answer is not filed"});
    }
  }
}

TEST(TranslateFlow, ErrorsAreCountedWithTheirRouteModel) {
  Flow f;
  f.routes = {provider::ClaudeRoute{}, provider::ApiRoute{"gpt-x", std::nullopt, false, provider::http_api::Api::OpenAI}};
  f.fake.scripts.add("claude", "(default)", {cc::Started{true}, error_event(cc::ErrorKind::NotInstalled)});
  ASSERT_TRUE(f.run(request(Direction::JaVi, "x")));
  EXPECT_EQ(f.log, (std::vector<std::string>{"started", "error"}));
  ASSERT_EQ(f.errors.size(), 1u);
  EXPECT_EQ(f.errors[0].kind, "missing_key");
  EXPECT_EQ(f.errors[0].provider, "openai");
  EXPECT_EQ(f.errors[0].model, "gpt-x");
  EXPECT_EQ(f.errors[0].warm, true);
  EXPECT_EQ(f.sent[1]["provider"], "openai");
}

TEST(TranslateFlow, BadAnswersNeverBreakTheChannel) {
  Flow f;
  const auto conv = f.conversation();
  cc::Done unclosed = std::get<cc::Done>(done_event("claude", "opus", ""));
  unclosed.sections = provider::stream_parser::parse("<translation>b\xff\xfe \xc3 <back_trans");
  f.fake.scripts.add("claude", "(default)", {delta_event("\xff"), unclosed});
  ASSERT_TRUE(f.run(request(Direction::JaEn, "x", conv)));
  EXPECT_EQ(f.log, (std::vector<std::string>{"delta", "done", "saved", "history:changed"}));
  EXPECT_EQ(f.message_column("result"), "b\xff\xfe \xc3");
}

TEST(DeltaPacer, AtMostOneDeltaPerGapAndAlwaysTheLatestState) {
  using namespace std::chrono_literals;
  std::mutex mutex;
  std::vector<nlohmann::json> sent;
  auto sent_copy = [&] {
    std::lock_guard lock(mutex);
    return sent;
  };
  auto delta = [](std::size_t n, char c) {
    cc::Delta d;
    d.sections.translation = std::string(n, c);
    return d;
  };
  translate::DeltaPacer pacer(
      [&](const nlohmann::ordered_json& m) {
        std::lock_guard lock(mutex);
        sent.push_back(nlohmann::json::parse(m.dump()));
      },
      50ms);
  const auto t0 = std::chrono::steady_clock::now();
  for (std::size_t i = 1; i <= 5000; ++i) pacer.delta(delta(i, 'x'));
  const auto busy = std::chrono::steady_clock::now() - t0;
  // The latest state goes out once the gap has passed, with no other event to carry it.
  ASSERT_TRUE(eventually([&] {
    auto now = sent_copy();
    return !now.empty() && now.back()["sections"]["translation"].get<std::string>().size() == 5000;
  }));
  EXPECT_EQ(sent_copy().front()["sections"]["translation"], "x");
  EXPECT_LE(sent_copy().size(), static_cast<std::size_t>(busy / 50ms) + 2);
}

namespace {
// Gaps longer than the steady clock has run (it starts at the machine's boot):
// a pacer that took its zero for "long ago" would hold the first text.
std::chrono::milliseconds longer_than_the_clock_has_run() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()) + hours(1);
}
}  // namespace

TEST(DeltaPacer, TheFirstTextIsNotHeldByADeltaWithoutText) {
  std::vector<std::string> sent;
  translate::DeltaPacer pacer(
      [&](const nlohmann::ordered_json& m) { sent.push_back(m["sections"]["translation"].get<std::string>()); },
      longer_than_the_clock_has_run());
  pacer.delta(cc::Delta{});  // "<translation>" alone
  cc::Delta first;
  first.sections.translation = "Xin";
  pacer.delta(first);
  // Both went out at once, on this thread; the gap starts with the text.
  EXPECT_EQ(sent, (std::vector<std::string>{"", "Xin"}));
  first.sections.translation = "Xin chào";
  pacer.delta(first);
  EXPECT_EQ(sent.size(), 2u);
}

TEST(DeltaPacer, NothingFollowsTheFinalEvent) {
  for (const auto& final_event : {done_event("claude", "opus", "yyy"), error_event(cc::ErrorKind::Network)}) {
    const std::string final_type(cc::type_name(final_event));
    SCOPED_TRACE(final_type);
    std::vector<std::string> sent;
    {
      translate::DeltaPacer pacer(
          [&](const nlohmann::ordered_json& m) {
            const auto type = m["type"].get<std::string>();
            sent.push_back(type == "delta" ? m["sections"]["translation"].get<std::string>() : type);
          },
          longer_than_the_clock_has_run());
      auto delta = [](std::string text) {
        cc::Delta d;
        d.sections.translation = std::move(text);
        return d;
      };
      pacer.delta(delta("x"));
      pacer.delta(delta("yy"));  // waits out the gap
      pacer.send(final_event);   // takes the waiting delta out first
      pacer.delta(delta("zzz"));  // too late: the answer has ended
      pacer.send(cc::Saved{1, 2});  // filing still reports after a done
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"x", "yy", final_type, "saved"}));
  }
}

TEST(ThreadContext, BudgetAndSides) {
  auto msg = [](std::string direction, std::string source, std::string result, bool mine) {
    return history::MessageInfo{std::move(direction), std::move(source), std::move(result), mine};
  };
  std::string a401;
  for (int i = 0; i < 401; ++i) a401 += (i < 266 ? "あ" : "い");
  auto cut = translate::thread_context({msg("ja_vi", "  " + a401 + "\n", "", false)});
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_EQ(text::char_count(cut[0].text), 400u);
  EXPECT_TRUE(cut[0].text.find("あ\u2026い") != std::string::npos);
  const std::string a400(400, 'x');
  EXPECT_EQ(translate::thread_context({msg("vi_en", a400, "", true)})[0].text, a400);

  // Four of 400: the three newest are kept (1,200 is not over), the fourth and older go.
  auto four = translate::thread_context({msg("ja_vi", "old", "", false), msg("ja_vi", a400 + "1", "", false),
                                         msg("ja_vi", a400, "", false), msg("ja_vi", a400, "", false),
                                         msg("ja_vi", a400, "", true)});
  ASSERT_EQ(four.size(), 3u);
  EXPECT_FALSE(four[2].from_other);

  // Sides by direction; review_vi never appears.
  auto sides = translate::thread_context({msg("vi_ja", "vi", "ja-result", true), msg("review_vi", "rv", "s", true),
                                          msg("review_ja", "rj", "rj-fixed", true), msg("en_vi", "en", "vi", false),
                                          msg("ja_en", "ja", "en", false)});
  std::vector<std::string> texts;
  for (const auto& m : sides) texts.push_back(m.text);
  EXPECT_EQ(texts, (std::vector<std::string>{"ja-result", "rj-fixed", "en", "ja"}));
  EXPECT_TRUE(translate::thread_context({}).empty());
}

TEST(Filing, ThreadTitlesAndMineAndReviews) {
  Flow vi("vi");
  const auto conv = vi.conversation();
  provider::stream_parser::Sections s;
  cc::Timing timing;
  timing.model = "m";
  timing.prompt_version = 18;
  timing.total_ms = 5;
  timing.tokens.output = 7;

  auto title_of = [&](Flow& f, prompt::TranslateRequest r, const provider::stream_parser::Sections& sec) {
    auto saved = translate::file_result(*f.history, r, sec, timing);
    EXPECT_TRUE(saved);
    return f.history->thread(saved->thread_id)->value().title;
  };
  auto r = request(Direction::JaVi, "原文", conv);
  s.translation = "một hai ba bốn năm\nsáu bảy tám chín mười mười một mười hai";
  EXPECT_EQ(title_of(vi, r, s), "một hai ba bốn năm sáu bảy tám");
  r.direction = Direction::JaEn;
  r.text = "日本語だけの長い文章です";
  EXPECT_EQ(title_of(vi, r, s), "日本語だけの長い文章です");
  EXPECT_EQ(vi.message_int("mine"), 0);
  r.direction = Direction::ViJa;
  r.text = " \u3000 ";
  EXPECT_EQ(title_of(vi, r, s), "Thread mới");
  EXPECT_EQ(vi.message_int("mine"), 1);
  EXPECT_EQ(vi.count("SELECT output_tokens FROM messages ORDER BY id DESC LIMIT 1"), 7);

  // Nothing filed: no conversation, writing advice, empty result.
  auto none = request(Direction::JaVi, "x");
  EXPECT_FALSE(translate::file_result(*vi.history, none, s, timing));
  none = request(Direction::WritingAdvice, "x", conv);
  EXPECT_FALSE(translate::file_result(*vi.history, none, s, timing));
  provider::stream_parser::Sections blank;
  blank.translation = " \n ";
  blank.suggestion = "\t";
  EXPECT_FALSE(translate::file_result(*vi.history, request(Direction::JaVi, "x", conv), blank, timing));
  EXPECT_FALSE(translate::file_result(*vi.history, request(Direction::ReviewVi, "x", conv), blank, timing));

  // Review: verdict trimmed and lower-cased, issues stored, mine 1.
  provider::stream_parser::Sections review;
  review.verdict = "  SUGGEST \n";
  review.suggestion = "Chào anh ạ";
  review.issues = "politeness || chào || chào anh ạ || lịch sự hơn\n- grammar || a";
  auto saved = translate::file_result(*vi.history, request(Direction::ReviewVi, "chào", conv), review, timing);
  ASSERT_TRUE(saved);
  EXPECT_EQ(vi.message_column("verdict"), "suggest");
  EXPECT_EQ(vi.message_int("mine"), 1);
  EXPECT_EQ(vi.count("SELECT COUNT(*) FROM review_issues WHERE lang = 'vi'"), 2);

  // A Japanese user's title: first line cut to 20 characters.
  Flow ja("ja");
  const auto jconv = ja.conversation();
  auto jr = request(Direction::ViJa, "xin chào", jconv);
  jr.user_lang = lang::Lang::Ja;
  provider::stream_parser::Sections js;
  js.translation = "  一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十\r\n二行目";
  EXPECT_EQ(title_of(ja, jr, js), "一二三四五六七八九十一二三四五六七八九十");
  EXPECT_EQ(ja.message_int("mine"), 0);

  // An existing thread gets the message and moves its last activity.
  const auto thread = *vi.history->create_thread(conv, "t");
  vi.history->with_connection([&](history::db::Connection& c) { return c.exec("UPDATE threads SET last_active = 1"); });
  auto in_thread = request(Direction::JaVi, "x", conv);
  in_thread.thread_id = thread;
  auto filed = translate::file_result(*vi.history, in_thread, s, timing);
  ASSERT_TRUE(filed);
  EXPECT_EQ(filed->thread_id, thread);
  EXPECT_EQ(vi.count(("SELECT COUNT(*) FROM threads t JOIN messages m ON m.thread_id = t.id WHERE t.id = " +
                      std::to_string(thread) + " AND t.last_active = m.created_at")
                         .c_str()),
            1);
}

TEST(Complete, OutcomeOfTheRouter) {
  FakeRouter f;
  prompt::TranslateRequest r;
  r.direction = Direction::WritingAdvice;
  f.scripts.add("claude", "(default)", {cc::Started{false}, done_event("claude", "opus", "advice")});
  auto ok = translate::complete(*f.router, {provider::ClaudeRoute{}}, r);
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->translation, "advice");
  EXPECT_EQ(f.scripts.calls[0].request_id, 1u);
  f.scripts.add("codex", "c", {error_event(cc::ErrorKind::Timeout, "too slow")});
  auto failed = translate::complete(*f.router, {provider::CodexRoute{"c"}}, r);
  ASSERT_TRUE(failed && !*failed);
  EXPECT_EQ(failed->error(), "too slow");
  EXPECT_FALSE(translate::complete(*f.router, {}, r));
}

TEST(Complete, WritingAdviceCompletion) {
  FakeRouter f;
  std::optional<prompt::AiChoice> seen = prompt::AiChoice{"x", {}};
  auto run = translate::advice_completion(*f.router, [&](const std::optional<prompt::AiChoice>& c) {
    seen = c;
    return std::vector<provider::Route>{provider::ClaudeRoute{}};
  });
  cc::Done done = std::get<cc::Done>(done_event("claude", "opus", ""));
  done.sections = provider::stream_parser::parse("<advice>t || a || e</advice>");
  f.scripts.add("claude", "(default)", {done});
  auto r = run(history::AdviceRequest{"grammar || a || b", lang::Lang::Ja, lang::Lang::Vi});
  ASSERT_TRUE(r && *r);
  EXPECT_EQ(**r, "t || a || e");
  EXPECT_EQ(seen, std::nullopt);
  const auto& message = f.scripts.calls[0].message;
  EXPECT_TRUE(message.starts_with("<user lang=\"ja\"/>\nThis is a writing_advice task"));
  EXPECT_TRUE(message.ends_with("<task type=\"writing_advice\" lang=\"vi\">grammar || a || b</task>"));
}
