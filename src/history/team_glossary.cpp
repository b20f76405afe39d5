#include "history/team_glossary.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <set>

#include "shell/settings.hpp"
#include "text/utf8.hpp"
#include "shell/settings_keys.hpp"

namespace sorvane::team_glossary {

namespace setting_keys = settings::keys;

// Page answers keep their keys in the order written.
using Json = nlohmann::ordered_json;

void to_json(Json& j, const TeamTerm& t) {
  j = Json{{"ja", t.ja}, {"vi", t.vi}, {"note", t.note}, {"kind", history::kind_name(t.kind)}};
}

void to_json(Json& j, const FileError& e) { j = Json{{"kind", e.kind}, {"detail", e.detail}}; }

void to_json(Json& j, const TeamGlossary& g) {
  j = Json{{"path", g.path}, {"project", g.project}, {"terms", g.terms}, {"error", nullptr}};
  if (g.error) j["error"] = *g.error;
}

// ------------------------------------------------------------------ parse

namespace {

struct FormatError {
  std::string message;
};

std::string where(const YAML::Node& node) {
  const YAML::Mark m = node.Mark();
  if (m.is_null()) return "";
  return fmt::format(" at line {}, column {}", m.line + 1, m.column + 1);
}

// The text of a null scalar as it was written ("~", "null", or nothing).
std::string null_text(const YAML::Node& node, std::string_view source) {
  const YAML::Mark m = node.Mark();
  if (m.is_null() || m.pos < 0 || static_cast<std::size_t>(m.pos) >= source.size()) return "";
  std::string_view rest = source.substr(static_cast<std::size_t>(m.pos));
  for (std::string_view word : {"~", "null", "Null", "NULL"}) {
    if (!rest.starts_with(word)) continue;
    std::string_view after = rest.substr(word.size());
    if (after.empty() || after[0] == ' ' || after[0] == '\t' || after[0] == '\n' || after[0] == '\r' ||
        after[0] == '#' || after[0] == ',' || after[0] == '}' || after[0] == ']') {
      return std::string(word);
    }
  }
  return "";
}

// Any scalar as its text; a mapping or sequence is a format error.
std::string text_of(const YAML::Node& node, std::string_view source, const std::string& what) {
  if (node.IsScalar()) return node.Scalar();
  if (node.IsNull()) return null_text(node, source);
  throw FormatError{fmt::format("{}: invalid type: {}, expected a string{}", what,
                                node.IsMap() ? "map" : "sequence", where(node))};
}

// The members of a mapping by key; a listed key given twice is an error.
std::vector<std::pair<std::string, YAML::Node>> members(const YAML::Node& map, const std::set<std::string>& listed,
                                                        const std::string& what) {
  std::vector<std::pair<std::string, YAML::Node>> out;
  std::set<std::string> seen;
  for (auto it = map.begin(); it != map.end(); ++it) {
    if (!it->first.IsScalar()) continue;  // keys not listed are ignored
    const std::string key = it->first.Scalar();
    if (!listed.contains(key)) continue;
    if (!seen.insert(key).second) {
      throw FormatError{fmt::format("{}: duplicate field `{}`{}", what, key, where(it->first))};
    }
    out.emplace_back(key, it->second);
  }
  return out;
}

TeamTerm read_entry(const YAML::Node& node, std::string_view source, std::size_t index) {
  const std::string what = fmt::format("terms[{}]", index);
  if (!node.IsMap()) {
    throw FormatError{fmt::format("{}: invalid type: {}, expected an entry with ja and vi{}", what,
                                  node.IsSequence() ? "sequence" : (node.IsNull() ? "empty entry" : "text"),
                                  where(node))};
  }
  TeamTerm term;
  bool has_ja = false, has_vi = false;
  for (const auto& [key, value] : members(node, {"ja", "vi", "note", "kind"}, what)) {
    if (key == "ja") {
      term.ja = text_of(value, source, what + ".ja");
      has_ja = true;
    } else if (key == "vi") {
      term.vi = text_of(value, source, what + ".vi");
      has_vi = true;
    } else if (key == "note") {
      term.note = text_of(value, source, what + ".note");
    } else {
      std::string kind = value.IsScalar() ? value.Scalar() : std::string();
      if (value.IsScalar() && kind == "term") {
        term.kind = history::TermKind::Term;
      } else if (value.IsScalar() && kind == "person") {
        term.kind = history::TermKind::Person;
      } else {
        throw FormatError{fmt::format("{}.kind: unknown variant `{}`, expected `term` or `person`{}", what, kind,
                                      where(value))};
      }
    }
  }
  if (!has_ja) throw FormatError{fmt::format("{}: missing field `ja`{}", what, where(node))};
  if (!has_vi) throw FormatError{fmt::format("{}: missing field `vi`{}", what, where(node))};
  return term;
}

}  // namespace

std::expected<File, std::string> parse(std::string_view text) {
  try {
    const std::vector<YAML::Node> docs = YAML::LoadAll(std::string(text));
    if (docs.size() > 1) return std::unexpected(std::string("the file holds more than one YAML document"));
    File file;
    if (docs.empty() || docs[0].IsNull()) return file;
    const YAML::Node& root = docs[0];
    if (!root.IsMap()) {
      return std::unexpected(fmt::format("invalid type: {}, expected a mapping with project and terms{}",
                                         root.IsSequence() ? "sequence" : "text", where(root)));
    }
    for (const auto& [key, value] : members(root, {"project", "terms"}, "top level")) {
      if (key == "project") {
        file.project = text_of(value, text, "project");
      } else {
        if (!value.IsSequence()) {
          throw FormatError{fmt::format("terms: invalid type: {}, expected a sequence{}",
                                        value.IsMap() ? "map" : (value.IsNull() ? "empty value" : "text"),
                                        where(value))};
        }
        std::size_t index = 0;
        for (const auto& entry : value) file.terms.push_back(read_entry(entry, text, index++));
      }
    }
    file.project = std::string(text::trim(file.project));
    std::vector<TeamTerm> kept;
    for (auto& t : file.terms) {
      t.ja = std::string(text::trim(t.ja));
      t.vi = std::string(text::trim(t.vi));
      t.note = std::string(text::trim(t.note));
      if (t.ja.empty() || t.vi.empty()) continue;
      kept.push_back(std::move(t));
    }
    file.terms = std::move(kept);
    return file;
  } catch (const FormatError& e) {
    return std::unexpected(e.message);
  } catch (const YAML::Exception& e) {
    return std::unexpected(std::string(e.what()));
  } catch (const std::exception& e) {
    return std::unexpected(std::string(e.what()));
  }
}

// ------------------------------------------------------------------ cache

namespace {

// Path components without empty and "." parts, so "a//b/" equals "a/b".
std::vector<std::string> components(const std::filesystem::path& p) {
  std::vector<std::string> out;
  bool first = true;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || (s == "." && !first)) {
      first = false;
      continue;
    }
    out.push_back(std::move(s));
    first = false;
  }
  return out;
}

