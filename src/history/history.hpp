#pragma once
// The history store: one SQLite connection to "history.db" behind one lock.
// Every database access of the program is a method of `History`; each method
// holds the lock for its whole work and keeps nothing open after it returns.
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "history/db.hpp"
#include "history/lang.hpp"
#include "pipeline/prompt_types.hpp"
#include "history/review.hpp"
#include "history/tokens.hpp"

namespace sorvane::history {

inline constexpr int kSchemaVersion = 10;
inline constexpr const char* kFileName = "history.db";
// Error code of `backup_to` when the target is the live database or one of its companion files.
inline constexpr int kLiveTargetRefused = -1001;
// Error code of `wipe` (and the restore's refusal) while a meeting is being recorded.
inline constexpr int kMeetingRecorded = -1002;
// Error code of a write for ids of a history that has since been wiped or restored.
inline constexpr int kHistoryReplaced = -1003;

// What the page commands answer: objects keep their keys in the order written,
// which is the order the pages expect.
using Json = nlohmann::ordered_json;

// Milliseconds since the Unix epoch; 0 when the clock reads earlier.
std::int64_t now_ms();

// ------------------------------------------------------------------ records

using Targets = std::map<lang::TextLang, lang::TextLang>;

struct ConversationInfo {
  std::string name;
  std::optional<prompt::Keigo> keigo;  // absent: use the default from the settings
  Targets targets;                     // source language -> chosen target language
  bool operator==(const ConversationInfo&) const = default;
};

struct ThreadInfo {
  std::int64_t id = 0;
  std::string title;
  std::int64_t last_active = 0;
  bool operator==(const ThreadInfo&) const = default;
};

struct MessageInfo {
  std::string direction;
  std::string source;
  std::string result;
  bool mine = false;  // the user wrote the source text
  bool operator==(const MessageInfo&) const = default;
};

struct Usage {
  std::optional<std::int64_t> first;  // creation time of the oldest message
  std::int64_t count = 0;
  bool operator==(const Usage&) const = default;
};

// A message to file (the result of one translation or review).
struct NewMessage {
  std::int64_t thread_id = 0;
  std::string direction;
  std::string source;
  std::string result;
  std::string back;
  std::string model;
  std::int64_t prompt_version = 0;
  std::optional<std::int64_t> first_token_ms;
  std::optional<std::int64_t> total_ms;
  bool mine = true;
  Tokens tokens;
};

enum class TermKind : std::uint8_t { Term, Person };
std::string_view kind_name(TermKind k);
void to_json(nlohmann::ordered_json& j, TermKind k);
// "term" or "person" (exact case), or a one-entry object of that key with a null value.
void from_json(const nlohmann::json& j, TermKind& k);

struct GlossaryTerm {
  std::int64_t id = 0;
  std::string ja;
  std::string vi;
  std::string note;
  TermKind kind = TermKind::Term;
  bool operator==(const GlossaryTerm&) const = default;

