#include "reading.hpp"

#include <mecab.h>

#include <system_error>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::reading {
namespace {

bool is_space(char32_t c) {
  return c == ' ' || (c >= 0x09 && c <= 0x0D) || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_kanji(char32_t c) {
  return (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0x3400 && c <= 0x4DBF) || (c >= 0xF900 && c <= 0xFAFF) ||
         c == 0x3005 || c == 0x3006 || c == 0x30F6;
}

bool has_kanji(std::string_view s) {
  for (char32_t c : text::code_points(s)) {
    if (is_kanji(c)) return true;
  }
  return false;
}

bool is_blank(std::string_view s) { return text::trim(s).empty(); }

std::string encode(const std::u32string& cps, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) text::append_utf8(out, cps[i]);
  return out;
}

std::u32string decode(std::string_view s) {
  auto v = text::code_points(s);
  return std::u32string(v.begin(), v.end());
}

// Appends a part: empty texts are dropped, plain parts merge with a plain part before them.
void push_part(std::vector<RubyPart>& parts, std::string text, std::optional<std::string> ruby) {
  if (text.empty()) return;
  if (!ruby && !parts.empty() && !parts.back().ruby) {
    parts.back().text += text;
    return;
  }
  parts.push_back(RubyPart{std::move(text), std::move(ruby)});
}

Word plain(std::string_view s) { return Word{std::string(s), std::nullopt, false, false}; }

}  // namespace

void to_json(nlohmann::json& j, const RubyPart& p) {
  j = nlohmann::json{{"text", p.text}, {"ruby", p.ruby ? nlohmann::json(*p.ruby) : nlohmann::json(nullptr)}};
}

void to_json(nlohmann::json& j, const Reading& r) { j = nlohmann::json{{"parts", r.parts}, {"kana", r.kana}}; }

std::string to_hiragana(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : text::code_points(s)) text::append_utf8(out, (c >= 0x30A1 && c <= 0x30F6) ? c - 0x60 : c);
  return out;
}

bool same_kana(char32_t a, char32_t b) {
  auto h = [](char32_t c) { return (c >= 0x30A1 && c <= 0x30F6) ? c - 0x60 : c; };
  return h(a) == h(b);
}

Word analyse(std::string_view surface, std::string_view feature) {
  Word w = plain(surface);
  if (feature.empty()) return w;
  // Detail fields; "*" counts as absent (kept here as an empty view).
  std::vector<std::string_view> details;
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = feature.find(',', start);
    std::string_view field = feature.substr(start, comma == std::string_view::npos ? feature.npos : comma - start);
    details.push_back(field == "*" ? std::string_view() : field);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (details.size() >= 8 && !details[7].empty()) w.reading = to_hiragana(details[7]);
  const std::string_view pos = details[0];
  const std::string_view sub = details.size() > 1 ? details[1] : std::string_view();
  w.attach = pos == "助詞" || pos == "助動詞" || pos == "記号" || sub == "非自立" || sub == "接尾";
  w.prefix = pos == "接頭詞";
  return w;
}

std::vector<RubyPart> ruby_parts(const std::vector<Word>& words) {
  std::vector<RubyPart> parts;
  for (const auto& w : words) {
    if (!w.reading || !has_kanji(w.surface)) {
      push_part(parts, w.surface, std::nullopt);
      continue;
    }
    const std::u32string s = decode(w.surface);
    const std::u32string r = decode(*w.reading);
    std::size_t head = 0;  // characters matched at the start of both
    while (head < s.size() && head < r.size() && !is_kanji(s[head]) && same_kana(s[head], r[head])) ++head;
    std::size_t tail = 0;  // characters matched at the end of both, not entering the head
    while (tail < s.size() - head && tail < r.size() - head && !is_kanji(s[s.size() - 1 - tail]) &&
           same_kana(s[s.size() - 1 - tail], r[r.size() - 1 - tail])) {
      ++tail;
    }
    const std::size_t s_mid = s.size() - head - tail;
    const std::size_t r_mid = r.size() - head - tail;
    if (s_mid == 0 || r_mid == 0) {
      push_part(parts, w.surface, *w.reading);
      continue;
    }
    push_part(parts, encode(s, 0, head), std::nullopt);
    push_part(parts, encode(s, head, head + s_mid), encode(r, head, head + r_mid));
    push_part(parts, encode(s, s.size() - tail, s.size()), std::nullopt);
  }
  return parts;
}

