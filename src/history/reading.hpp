#pragma once
// Readings of Japanese text: ruby in hiragana over every kanji word, and the
// whole text in kana with spaces between words. The morphological analysis
// is MeCab with the IPADIC dictionary, loaded once on first use.
#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace MeCab {
class Model;
class Tagger;
class Lattice;
}  // namespace MeCab

namespace sorvane::reading {

struct RubyPart {
  std::string text;
  std::optional<std::string> ruby;
  bool operator==(const RubyPart&) const = default;
};

struct Reading {
  std::vector<RubyPart> parts;
  std::string kana;
};

// {"text", "ruby"} with ruby null when absent; {"parts", "kana"}.
void to_json(nlohmann::ordered_json& j, const RubyPart& p);
void to_json(nlohmann::ordered_json& j, const Reading& r);

// One analysed word.
struct Word {
  std::string_view surface;            // a slice of the text read (or of a caller's text)
  std::optional<std::string> reading;  // hiragana
  bool attach = false;                 // joins the previous word without a space
  bool prefix = false;                 // the next word joins this one without a space
  bool kanji = false;                  // the surface holds kanji (set by the analyser)
};

// A token of the analyser (surface and its comma-separated IPADIC details) as a word.
Word analyse(std::string_view surface, std::string_view feature);

// Katakana letters U+30A1..U+30F6 become the hiragana 0x60 code points lower.
std::string to_hiragana(std::string_view text);
// True when both characters are equal after `to_hiragana`.
bool same_kana(char32_t a, char32_t b);

// Parts of a list of words (kanji words split into head, ruby middle and tail).
std::vector<RubyPart> ruby_parts(const std::vector<Word>& words);
// The kana line of a list of words.
std::string kana_of(const std::vector<Word>& words);

// The analyser over the first dictionary folder of `dirs` that holds one.
class Segmenter {
 public:
  explicit Segmenter(std::vector<std::filesystem::path> dirs);
  virtual ~Segmenter();
  Segmenter(const Segmenter&) = delete;
  Segmenter& operator=(const Segmenter&) = delete;

  // Loads the dictionary on the first call (a failure is logged once).
  bool available();
  // Appends the words of a run without white space to `out`; false (and
  // nothing appended) when unavailable or the analysis failed.
  virtual bool words(std::string_view run, std::vector<Word>& out);

 private:
  void load();

  std::vector<std::filesystem::path> dirs_;
  std::once_flag once_;
  MeCab::Model* model_ = nullptr;
  MeCab::Tagger* tagger_ = nullptr;
  // Lattices are kept for reuse: making one maps and unmaps a large arena.
  std::mutex pool_mutex_;
  std::vector<MeCab::Lattice*> pool_;
};

// The dictionary folders looked at, in order.
std::vector<std::filesystem::path> dictionary_dirs();
// The process-wide analyser.
Segmenter& segmenter();

// The analyser groups a stretch of characters of one kind (letters, digits,
// katakana, symbols...) into candidate words from each of its characters to
// the stretch's end, which costs the square of the stretch's length. A run
// without white space is therefore analysed in pieces: a piece ends inside a
// stretch of one kind longer than kLongestStretch bytes, and one longer than
// kLongestPiece bytes ends after its last sentence end (else its last symbol,
// else there). Normal text holds no such stretch and is cut, if at all, only
// between sentences, so its readings stay those of the whole run.
inline constexpr std::size_t kLongestStretch = 768;
inline constexpr std::size_t kLongestPiece = 4096;
// The pieces of a run, in order; together they are the run.
std::vector<std::string_view> analyser_pieces(std::string_view run);

// The reading of a text; never fails (without the dictionary: the plain text).
Reading read(std::string_view text);
Reading read(Segmenter& segmenter, std::string_view text);

// Command `japanese_reading` (the caller counts the use).
nlohmann::ordered_json japanese_reading(std::string_view text);

}  // namespace sorvane::reading
