#include "history/reading.hpp"

#include <mecab.h>

#include <algorithm>
#include <system_error>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::reading {
namespace {

using text::is_space;

// The character at byte `i` of text already known to be valid UTF-8 (the
// input is repaired first; tokens and readings are slices of it or of the
// dictionary), without the checks of text::next_char: this runs for every
// character of every token.
inline char32_t next_char(std::string_view s, std::size_t& i) {
  const auto b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(s[k])); };
  const char32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0 && i + 1 < s.size()) {
    i += 2;
    return ((c & 0x1F) << 6) | (b(i - 1) & 0x3F);
  }
  if (c < 0xF0 && i + 2 < s.size()) {
    i += 3;
    return ((c & 0x0F) << 12) | ((b(i - 2) & 0x3F) << 6) | (b(i - 1) & 0x3F);
  }
  if (i + 3 < s.size()) {
    i += 4;
    return ((c & 0x07) << 18) | ((b(i - 3) & 0x3F) << 12) | ((b(i - 2) & 0x3F) << 6) | (b(i - 1) & 0x3F);
  }
  return text::next_char(s, i);  // a cut sequence: the checked reader's answer
}

bool is_kanji(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         c == 0x3005 || c == 0x3006 || c == 0x30F6;
}

bool has_kanji(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // Every kanji is a three-byte sequence: skip the rest without decoding.
    const auto lead = static_cast<unsigned char>(s[i]);
    if (lead < 0xE0 || lead >= 0xF0) {
      i += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : 4;
      continue;
    }
    if (is_kanji(next_char(s, i))) return true;
  }
  return false;
}

bool is_blank(std::string_view s) {
  for (std::size_t i = 0; i < s.size();)
    if (!is_space(next_char(s, i))) return false;
  return true;
}

// Appends a part: empty texts are dropped, plain parts merge with a plain part before them.
void push_part(std::vector<RubyPart>& parts, std::string_view text, std::optional<std::string> ruby) {
  if (text.empty()) return;
  if (!ruby && !parts.empty() && !parts.back().ruby) {
    parts.back().text.append(text);
    return;
  }
  parts.push_back(RubyPart{std::string(text), std::move(ruby)});
}

Word plain(std::string_view s) { return Word{s, std::nullopt, false, false, false}; }

}  // namespace

void to_json(nlohmann::ordered_json& j, const RubyPart& p) {
  using Json = nlohmann::ordered_json;
  j = Json{{"text", p.text}, {"ruby", p.ruby ? Json(*p.ruby) : Json(nullptr)}};
}

void to_json(nlohmann::ordered_json& j, const Reading& r) {
  j = nlohmann::ordered_json{{"parts", r.parts}, {"kana", r.kana}};
}

