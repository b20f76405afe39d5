#pragma once
// The team glossary: a read-only YAML file named by the setting
// "glossaryPath", read through a cache keyed by the file's modification time.
#include <nlohmann/json.hpp>

#include <ctime>
#include <expected>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "history/history.hpp"

namespace sorvane::settings {
class SettingsStore;
}

namespace sorvane::team_glossary {

struct TeamTerm {
  std::string ja;
  std::string vi;
  std::string note;
  history::TermKind kind = history::TermKind::Term;
  bool operator==(const TeamTerm&) const = default;
};

struct FileError {
  std::string kind;  // "not_found", "unreadable" or "bad_format"
  std::string detail;
  bool operator==(const FileError&) const = default;
};

struct TeamGlossary {
  std::string path;
  std::string project;
  std::vector<TeamTerm> terms;
  std::optional<FileError> error;
};

// {"ja", "vi", "note", "kind"}
void to_json(nlohmann::ordered_json& j, const TeamTerm& t);
// {"kind", "detail"}
void to_json(nlohmann::ordered_json& j, const FileError& e);
// {"path", "project", "terms", "error"}
void to_json(nlohmann::ordered_json& j, const TeamGlossary& g);

// The content of a glossary file: the trimmed project name and the kept entries.
struct File {
  std::string project;
  std::vector<TeamTerm> terms;
};

// Reads the file's text by the format rules; the error is the reader's message.
std::expected<File, std::string> parse(std::string_view text);

// The largest file read; a larger one is "unreadable".
inline constexpr std::size_t kMaxFileBytes = 8u * 1024 * 1024;

// One read of the file, shared read-only between callers.
struct CachedGlossary {
  TeamGlossary glossary;
  std::vector<std::string> lower_vi;  // each term's Vietnamese side, lower-cased
};

class TeamGlossaryCache {
 public:
  // The glossary of the file at `path` (trimmed); never fails: problems are in `error`.
  TeamGlossary get(std::string_view path);
  // The same answer without a copy.
  std::shared_ptr<const CachedGlossary> get_shared(std::string_view path);

 private:
  struct Remembered {
    std::filesystem::path path;
    std::optional<struct timespec> mtime;
    std::uint64_t ticket = 0;
    std::shared_ptr<const CachedGlossary> answer;
  };
  // Guards only the remembered read; files are read and parsed outside it.
  std::mutex mutex_;
  std::optional<Remembered> remembered_;
  std::uint64_t reads_started_ = 0;
};

// Command `glossary_team`: the team glossary of the setting "glossaryPath".
nlohmann::ordered_json glossary_team(settings::SettingsStore& settings, TeamGlossaryCache& cache);

// The text of the setting "glossaryPath"; empty when absent or not a string.
std::string glossary_path(const settings::SettingsStore& settings);

}  // namespace sorvane::team_glossary
