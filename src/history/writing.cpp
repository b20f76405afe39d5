// Review issues, writing statistics and writing advice.
#include "history/writing.hpp"

#include <limits>

#include "settings.hpp"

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

Result<WritingStats> History::stats_of(lang::Lang lang, std::int64_t since) {
  WritingStats s;
  s.lang = std::string(lang::code(lang));
  const std::string direction = lang == lang::Lang::Ja ? "review_ja" : "review_vi";
  {
    auto st = conn_.cached(
        "SELECT COUNT(*), COALESCE(SUM(verdict = 'ok'), 0) FROM messages\n"
        "             WHERE direction = ?1 AND created_at >= ?2 AND verdict != ''");
    if (!st) return std::unexpected(st.error());
    st->bind_all(direction, since);
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (*row) {
      auto reviews = st->int64(0);
      if (!reviews) return std::unexpected(reviews.error());
      auto clean = st->int64(1);
      if (!clean) return std::unexpected(clean.error());
      s.reviews = *reviews;
      s.clean = *clean;
    }
  }
  {
    auto st = conn_.cached(
        "SELECT kind, COUNT(*) AS n FROM review_issues WHERE lang = ?1 AND created_at >= ?2\n"
        "             GROUP BY kind ORDER BY n DESC, kind");
    if (!st) return std::unexpected(st.error());
    st->bind_all(s.lang, since);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto kind = st->text(0);
      if (!kind) return std::unexpected(kind.error());
      auto n = st->int64(1);
      if (!n) return std::unexpected(n.error());
      s.kinds.push_back(KindCount{std::move(*kind), *n});
    }
  }
  {
    auto st = conn_.cached(
        "SELECT kind, wrong, fix, n FROM (\n"
        "               SELECT kind, wrong, fix, COUNT(*) OVER (PARTITION BY lower(wrong)) AS n,\n"
        "                      ROW_NUMBER() OVER (PARTITION BY lower(wrong) ORDER BY created_at DESC, id DESC) AS latest\n"
        "               FROM review_issues WHERE lang = ?1 AND created_at >= ?2 AND wrong != '')\n"
        "             WHERE latest = 1 AND n > 1 ORDER BY n DESC, wrong LIMIT 10");
    if (!st) return std::unexpected(st.error());
    st->bind_all(s.lang, since);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto kind = st->text(0);
      auto wrong = st->text(1);
      auto fix = st->text(2);
      auto n = st->int64(3);
      if (!kind) return std::unexpected(kind.error());
      if (!wrong) return std::unexpected(wrong.error());
      if (!fix) return std::unexpected(fix.error());
      if (!n) return std::unexpected(n.error());
      s.repeated.push_back(Repeated{std::move(*kind), std::move(*wrong), std::move(*fix), *n});
    }
  }
  {
    auto st = conn_.cached(
        "SELECT kind, wrong, fix, explanation, created_at FROM review_issues\n"
        "             WHERE lang = ?1 AND created_at >= ?2 ORDER BY created_at DESC, id DESC LIMIT 20");
    if (!st) return std::unexpected(st.error());
    st->bind_all(s.lang, since);
    for (;;) {
      auto row = st->step();
      if (!row) return std::unexpected(row.error());
      if (!*row) break;
      auto kind = st->text(0);
      auto wrong = st->text(1);
      auto fix = st->text(2);
      auto explanation = st->text(3);
      auto created = st->int64(4);
      if (!kind) return std::unexpected(kind.error());
      if (!wrong) return std::unexpected(wrong.error());
      if (!fix) return std::unexpected(fix.error());
      if (!explanation) return std::unexpected(explanation.error());
      if (!created) return std::unexpected(created.error());
      s.recent.push_back(
          RecentIssue{std::move(*kind), std::move(*wrong), std::move(*fix), std::move(*explanation), *created});
    }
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
  auto st = conn_.cached(
      "SELECT kind, wrong, fix, explanation FROM review_issues WHERE lang = ?1\n"
      "             ORDER BY created_at DESC, id DESC LIMIT ?2");
  if (!st) return std::unexpected(st.error());
  st->bind_all(lang::code(lang), limit);
  std::vector<review::Issue> out;
  for (;;) {
    auto row = st->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return out;
    auto kind = st->text(0);
    auto wrong = st->text(1);
    auto fix = st->text(2);
    auto explanation = st->text(3);
    if (!kind) return std::unexpected(kind.error());
    if (!wrong) return std::unexpected(wrong.error());
    if (!fix) return std::unexpected(fix.error());
    if (!explanation) return std::unexpected(explanation.error());
    out.push_back(review::Issue{std::move(*kind), std::move(*wrong), std::move(*fix), std::move(*explanation)});
  }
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
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const auto& item : items) {
      list.push_back(nlohmann::ordered_json{{"title", item.title}, {"advice", item.advice}, {"example", item.example}});
    }
    text = list.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  } catch (...) {
    text.clear();
  }
  auto guard = lock();
  auto st = conn_.cached(
      "INSERT INTO writing_advice (lang, items, created_at) VALUES (?1, ?2, ?3)\n"
      "             ON CONFLICT (lang) DO UPDATE SET items = excluded.items, created_at = excluded.created_at");
  if (!st) return std::unexpected(st.error());
  if (auto r = st->bind_all(lang::code(lang), text, now).run(); !r) return std::unexpected(r.error());
  return Advice{items, now, false};
}

Result<std::optional<Advice>> History::advice(lang::Lang lang) {
  auto guard = lock();
  auto st = conn_.cached(
      "SELECT items, created_at,\n"
      "                    EXISTS (SELECT 1 FROM review_issues i WHERE i.lang = a.lang AND i.created_at > a.created_at)\n"
      "             FROM writing_advice a WHERE lang = ?1");
  if (!st) return std::unexpected(st.error());
  st->bind_all(lang::code(lang));
  auto row = st->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::nullopt;
  auto items = st->text(0);
  auto created = st->int64(1);
  auto stale = st->int64(2);
  if (!items) return std::unexpected(items.error());
  if (!created) return std::unexpected(created.error());
  if (!stale) return std::unexpected(stale.error());
  Advice a;
  a.created_at = *created;
  a.stale = *stale != 0;
  try {
    a.items = Json::parse(*items).get<std::vector<review::AdviceItem>>();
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