std::string kana_of(const std::vector<Word>& words) {
  std::string kana;
  bool no_space = true;
  for (const auto& w : words) {
    const bool blank = is_blank(w.surface);
    bool ends_with_space = false;
    if (!kana.empty()) {
      std::size_t start = kana.size() - 1;
      while (start > 0 && (static_cast<unsigned char>(kana[start]) & 0xC0) == 0x80) --start;
      auto last = text::code_points(std::string_view(kana).substr(start));
      ends_with_space = !last.empty() && is_space(last.back());
    }
    if (!no_space && !blank && !ends_with_space && !w.attach) kana += ' ';
    if (w.reading && has_kanji(w.surface)) {
      kana += *w.reading;
    } else {
      kana += w.surface;
    }
    no_space = blank || w.prefix;
  }
  return kana;
}

// ------------------------------------------------------------------ segmenter

Segmenter::Segmenter(std::vector<std::filesystem::path> dirs) : dirs_(std::move(dirs)) {}

Segmenter::~Segmenter() {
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

std::optional<std::vector<Word>> Segmenter::words(std::string_view run) {
  if (!available()) return std::nullopt;
  std::unique_ptr<MeCab::Lattice> lattice(model_->createLattice());
  if (!lattice) return std::nullopt;
  lattice->set_sentence(run.data(), run.size());
  if (!tagger_->parse(lattice.get())) return std::nullopt;
  std::vector<Word> out;
  std::size_t pos = 0;
  for (const MeCab::Node* n = lattice->bos_node(); n; n = n->next) {
    if (n->stat == MECAB_BOS_NODE || n->stat == MECAB_EOS_NODE) continue;
    // rlength also covers characters the analyser skipped before the token;
    // keeping them in the surface keeps the words covering the run exactly.
    const std::size_t len = n->rlength;
    if (pos + len > run.size()) return std::nullopt;
    out.push_back(analyse(run.substr(pos, len), n->feature ? std::string_view(n->feature) : std::string_view()));
    pos += len;
  }
  if (pos != run.size()) return std::nullopt;
  return out;
}

std::vector<std::filesystem::path> dictionary_dirs() {
  return {"/var/lib/mecab/dic/ipadic-utf8", "/usr/lib/x86_64-linux-gnu/mecab/dic/ipadic-utf8",
          "/usr/lib/mecab/dic/ipadic-utf8", "/usr/share/mecab/dic/ipadic-utf8"};
}

Segmenter& segmenter() {
  static Segmenter instance(dictionary_dirs());
  return instance;
}

// ---------------------------------------------------------------------- read

Reading read(Segmenter& seg, std::string_view input) {
  Reading out;
  if (input.empty()) return out;
  const std::string text = text::sanitize_utf8(input);

  // Runs of white space and of other characters, in order.
  std::vector<Word> words;
  std::size_t i = 0;
  const auto cps = text::code_points(text);
  std::size_t byte = 0;
  while (i < cps.size()) {
    const bool space = is_space(cps[i]);
    const std::size_t begin = byte;
    while (i < cps.size() && is_space(cps[i]) == space) {
      const char32_t c = cps[i++];
      byte += c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4;
    }
    std::string_view run = std::string_view(text).substr(begin, byte - begin);
    if (space) {
      words.push_back(plain(run));
      continue;
    }
    if (auto analysed = seg.words(run)) {
      for (auto& w : *analysed) words.push_back(std::move(w));
    } else {
      words.push_back(plain(run));
    }
  }
  out.parts = ruby_parts(words);
  out.kana = kana_of(words);
  return out;
}

Reading read(std::string_view text) { return read(segmenter(), text); }

nlohmann::json japanese_reading(std::string_view text) { return read(text); }

}  // namespace sorvane::reading