  // True when the Japanese side occurs exactly in `haystack`, or the
  // lower-cased Vietnamese side occurs in `lower_haystack`.
  bool appears_in(std::string_view haystack, std::string_view lower_haystack) const;
};
// {"id", "ja", "vi", "note", "kind"} in that order.
void to_json(nlohmann::ordered_json& j, const GlossaryTerm& t);

// Writing statistics of one language.
struct KindCount {
  std::string kind;
  std::int64_t count = 0;
  bool operator==(const KindCount&) const = default;
};
struct Repeated {
  std::string kind, wrong, fix;
  std::int64_t count = 0;
  bool operator==(const Repeated&) const = default;
};
struct RecentIssue {
  std::string kind, wrong, fix, explanation;
  std::int64_t created_at = 0;
  bool operator==(const RecentIssue&) const = default;
};
struct WritingStats {
  std::string lang;  // "ja" or "vi"
  std::int64_t reviews = 0;
  std::int64_t clean = 0;
  std::vector<KindCount> kinds;
  std::vector<Repeated> repeated;  // at most 10
  std::vector<RecentIssue> recent;  // at most 20
};
void to_json(nlohmann::ordered_json& j, const WritingStats& s);
void to_json(nlohmann::ordered_json& j, const KindCount& k);
void to_json(nlohmann::ordered_json& j, const Repeated& r);
void to_json(nlohmann::ordered_json& j, const RecentIssue& r);
// {"languages": [ja, vi]}
nlohmann::ordered_json overview_json(const std::vector<WritingStats>& languages);

// The stored advice of one language.
struct Advice {
  std::vector<review::AdviceItem> items;
  std::int64_t created_at = 0;
  bool stale = false;
};
// {"items", "createdAt", "stale"} in that order.
void to_json(nlohmann::ordered_json& j, const Advice& a);

namespace meetings {
struct MeetingInfo {
  std::int64_t id = 0;
  std::string app;
  std::int64_t started_at = 0;
  std::optional<std::int64_t> ended_at;
  std::int64_t sentences = 0;
  bool operator==(const MeetingInfo&) const = default;
};
struct Sentence {
  std::int64_t id = 0;
  std::int64_t start_ms = 0;
  std::int64_t end_ms = 0;
  std::string lang;
  std::string source;
  std::optional<std::string> translation;
  bool operator==(const Sentence&) const = default;
};
// A meeting's sentences in their order (by start, then id), shared read-only.
using Sentences = std::vector<std::shared_ptr<const Sentence>>;
// {"id", "app", "startedAt", "endedAt", "sentences"}
void to_json(nlohmann::ordered_json& j, const MeetingInfo& m);
// {"id", "startMs", "endMs", "lang", "source", "translation"}
void to_json(nlohmann::ordered_json& j, const Sentence& s);
// The sentences as an array of the objects above, in their order.
nlohmann::ordered_json sentences_json(const Sentences& rows);
}  // namespace meetings

// ------------------------------------------------------------ text helpers

// 'ja=en,vi=ja' to a map; invalid pieces are skipped, later pieces win.
Targets parse_targets(std::string_view text);
// The map as text, languages in the order vi, ja, en.
std::string format_targets(const Targets& targets);

// Brings a connection to the current schema version (see migrations.cpp).
Result<void> migrate(db::Connection& conn);
// Adds the indexes that belong to no migration step to a file at the current
// version (a newer file is left as it is); run after `migrate` on every open.
Result<void> add_indexes(db::Connection& conn);

// ------------------------------------------------------------------ History

class History {
 public:
  // Opens (creating when missing) the database at `path`, switches it to WAL
  // with foreign keys on, and migrates it.
  static Result<std::shared_ptr<History>> open(const std::filesystem::path& path);

  History(const History&) = delete;
  History& operator=(const History&) = delete;

  const std::filesystem::path& path() const { return path_; }

  // Which history the ids given out belong to. A wipe or a restore starts a
  // new one: ids held from before may then name no row, or a row of the
  // restored history that has nothing to do with them. The writes below that
  // take a `generation` refuse (kHistoryReplaced) when it is not the current one.
  std::uint64_t generation();

  // ---- conversations, threads, messages
  Result<std::int64_t> upsert_conversation(std::string_view app, std::string_view org, std::string_view workspace,
                                           std::string_view name);
  Result<std::optional<ConversationInfo>> conversation(std::int64_t conversation_id);
  Result<std::vector<ThreadInfo>> recent_threads(std::int64_t conversation_id, std::int64_t since, std::int64_t limit);
  Result<std::optional<ThreadInfo>> thread(std::int64_t thread_id);
  // The last `limit` messages of a thread, oldest first.
  Result<std::vector<MessageInfo>> recent_messages(std::int64_t thread_id, std::int64_t limit);
  Result<void> set_conversation_keigo(std::int64_t conversation_id, prompt::Keigo keigo,
                                     std::optional<std::uint64_t> generation = std::nullopt);
  Result<void> set_conversation_target(std::int64_t conversation_id, lang::TextLang source, lang::TextLang target,
                                       std::optional<std::uint64_t> generation = std::nullopt);
  Result<Usage> usage();

