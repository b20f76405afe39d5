#include "framework/bundle.hpp"

#include <brotli/decode.h>

#include <array>
#include <cstring>

namespace sorvane::framework::bundle {
namespace {

std::optional<std::string> decompress(const File& file) {
  std::string out;
  out.resize(std::max<std::size_t>(file.size, 64));
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  size_t avail_in = file.size;
  const uint8_t* next_in = file.data;
  size_t total = 0;
  BrotliDecoderResult result;
  do {
    if (total == out.size()) out.resize(out.size() * 2);
    size_t avail_out = out.size() - total;
    auto* next_out = reinterpret_cast<uint8_t*>(out.data() + total);
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    total = out.size() - avail_out;
  } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  out.resize(total);
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]);
      int lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

bool starts_with_bytes(std::string_view content, std::string_view magic) {
  return content.size() >= magic.size() && content.substr(0, magic.size()) == magic;
}

// Signatures of the binary formats a page bundle can hold.
std::optional<std::string> sniff(std::string_view c) {
  using namespace std::string_view_literals;
  if (starts_with_bytes(c, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (starts_with_bytes(c, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (starts_with_bytes(c, "GIF87a"sv) || starts_with_bytes(c, "GIF89a"sv)) return "image/gif";
  if (c.size() >= 12 && c.substr(0, 4) == "RIFF"sv && c.substr(8, 4) == "WEBP"sv) return "image/webp";
  if (starts_with_bytes(c, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
  if (starts_with_bytes(c, "%PDF-"sv)) return "application/pdf";
  if (starts_with_bytes(c, "wOFF"sv)) return "font/woff";
  if (starts_with_bytes(c, "wOF2"sv)) return "font/woff2";
  if (starts_with_bytes(c, "\x00asm"sv)) return "application/wasm";
  if (starts_with_bytes(c, "PK\x03\x04"sv)) return "application/zip";
  if (starts_with_bytes(c, "\x1f\x8b"sv)) return "application/gzip";
  if (c.size() >= 8 && c.substr(4, 4) == "ftyp"sv) return "video/mp4";
  return std::nullopt;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::optional<std::string> lookup(std::string_view path) {
  for (const File& f : files()) {
    if (f.path == path) return decompress(f);
  }
  return std::nullopt;
}

std::string mime_for(std::string_view path, std::string_view content) {
  if (ends_with(path, ".svg")) return "image/svg+xml";
  if (auto sniffed = sniff(content); sniffed && *sniffed != "text/plain") return *sniffed;
  std::string_view ext;
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) ext = path.substr(dot + 1);
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> table{{
      {"css", "text/css"}, {"less", "text/css"}, {"sass", "text/css"}, {"styl", "text/css"},
      {"csv", "text/csv"}, {"html", "text/html"}, {"ico", "image/vnd.microsoft.icon"},
      {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"json", "application/json"},
      {"jsonld", "application/ld+json"}, {"mp4", "video/mp4"}, {"rtf", "application/rtf"},
      {"svg", "image/svg+xml"}, {"txt", "text/plain"}, {"bin", "application/octet-stream"},
  }};
  for (auto& [e, m] : table) {
    if (e == ext) return std::string(m);
  }
  return "text/html";
}

Served serve(std::string_view request_path) {
  std::string path = percent_decode(request_path);
  while (!path.empty() && path.back() == '/') path.pop_back();
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
  for (const auto& candidate : candidates) {
    if (auto body = lookup("/" + candidate)) {
      Served s{"/" + candidate, std::move(*body), {}};
      s.mime = mime_for(candidate, s.body);
      return s;
    }
  }
  return Served{"/index.html", {}, "text/html"};
}

}  // namespace sorvane::framework::bundle
