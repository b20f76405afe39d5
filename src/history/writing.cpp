// Review issues, writing statistics and writing advice.
#include "history/writing.hpp"

#include <limits>

#include "shell/settings.hpp"

namespace sorvane::history {

// ------------------------------------------------------------------ records

void to_json(Json& j, const KindCount& k) { j = Json{{"kind", k.kind}, {"count", k.count}}; }

void to_json(Json& j, const Repeated& r) {
  j = Json{{"kind", r.kind}, {"wrong", r.wrong}, {"fix", r.fix}, {"count", r.count}};
}

void to_json(Json& j, const RecentIssue& r) {
  j = Json{{"kind", r.kind},
           {"wrong", r.wrong},
           {"fix", r.fix},
           {"explanation", r.explanation},
           {"createdAt", r.created_at}};
}

void to_json(Json& j, const WritingStats& s) {
  j = Json{{"lang", s.lang},     {"reviews", s.reviews},   {"clean", s.clean},
           {"kinds", s.kinds},   {"repeated", s.repeated}, {"recent", s.recent}};
}

Json overview_json(const std::vector<WritingStats>& languages) { return Json{{"languages", languages}}; }

void to_json(Json& j, const Advice& a) {
  j = Json{{"items", a.items}, {"createdAt", a.created_at}, {"stale", a.stale}};
}

// --------------------------------------------------------------- statistics

namespace {
using db::Int;
using db::Text;
}  // namespace

Result<WritingStats> History::stats_of(lang::Lang lang, std::int64_t since) {
  WritingStats s;
  s.lang = std::string(lang::code(lang));
  const std::string direction = lang == lang::Lang::Ja ? "review_ja" : "review_vi";
  {
    auto row = conn_.one<Int, Int>(
        "SELECT COUNT(*), COALESCE(SUM(verdict = 'ok'), 0) FROM messages\n"
        "             WHERE direction = ?1 AND created_at >= ?2 AND verdict != ''",
        direction, since);
    if (!row) return std::unexpected(row.error());
    if (*row) std::tie(s.reviews, s.clean) = **row;
  }
  {
    auto st = conn_.query(
        "SELECT kind, COUNT(*) AS n FROM review_issues WHERE lang = ?1 AND created_at >= ?2\n"
        "             GROUP BY kind ORDER BY n DESC, kind",
        s.lang, since);
    if (!st) return std::unexpected(st.error());
    auto kinds = st->collect<Text, Int>([](Text kind, Int n) { return KindCount{std::move(kind), n}; });
    if (!kinds) return std::unexpected(kinds.error());
    s.kinds = std::move(*kinds);
  }
  {
    auto st = conn_.query(
        "SELECT kind, wrong, fix, n FROM (\n"
        "               SELECT kind, wrong, fix, COUNT(*) OVER (PARTITION BY lower(wrong)) AS n,\n"
        "                      ROW_NUMBER() OVER (PARTITION BY lower(wrong) ORDER BY created_at DESC, id DESC) AS latest\n"
        "               FROM review_issues WHERE lang = ?1 AND created_at >= ?2 AND wrong != '')\n"
        "             WHERE latest = 1 AND n > 1 ORDER BY n DESC, wrong LIMIT 10",
        s.lang, since);
    if (!st) return std::unexpected(st.error());
    auto repeated = st->collect<Text, Text, Text, Int>([](Text kind, Text wrong, Text fix, Int n) {
      return Repeated{std::move(kind), std::move(wrong), std::move(fix), n};
    });
    if (!repeated) return std::unexpected(repeated.error());
    s.repeated = std::move(*repeated);
  }
  {
    auto st = conn_.query(
        "SELECT kind, wrong, fix, explanation, created_at FROM review_issues\n"
        "             WHERE lang = ?1 AND created_at >= ?2 ORDER BY created_at DESC, id DESC LIMIT 20",
        s.lang, since);
    if (!st) return std::unexpected(st.error());
    auto recent = st->collect<Text, Text, Text, Text, Int>([](Text kind, Text wrong, Text fix, Text explanation, Int at) {
      return RecentIssue{std::move(kind), std::move(wrong), std::move(fix), std::move(explanation), at};
    });
    if (!recent) return std::unexpected(recent.error());
    s.recent = std::move(*recent);
  }
  return s;
}

Result<std::vector<WritingStats>> History::writing_stats(std::int64_t since) {
  auto guard = lock();
  std::vector<WritingStats> out;
  for (auto l : {lang::Lang::Ja, lang::Lang::Vi}) {
    auto s = stats_of(l, since);
    if (!s) return std::unexpected(s.error());
    out.push_back(std::move(*s));
  }
  return out;
}

Result<std::vector<review::Issue>> History::writing_issues(lang::Lang lang, std::int64_t limit) {
  auto guard = lock();
  auto st = conn_.query(
      "SELECT kind, wrong, fix, explanation FROM review_issues WHERE lang = ?1\n"
      "             ORDER BY created_at DESC, id DESC LIMIT ?2",
      lang::code(lang), limit);
  if (!st) return std::unexpected(st.error());
  return st->collect<Text, Text, Text, Text>([](Text kind, Text wrong, Text fix, Text explanation) {
    return review::Issue{std::move(kind), std::move(wrong), std::move(fix), std::move(explanation)};
  });
}

std::int64_t stats_since(std::optional<std::int64_t> days, std::int64_t now) {
  constexpr std::int64_t kAllTime = std::numeric_limits<std::int64_t>::min();
  if (!days) return kAllTime;
  std::int64_t span = 0;
  std::int64_t since = 0;
  if (__builtin_mul_overflow(*days, std::int64_t{86'400'000}, &span) || __builtin_sub_overflow(now, span, &since)) {
    return kAllTime;
  }
  return since;
}

std::expected<Json, std::string> writing_stats(History& history, std::optional<std::int64_t> days) {
  auto stats = history.writing_stats(stats_since(days, now_ms()));
  if (!stats) return std::unexpected(stats.error().message);
  return overview_json(*stats);
}

// ------------------------------------------------------------------- advice

Result<Advice> History::set_advice(lang::Lang lang, const std::vector<review::AdviceItem>& items) {
  const std::int64_t now = now_ms();
  std::string text;
  try {
    text = Json(items).dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (...) {
    text.clear();
  }
  auto guard = lock();
  if (auto r = conn_.run(
          "INSERT INTO writing_advice (lang, items, created_at) VALUES (?1, ?2, ?3)\n"
          "             ON CONFLICT (lang) DO UPDATE SET items = excluded.items, created_at = excluded.created_at",
          lang::code(lang), text, now);
      !r) {
    return std::unexpected(r.error());
  }
  return Advice{items, now, false};
}

Result<std::optional<Advice>> History::advice(lang::Lang lang) {
  auto guard = lock();
  auto row = conn_.one<Text, Int, Int>(
      "SELECT items, created_at,\n"
      "                    EXISTS (SELECT 1 FROM review_issues i WHERE i.lang = a.lang AND i.created_at > a.created_at)\n"
      "             FROM writing_advice a WHERE lang = ?1",
      lang::code(lang));
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  const auto& [items, created, stale] = **row;
  Advice a;
  a.created_at = created;
  a.stale = stale != 0;
  try {
    a.items = nlohmann::json::parse(items).get<std::vector<review::AdviceItem>>();
  } catch (...) {
    a.items.clear();  // an unreadable list still returns the advice
  }
  return a;
}

std::expected<Json, std::string> writing_advice_get(History& history, lang::Lang lang) {
  auto a = history.advice(lang);
  if (!a) return std::unexpected(a.error().message);
  if (!*a) return Json(nullptr);
  return Json(**a);
}

std::string advice_lines(const std::vector<review::Issue>& issues) {
  std::string out;
  for (const auto& issue : issues) {
    if (!out.empty()) out += '\n';
    out += issue.kind;
    out += " || ";
    out += issue.wrong;
    out += " || ";
    out += issue.fix;
  }
  return out;
}

std::expected<Json, std::string> writing_advice_make(History& history, const settings::SettingsStore& settings,
                                                     lang::Lang lang, const AdviceCompletion& complete) {
  auto issues = history.writing_issues(lang, 80);
  if (!issues) return std::unexpected(issues.error().message);
  const lang::Lang ui = settings.language();
  if (issues->empty()) {
    return std::unexpected(std::string(lang::pick(ui, "Chưa có lỗi nào để phân tích", "分析できる誤りがまだありません")));
  }
  AdviceRequest request{advice_lines(*issues), ui, lang};
  auto outcome = complete ? complete(request) : std::expected<std::optional<std::string>, std::string>(std::nullopt);
  if (!outcome) return std::unexpected(outcome.error());
  if (!*outcome) return std::unexpected(std::string(lang::pick(ui, "AI không trả lời", "AIから応答がありません")));
  auto items = review::parse_advice(**outcome);
  if (items.empty()) {
    return std::unexpected(std::string(lang::pick(ui, "AI không trả về lời khuyên", "AIから助言が返りませんでした")));
  }
  auto stored = history.set_advice(lang, items);
  if (!stored) return std::unexpected(stored.error().message);
  return Json(*stored);
}

}  // namespace sorvane::history