std::string to_hiragana(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  for (std::size_t i = 0; i < s.size();) {
    // Katakana are E3 82 A1 to E3 83 B6; the hiragana 0x60 below them differ
    // only in the last two bytes, so the common case needs no decoding.
    if (byte(i) == 0xE3 && i + 2 < s.size() && (byte(i + 1) & 0xC0) == 0x80 && (byte(i + 2) & 0xC0) == 0x80) {
      const unsigned char b1 = byte(i + 1), b2 = byte(i + 2);
      unsigned char o1 = 0, o2 = 0;
      if (b1 == 0x82 && b2 >= 0xA1) {
        o1 = 0x81, o2 = static_cast<unsigned char>(b2 - 0x20);
      } else if (b1 == 0x83 && b2 <= 0x9F) {
        o1 = 0x81, o2 = static_cast<unsigned char>(b2 + 0x20);
      } else if (b1 == 0x83 && b2 <= 0xB6) {
        o1 = 0x82, o2 = static_cast<unsigned char>(b2 - 0x20);
      }
      if (o1 == 0) {
        out.append(s.substr(i, 3));  // another character of the block (the long vowel mark, ...)
      } else {
        const char converted[3] = {static_cast<char>(0xE3), static_cast<char>(o1), static_cast<char>(o2)};
        out.append(converted, 3);
      }
      i += 3;
      continue;
    }
    if (byte(i) < 0x80) {
      out += s[i++];
      continue;
    }
    const std::size_t start = i;
    const char32_t c = text::next_char(s, i);  // may meet invalid bytes
    if (c >= 0x30A1 && c <= 0x30F6) {
      text::append_utf8(out, c - 0x60);
    } else if (c == 0xFFFD && !(i - start == 3 && s.substr(start, 3) == "\uFFFD")) {
      text::append_utf8(out, c);  // an invalid byte
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  return out;
}

bool same_kana(char32_t a, char32_t b) {
  auto h = [](char32_t c) { return (c >= 0x30A1 && c <= 0x30F6) ? c - 0x60 : c; };
  return h(a) == h(b);
}

namespace {

// A token as a word; its reading is converted only when the surface holds
// kanji, since only those words show a reading.
Word analyse_token(std::string_view surface, const char* feature, bool kanji) {
  Word w = plain(surface);
  w.kanji = kanji;
  if (!feature || !*feature) return w;
  // Detail fields 0, 1 and 7 (part of speech, sub-category, reading); "*"
  // counts as absent. The walk stops at the last field needed, without
  // measuring the whole detail text.
  std::string_view pos, sub, reading;
  const int last = kanji ? 7 : 1;
  const char* start = feature;
  for (int index = 0;; ++index) {
    const char* end = start;
    while (*end && *end != ',') ++end;
    std::string_view field(start, static_cast<std::size_t>(end - start));
    if (field == "*") field = {};
    if (index == 0) pos = field;
    if (index == 1) sub = field;
    if (index == 7) reading = field;
    if (!*end || index == last) break;
    start = end + 1;
  }
  if (kanji && !reading.empty()) w.reading = to_hiragana(reading);
  w.attach = pos == "助詞" || pos == "助動詞" || pos == "記号" || sub == "非自立" || sub == "接尾";
  w.prefix = pos == "接頭詞";
  return w;
}

}  // namespace

Word analyse(std::string_view surface, std::string_view feature) {
  const std::string detail(feature);
  Word w = analyse_token(surface, detail.c_str(), true);
  w.kanji = has_kanji(surface);
  return w;
}

namespace {

// The character that ends just before byte `end` of valid UTF-8, and its first byte in `end`.
char32_t prev_char(std::string_view s, std::size_t& end) {
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t i = start;
  const char32_t c = next_char(s, i);
  end = start;
  return c;
}

void add_parts(std::vector<RubyPart>& parts, const Word& w, bool kanji) {
  if (!w.reading || !kanji) {
    push_part(parts, w.surface, std::nullopt);
    return;
  }
  // Kana that the surface and its reading share at the start and at the end
  // stay outside the ruby; the walk is over byte offsets of both texts.
  const std::string_view s = w.surface, r = *w.reading;
  std::size_t hs = 0, hr = 0;  // end of the shared head in each
  while (hs < s.size() && hr < r.size()) {
    std::size_t ns = hs, nr = hr;
    const char32_t cs = next_char(s, ns), cr = next_char(r, nr);
    if (is_kanji(cs) || !same_kana(cs, cr)) break;
    hs = ns;
    hr = nr;
  }
  std::size_t ts = s.size(), tr = r.size();  // start of the shared tail, never entering the head
  while (ts > hs && tr > hr) {
    std::size_t ps = ts, pr = tr;
    const char32_t cs = prev_char(s, ps), cr = prev_char(r, pr);
    if (ps < hs || pr < hr || is_kanji(cs) || !same_kana(cs, cr)) break;
    ts = ps;
    tr = pr;
  }
  if (ts == hs || tr == hr) {
    push_part(parts, w.surface, *w.reading);
    return;
  }
  push_part(parts, s.substr(0, hs), std::nullopt);
  push_part(parts, s.substr(hs, ts - hs), std::string(r.substr(hr, tr - hr)));
  push_part(parts, s.substr(ts), std::nullopt);
}

// The kana line: `no_space` forbids a space before the next word.
void add_kana(std::string& kana, bool& no_space, const Word& w, bool kanji) {
  // Only a blank word (a run of white space) puts white space in the line,
  // and it sets `no_space` itself: the line never ends in white space here.
  const bool blank = is_blank(w.surface);
  if (!no_space && !blank && !w.attach) kana += ' ';
  kana += (w.reading && kanji) ? *w.reading : w.surface;
  no_space = blank || w.prefix;
}

}  // namespace

std::vector<RubyPart> ruby_parts(const std::vector<Word>& words) {
  std::vector<RubyPart> parts;
  for (const auto& w : words) add_parts(parts, w, w.reading && has_kanji(w.surface));
  return parts;
}

std::string kana_of(const std::vector<Word>& words) {
  std::string kana;
  bool no_space = true;
  for (const auto& w : words) add_kana(kana, no_space, w, w.reading && has_kanji(w.surface));
  return kana;
}

// ------------------------------------------------------------------ segmenter

Segmenter::Segmenter(std::vector<std::filesystem::path> dirs) : dirs_(std::move(dirs)) {}

Segmenter::~Segmenter() {
  for (auto* l : pool_) delete l;
  delete tagger_;
  delete model_;
}

void Segmenter::load() {
  std::string error;
  std::filesystem::path found;
  for (const auto& d : dirs_) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(d / "sys.dic", ec)) {
      found = d;
      break;
    }
  }
  if (found.empty()) {
    error = "no dictionary found in";
    for (const auto& d : dirs_) error += " " + d.string();
  } else {
    // An empty resource file: everything the analyser needs is on this line.
    const std::string args = "-r /dev/null -d " + found.string();
    model_ = MeCab::createModel(args.c_str());
    if (model_) tagger_ = model_->createTagger();
    if (!model_ || !tagger_) {
      const char* e = MeCab::getLastError();
      error = e && *e ? e : "the analyser could not be created";
      delete tagger_;
      delete model_;
      tagger_ = nullptr;
      model_ = nullptr;
    }
  }
  if (!error.empty()) {
    framework::logging::logger("sorvane_lib::reading")->warn("could not load the Japanese dictionary: {}", error);
  }
}