  // ---- filing of results
  // A new thread with title, created and active now.
  Result<std::int64_t> create_thread(std::int64_t conversation_id, std::string_view title,
                                     std::optional<std::uint64_t> generation = std::nullopt);
  // Inserts the message and moves its thread's last_active to the same time
  // (two statements, no transaction: a failed update keeps the message).
  Result<std::int64_t> add_message(const NewMessage& message, std::optional<std::uint64_t> generation = std::nullopt);
  // Stores a review's verdict and issues in one transaction.
  Result<void> save_review(std::int64_t message_id, std::string_view verdict, lang::Lang lang,
                           const std::vector<review::Issue>& issues,
                           std::optional<std::uint64_t> generation = std::nullopt);

  // ---- backup, restore, wipe, retention
  // Writes a compact copy to `path`, replacing any file there only once the copy is complete.
  Result<void> backup_to(const std::filesystem::path& path);
  // Replaces the whole content with the backup at `path`; errors are texts in
  // `language`. Refused, like the wipe, while a meeting is being recorded.
  std::expected<void, std::string> restore_from(const std::filesystem::path& path, lang::Lang language);
  // Refused (kMeetingRecorded) while a meeting is being recorded: what it
  // hears next would have no meeting to be filed under.
  Result<void> wipe();
  // A meeting is being recorded (started and not yet ended).
  bool recording();
  // Deletes meetings and messages older than `cutoff` and the threads left empty; the number of messages deleted.
  Result<std::int64_t> delete_before(std::int64_t cutoff);

  // ---- personal glossary
  // All entries, newest first.
  Result<std::vector<GlossaryTerm>> glossary();
  // The same entries with their Vietnamese sides lower-cased, shared read-only
  // (the request path reads it without copying).
  struct GlossarySnapshot {
    std::vector<GlossaryTerm> terms;
    std::vector<std::string> lower_vi;
  };
  Result<std::shared_ptr<const GlossarySnapshot>> glossary_snapshot();
  Result<std::int64_t> add_glossary_term(std::string_view ja, std::string_view vi, std::string_view note, TermKind kind);
  Result<void> update_glossary_term(std::int64_t id, std::string_view ja, std::string_view vi, std::string_view note);
  Result<void> delete_glossary_term(std::int64_t id);

  // ---- meetings
  // The meeting is being recorded from its start to its end (`meeting_end`).
  Result<std::int64_t> meeting_start(std::string_view listen);
  Result<void> meeting_set_app(std::int64_t meeting_id, std::string_view app);
  Result<std::int64_t> sentence_add(std::int64_t meeting_id, std::int64_t start_ms, std::int64_t end_ms,
                                    std::string_view lang, std::string_view source);
  // True when stored; false when the sentence is no longer there: its
  // meeting was deleted, or the history was wiped or restored after it was
  // heard (a row of the restored history with that id is not its own).
  Result<bool> sentence_translated(std::int64_t sentence_id, std::string_view translation,
                                   std::string_view translator);
  Result<void> meeting_end(std::int64_t meeting_id);
  Result<std::int64_t> meetings_close_unfinished();
  Result<void> meeting_delete(std::int64_t meeting_id);
  Result<std::vector<meetings::MeetingInfo>> meetings();
  // The meeting's sentences; null when there is no such meeting. The
  // sentences of the meeting read last stay in memory, kept in step by this
  // class's writes: a followed meeting, read again after each new sentence,
  // is not read back from the database.
  Result<std::shared_ptr<const meetings::Sentences>> meeting_sentences(std::int64_t meeting_id);

