#include "history/glossary.hpp"

#include <algorithm>
#include <unordered_set>

#include "history/json_variant.hpp"
#include "text/case.hpp"
#include "shell/settings.hpp"
#include "history/team_glossary.hpp"
#include "text/utf8.hpp"

namespace sorvane::history {

using text::lower;

// ------------------------------------------------------------------ records

std::string_view kind_name(TermKind k) { return k == TermKind::Person ? "person" : "term"; }

void to_json(Json& j, TermKind k) { j = std::string(kind_name(k)); }

void from_json(const nlohmann::json& j, TermKind& k) {
  const std::string value = json_variant::name(j, "`term` or `person`");
  if (value == "term") {
    k = TermKind::Term;
  } else if (value == "person") {
    k = TermKind::Person;
  } else {
    json_variant::unknown(j, value, "`term` or `person`");
  }
}

void to_json(Json& j, const GlossaryTerm& t) {
  // Built member by member: from a braced list, each entry costs dozens of
  // times more, which a list of thousands of terms on the main thread feels.
  j = Json(Json::value_t::object);
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(5);
  o.emplace_back("id", t.id);
  o.emplace_back("ja", t.ja);
  o.emplace_back("vi", t.vi);
  o.emplace_back("note", t.note);
  o.emplace_back("kind", kind_name(t.kind));
}

bool GlossaryTerm::appears_in(std::string_view haystack, std::string_view lower_haystack) const {
  if (!ja.empty() && haystack.find(ja) != std::string_view::npos) return true;
  if (vi.empty()) return false;
  return lower_haystack.find(lower(vi)) != std::string_view::npos;
}

// ------------------------------------------------------------- store

Result<std::shared_ptr<const History::GlossarySnapshot>> History::read_glossary() {
  using db::Int;
  using db::Text;
  auto st = conn_.query("SELECT id, ja, vi, note, kind FROM glossary_terms ORDER BY created_at DESC, id DESC");
  if (!st) return std::unexpected(st.error());
  auto terms = st->collect<Int, Text, Text, Text, Text>([](Int id, Text ja, Text vi, Text note, Text kind) {
    return GlossaryTerm{id, std::move(ja), std::move(vi), std::move(note),
                        kind == "person" ? TermKind::Person : TermKind::Term};
  });
  if (!terms) return std::unexpected(terms.error());
  auto snapshot = std::make_shared<GlossarySnapshot>();
  snapshot->lower_vi.reserve(terms->size());
  for (const auto& t : *terms) snapshot->lower_vi.push_back(lower(t.vi));
  snapshot->terms = std::move(*terms);
  return snapshot;
}

Result<std::shared_ptr<const History::GlossarySnapshot>> History::glossary_snapshot() {
  auto guard = lock();
  // Every write to glossary_terms goes through this class and drops the snapshot.
  if (glossary_cache_) return glossary_cache_;
  auto snapshot = read_glossary();
  if (snapshot) glossary_cache_ = *snapshot;
  return snapshot;
}

Result<std::vector<GlossaryTerm>> History::glossary() {
  auto snapshot = glossary_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error());
  return (*snapshot)->terms;
}

Result<std::int64_t> History::add_glossary_term(std::string_view ja, std::string_view vi, std::string_view note,
                                                TermKind kind) {
  auto guard = lock();
  glossary_cache_.reset();
  auto id = conn_.returning<db::Int>(
      "INSERT INTO glossary_terms (id, ja, vi, note, created_at, kind)\n"
      "             VALUES (max(?6, ifnull((SELECT max(id) FROM glossary_terms), 0)) + 1, ?1, ?2, ?3, ?4, ?5)\n"
      "             ON CONFLICT (ja, vi) DO UPDATE SET note = excluded.note, kind = excluded.kind\n"
      "             RETURNING id",
      ja, vi, note, now_ms(), kind_name(kind), given(Ids::Glossary));
  if (!id) return std::unexpected(id.error());
  return note_given(Ids::Glossary, std::get<0>(*id));
}

void History::patch_glossary_cache(std::int64_t id, const std::function<void(GlossarySnapshot&, std::size_t)>& change) {
  if (!glossary_cache_) return;
  const auto& terms = glossary_cache_->terms;
  const auto found = std::ranges::find(terms, id, &GlossaryTerm::id);
  if (found == terms.end()) return;  // no row had that id, so nothing changed
  // Readers may hold the old snapshot: the change goes to a copy. Copying
  // thousands of terms costs far less than reading them back.
  auto copy = std::make_shared<GlossarySnapshot>(*glossary_cache_);
  change(*copy, static_cast<std::size_t>(found - terms.begin()));
  glossary_cache_ = std::move(copy);
}

Result<void> History::update_glossary_term(std::int64_t id, std::string_view ja, std::string_view vi,
                                           std::string_view note) {
  auto guard = lock();
  auto updated = conn_.run("UPDATE glossary_terms SET ja = ?2, vi = ?3, note = ?4 WHERE id = ?1", id, ja, vi, note);
  if (!updated) {
    glossary_cache_.reset();
    return updated;
  }
  // The order (newest first) does not depend on the changed columns.
  patch_glossary_cache(id, [&](GlossarySnapshot& snap, std::size_t i) {
    snap.terms[i].ja = ja;
    snap.terms[i].vi = vi;
    snap.terms[i].note = note;
    snap.lower_vi[i] = lower(vi);
  });
  return updated;
}