bool Segmenter::available() {
  std::call_once(once_, [this] { load(); });
  return tagger_ != nullptr;
}

bool Segmenter::words(std::string_view run, std::vector<Word>& out) {
  if (!available()) return false;
  MeCab::Lattice* raw = nullptr;
  {
    std::lock_guard lock(pool_mutex_);
    if (!pool_.empty()) {
      raw = pool_.back();
      pool_.pop_back();
    }
  }
  if (!raw) raw = model_->createLattice();
  if (!raw) return false;
  auto give_back = [this](MeCab::Lattice* l) {
    l->clear();
    std::lock_guard lock(pool_mutex_);
    if (pool_.size() < 8) {
      pool_.push_back(l);
    } else {
      delete l;
    }
  };
  std::unique_ptr<MeCab::Lattice, decltype(give_back)> lattice(raw, give_back);
  lattice->set_sentence(run.data(), run.size());
  if (!tagger_->parse(lattice.get())) return false;
  const std::size_t first = out.size();
  std::size_t pos = 0;
  for (const MeCab::Node* n = lattice->bos_node(); n; n = n->next) {
    if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
    // rlength also covers characters the analyser skipped before the token;
    // keeping them in the surface keeps the words covering the run exactly.
    const std::size_t len = n->rlength;
    if (pos + len > run.size()) {
      out.resize(first);
      return false;
    }
    const std::string_view surface = run.substr(pos, len);
    out.push_back(analyse_token(surface, n->feature, has_kanji(surface)));
    pos += len;
  }
  if (pos != run.size()) {
    out.resize(first);
    return false;
  }
  return true;
}

std::vector<std::filesystem::path> dictionary_dirs() {
  return {"/var/lib/mecab/dic/ipadic-utf8", "/usr/lib/x86_64-linux-gnu/mecab/dic/ipadic-utf8",
          "/usr/lib/mecab/dic/ipadic-utf8", "/usr/share/mecab/dic/ipadic-utf8"};
}

Segmenter& segmenter() {
  static Segmenter instance(dictionary_dirs());
  return instance;
}

// ---------------------------------------------------------------- pieces