enum class ReadFailure { NotFound, Other };

std::expected<std::string, std::pair<ReadFailure, std::string>> read_text(const std::string& path) {
  auto os_error = [](int err) {
    return std::pair{err == ENOENT ? ReadFailure::NotFound : ReadFailure::Other,
                     fmt::format("{} (os error {})", std::strerror(err), err)};
  };
  // O_NONBLOCK so a FIFO named by the setting cannot block the open; only
  // regular files are read (a device could stream without end).
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(os_error(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (S_ISDIR(st.st_mode)) return std::unexpected(os_error(EISDIR));
    return std::unexpected(std::pair{ReadFailure::Other, std::string("not a regular file")});
  }
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return std::unexpected(os_error(err));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!text::is_valid_utf8(data)) {
    return std::unexpected(std::pair{ReadFailure::Other, std::string("stream did not contain valid UTF-8")});
  }
  return data;
}

}  // namespace

TeamGlossary TeamGlossaryCache::get(std::string_view path_text) {
  const std::string trimmed(text::trim(path_text));
  if (trimmed.empty()) return TeamGlossary{};

  std::optional<struct timespec> mtime;
  struct stat st {};
  if (::stat(trimmed.c_str(), &st) == 0) mtime = st.st_mtim;

  std::lock_guard lock(mutex_);
  const std::filesystem::path path(trimmed);
  if (remembered_ && mtime && remembered_->mtime && components(remembered_->path) == components(path) &&
      remembered_->mtime->tv_sec == mtime->tv_sec && remembered_->mtime->tv_nsec == mtime->tv_nsec) {
    return remembered_->answer;
  }

  TeamGlossary answer;
  answer.path = trimmed;
  auto content = read_text(trimmed);
  if (!content) {
    if (content.error().first == ReadFailure::NotFound) {
      answer.error = FileError{"not_found", ""};
    } else {
      answer.error = FileError{"unreadable", content.error().second};
    }
  } else if (auto file = parse(*content); !file) {
    answer.error = FileError{"bad_format", file.error()};
  } else {
    answer.project = std::move(file->project);
    answer.terms = std::move(file->terms);
  }
  remembered_ = Remembered{path, mtime, answer};
  return answer;
}

std::string glossary_path(const settings::SettingsStore& settings) {
  const nlohmann::json value = settings.field(setting_keys::kGlossaryPath);
  return value.is_string() ? value.get<std::string>() : std::string();
}

Json glossary_team(settings::SettingsStore& settings, TeamGlossaryCache& cache) {
  return cache.get(glossary_path(settings));
}

}  // namespace sorvane::team_glossary