Result<void> History::delete_glossary_term(std::int64_t id) {
  auto guard = lock();
  auto deleted = conn_.run("DELETE FROM glossary_terms WHERE id = ?1", id);
  if (!deleted) {
    glossary_cache_.reset();
    return deleted;
  }
  patch_glossary_cache(id, [](GlossarySnapshot& snap, std::size_t i) {
    snap.terms.erase(snap.terms.begin() + static_cast<std::ptrdiff_t>(i));
    snap.lower_vi.erase(snap.lower_vi.begin() + static_cast<std::ptrdiff_t>(i));
  });
  return deleted;
}

// ------------------------------------------------------------- commands

namespace {

std::string_view both_sides_text(const settings::SettingsStore& settings) {
  return lang::pick(settings.language(), "Cần cả tiếng Nhật và tiếng Việt", "日本語とベトナム語の両方が必要です");
}

}  // namespace

Json glossary_json(const History::GlossarySnapshot& snapshot) {
  Json list(Json::value_t::array);
  auto& items = list.get_ref<Json::array_t&>();
  items.reserve(snapshot.terms.size());
  for (const auto& t : snapshot.terms) items.emplace_back(t);
  return list;
}

std::expected<Json, std::string> glossary_list(History& history) {
  auto snapshot = history.glossary_snapshot();
  if (!snapshot) return std::unexpected(snapshot.error().message);
  return glossary_json(**snapshot);
}

std::expected<Json, std::string> glossary_add(History& history, const settings::SettingsStore& settings,
                                              std::string_view ja, std::string_view vi, std::string_view note,
                                              TermKind kind) {
  ja = text::trim(ja);
  vi = text::trim(vi);
  if (ja.empty() || vi.empty()) return std::unexpected(std::string(both_sides_text(settings)));
  auto id = history.add_glossary_term(ja, vi, text::trim(note), kind);
  if (!id) return std::unexpected(id.error().message);
  return Json(*id);
}

std::expected<Json, std::string> glossary_update(History& history, const settings::SettingsStore& settings,
                                                 std::int64_t id, std::string_view ja, std::string_view vi,
                                                 std::string_view note) {
  ja = text::trim(ja);
  vi = text::trim(vi);
  if (ja.empty() || vi.empty()) return std::unexpected(std::string(both_sides_text(settings)));
  if (auto r = history.update_glossary_term(id, ja, vi, text::trim(note)); !r) {
    return std::unexpected(r.error().message);
  }
  return Json(nullptr);
}

std::expected<Json, std::string> glossary_delete(History& history, std::int64_t id) {
  if (auto r = history.delete_glossary_term(id); !r) return std::unexpected(r.error().message);
  return Json(nullptr);
}

// ------------------------------------------------------------- choice

GlossaryChoice glossary_for(const settings::SettingsStore& settings, team_glossary::TeamGlossaryCache& team,
                            History& history, std::string_view text, std::span<const prompt::ThreadMessage> thread,
                            std::string_view conversation) {
  const auto team_file = team.get_shared(team_glossary::glossary_path(settings));
  auto personal = history.glossary_snapshot();  // a database error leaves the personal entries out

  std::string people_hay(text);
  people_hay += '\n';
  people_hay += conversation;
  for (const auto& m : thread) {
    people_hay += '\n';
    people_hay += m.text;
  }
  const std::string lower_text = lower(text);
  const std::string lower_people = lower(people_hay);

  GlossaryChoice out;
  std::unordered_set<std::string_view> term_ja, person_ja;
  // The match test with the Vietnamese side already lower-cased.
  auto appears = [](std::string_view ja, std::string_view lower_vi, std::string_view hay, std::string_view lower_hay) {
    if (!ja.empty() && hay.find(ja) != std::string_view::npos) return true;
    return !lower_vi.empty() && lower_hay.find(lower_vi) != std::string_view::npos;
  };
  auto consider = [&](TermKind kind, const std::string& ja, const std::string& vi, const std::string& note,
                      std::string_view lower_vi) {
    if (kind == TermKind::Person) {
      if (person_ja.contains(ja) || !appears(ja, lower_vi, people_hay, lower_people)) return;
      person_ja.insert(ja);
      out.people.push_back(prompt::Person{ja, vi, note});
    } else {
      if (term_ja.contains(ja) || !appears(ja, lower_vi, text, lower_text)) return;
      term_ja.insert(ja);
      out.terms.emplace_back(ja, vi);
    }
  };
  if (personal) {
    const auto& snap = **personal;
    for (std::size_t i = 0; i < snap.terms.size(); ++i) {
      const auto& t = snap.terms[i];
      consider(t.kind, t.ja, t.vi, t.note, snap.lower_vi[i]);
    }
  }
  const auto& team_terms = team_file->glossary.terms;
  for (std::size_t i = 0; i < team_terms.size(); ++i) {
    const auto& t = team_terms[i];
    consider(t.kind, t.ja, t.vi, t.note, team_file->lower_vi[i]);
  }
  return out;
}

}  // namespace sorvane::history