  // ---- review issues, writing statistics and advice
  // Japanese, then Vietnamese, for rows created at or after `since`.
  Result<std::vector<WritingStats>> writing_stats(std::int64_t since);
  // The newest issues of a language, at most `limit`.
  Result<std::vector<review::Issue>> writing_issues(lang::Lang lang, std::int64_t limit);
  Result<Advice> set_advice(lang::Lang lang, const std::vector<review::AdviceItem>& items);
  Result<std::optional<Advice>> advice(lang::Lang lang);

  // Runs `fn` on the connection under the lock (tests and tools only).
  template <class Fn>
  auto with_connection(Fn&& fn) {
    auto guard = lock();
    drop_caches();  // `fn` may change anything
    return fn(conn_);
  }

 private:
  History(std::filesystem::path path, db::Connection conn) : path_(std::move(path)), conn_(std::move(conn)) {}

  // The lock; a method that ended by an exception while holding it leaves
  // the store damaged, and every later use stops the program.
  class Guard {
   public:
    explicit Guard(History& h);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    History& h_;
    int exceptions_;
  };
  Guard lock() { return Guard(*this); }

  // The tables whose rows get their ids from the store. A new row's id is
  // above every id the table has and every id this store has given in it or
  // found in its file, so an id once given never comes back while the program
  // runs: not after a delete of the newest rows, the end of an empty meeting,
  // retention, a wipe or a restore. Whatever still holds an old id (a
  // meeting's tasks, a page, a late answer) finds no row, or its own, never
  // another's.
  enum class Ids : std::uint8_t { Conversations, Threads, Messages, Glossary, ReviewIssues, Meetings, Sentences, Count };
  // The highest id given in the table: the ?N of "max(?N, ifnull((SELECT max(id) FROM t), 0)) + 1".
  std::int64_t given(Ids t) const { return given_[static_cast<std::size_t>(t)]; }
  std::int64_t note_given(Ids t, std::int64_t id);
  // Counts every id the file holds as given: at the open (the rows of an
  // earlier run), and before a wipe or a restore takes the rows away, whose
  // ids the pages may still hold though this run gave none of them. A table
  // that cannot be read (a damaged file, or a newer one without it) is
  // logged and keeps its mark: the open, the wipe or the restore goes on.
  void note_ids_in_file();
  // The refusal of a write for `generation`, when it is given and is not the current one.
  std::optional<DbError> replaced_since(std::optional<std::uint64_t> generation) const;
  // The history is replaced (wipe, restore): a new generation begins.
  void replaced();

  Result<WritingStats> stats_of(lang::Lang lang, std::int64_t since);
  Result<std::shared_ptr<const GlossarySnapshot>> read_glossary();
  // Changes the cached term `id` (its index given) in a copy of the cache, when both exist.
  void patch_glossary_cache(std::int64_t id, const std::function<void(GlossarySnapshot&, std::size_t)>& change);
  // Forgets what the caches below hold; for writes that may change anything.
  void drop_caches() {
    glossary_cache_.reset();
    meeting_cache_.reset();
  }

  std::filesystem::path path_;
  std::mutex mutex_;
  std::atomic<bool> damaged_{false};
  db::Connection conn_;

  // The personal glossary as last read; kept in step by updates and deletes,
  // dropped by every other write to it.
  std::shared_ptr<const GlossarySnapshot> glossary_cache_;
  // The sentences of the meeting read last; kept in step by new sentences
  // and translations, dropped when a meeting is deleted and by every other
  // write to them. Held, it also says that the meeting exists.
  struct MeetingRows {
    std::int64_t meeting_id;
    std::shared_ptr<const meetings::Sentences> rows;
  };
  std::optional<MeetingRows> meeting_cache_;

  std::array<std::int64_t, static_cast<std::size_t>(Ids::Count)> given_{};
  std::atomic<std::uint64_t> generation_{0};
  // The highest sentence id given before the last wipe or restore.
  std::int64_t sentences_before_replaced_ = 0;
  // The meetings started and not yet ended.
  std::set<std::int64_t> recording_;
};

}  // namespace sorvane::history