namespace {

// The kinds of character the analyser groups unknown words by, roughly.
enum class Kind { Letter, Digit, Hiragana, Katakana, HalfKana, Kanji, Symbol, Other };

Kind kind_of(char32_t c) {
  if (c < 0x80) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Kind::Letter;
    if (c >= '0' && c <= '9') return Kind::Digit;
    return Kind::Symbol;
  }
  if (c >= 0x3041 && c <= 0x309F) return Kind::Hiragana;
  if ((c >= 0x30A1 && c <= 0x30FF) || (c >= 0x31F0 && c <= 0x31FF)) return Kind::Katakana;
  if (c >= 0xFF66 && c <= 0xFF9F) return Kind::HalfKana;
  if (c >= 0xFF10 && c <= 0xFF19) return Kind::Digit;
  if ((c >= 0xFF21 && c <= 0xFF3A) || (c >= 0xFF41 && c <= 0xFF5A) || (c >= 0xC0 && c <= 0x24F)) return Kind::Letter;
  if (is_kanji(c)) return Kind::Kanji;
  if ((c >= 0xA0 && c <= 0xBF) || (c >= 0x2000 && c <= 0x2BFF) || (c >= 0x3000 && c <= 0x303F) ||
      (c >= 0xFF00 && c <= 0xFFEF)) {
    return Kind::Symbol;
  }
  return Kind::Other;
}

bool ends_sentence(char32_t c) { return c == 0x3002 || c == 0xFF01 || c == 0xFF1F || c == 0xFF0E || c == '!' || c == '?'; }

}  // namespace

std::vector<std::string_view> analyser_pieces(std::string_view run) {
  std::vector<std::string_view> pieces;
  constexpr std::size_t npos = std::string_view::npos;
  std::size_t start = 0;             // of the current piece
  std::size_t stretch = 0;           // where the characters of the last one's kind began
  std::size_t after_sentence = npos;  // just after the last sentence end of the piece
  std::size_t after_symbol = npos;    // just after its last symbol
  Kind last = Kind::Other;
  for (std::size_t i = 0; i < run.size();) {
    const std::size_t at = i;
    const char32_t c = next_char(run, i);
    const Kind kind = kind_of(c);
    if (at == start || kind != last) stretch = at;
    last = kind;
    std::size_t cut = npos;
    if (i - stretch > kLongestStretch) {
      cut = at;  // inside a long stretch of one kind
    } else if (i - start > kLongestPiece) {
      cut = after_sentence != npos ? after_sentence : after_symbol != npos ? after_symbol : at;
    }
    if (cut != npos && cut > start) {
      pieces.push_back(run.substr(start, cut - start));
      start = cut;
      stretch = std::max(stretch, cut);
      after_sentence = after_symbol = npos;
    }
    if (ends_sentence(c)) after_sentence = i;
    if (kind == Kind::Symbol) after_symbol = i;
  }
  if (start < run.size()) pieces.push_back(run.substr(start));
  return pieces;
}

// ---------------------------------------------------------------------- read

Reading read(Segmenter& seg, std::string_view input) {
  Reading out;
  if (input.empty()) return out;
  std::string repaired;
  if (!text::is_valid_utf8(input)) repaired = text::sanitize_utf8(input);
  const std::string_view text = repaired.empty() ? input : std::string_view(repaired);

  // Runs of white space and of other characters, in order.
  std::vector<Word> words;
  words.reserve(text.size() / 4 + 2);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t begin = i;
    std::size_t end = i;
    const bool space = is_space(next_char(text, end));
    while (end < text.size()) {
      std::size_t after = end;
      if (is_space(next_char(text, after)) != space) break;
      end = after;
    }
    i = end;
    const std::string_view run = text.substr(begin, end - begin);
    if (space || run.size() <= kLongestStretch) {
      if (space || !seg.words(run, words)) words.push_back(plain(run));
      continue;
    }
    for (const std::string_view piece : analyser_pieces(run)) {
      if (!seg.words(piece, words)) words.push_back(plain(piece));
    }
  }
  out.kana.reserve(text.size() + text.size() / 2);
  out.parts.reserve(words.size());
  bool no_space = true;
  for (const auto& w : words) {
    const bool kanji = w.kanji && w.reading;
    add_parts(out.parts, w, kanji);
    add_kana(out.kana, no_space, w, kanji);
  }
  return out;
}

Reading read(std::string_view text) { return read(segmenter(), text); }

nlohmann::ordered_json japanese_reading(std::string_view text) { return read(text); }

}  // namespace sorvane::reading
