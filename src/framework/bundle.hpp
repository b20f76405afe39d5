#pragma once
// The page bundle compiled into the executable: every file Brotli-compressed,
// looked up by its path inside the bundle ("/index.html", "/assets/...").
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace sorvane::framework::bundle {

struct File {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The generated table (bundle_data.cpp).
std::span<const File> files();

// The decompressed content of the file at `path`, or nothing when the path is
// unknown or its content does not decompress.
std::optional<std::string> lookup(std::string_view path);

// MIME type of an answer: ".svg" is always SVG; otherwise the leading bytes
// decide when they name a known binary format, then the extension.
std::string mime_for(std::string_view path, std::string_view content);

struct Served {
  std::string path;  // the bundle path that answered
  std::string body;
  std::string mime;
};

// Answer a page request: the path is taken without a trailing "/", percent
// decoded; "" means index.html; then path, path + ".html", path + "/index.html"
// and last "index.html" are tried.
Served serve(std::string_view request_path);

}  // namespace sorvane::framework::bundle
