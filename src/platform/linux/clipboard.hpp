#pragma once
// Our own client of the X11 selections (CLIPBOARD and PRIMARY), on a
// connection of its own with a hidden window and a serving thread. It reads
// other clients' selections within a time limit, and owns a selection with any
// set of targets, answering TARGETS and every stored target (INCR when large)
// until another client takes the selection.
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sorvane::platform::linux::clipboard {

enum class Selection { Clipboard, Primary };

// One offered target: its name, the type of its data and the data itself.
struct Target {
  std::string name;
  std::string type;
  std::string data;
  bool operator==(const Target&) const = default;
};
using Contents = std::vector<Target>;

// The target that tells clipboard-history tools to skip an entry.
inline constexpr const char* kExcludeHint = "x-kde-passwordManagerHint";
// Every offered target is kept up to this many bytes in all.
inline constexpr std::size_t kSnapshotLimit = 64u * 1024 * 1024;

// The text targets that `set_text` offers, and the type of each.
Contents text_targets(const std::string& text);

class Clipboard {
 public:
  // Opens the connection, makes the hidden window and starts the serving
  // thread; an error text when the display cannot be opened.
  static std::expected<std::unique_ptr<Clipboard>, std::string> start();
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // The selection's text (UTF-8; STRING is read as Latin-1). None when nobody
  // owns the selection or it has no text; an error when the owner did not
  // answer within `limit` or the transfer was malformed or too large.
  std::expected<std::optional<std::string>, std::string> read_text(
      Selection selection, std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

  // Every target the owner offers with its data, within `limit` in all. Targets
  // past `kSnapshotLimit` bytes are dropped (the text and image ones are kept
  // when they fit), and `truncated` is set.
  struct All {
    Contents contents;
    bool truncated = false;
  };
  std::expected<All, std::string> read_all(Selection selection,
                                           std::chrono::milliseconds limit = std::chrono::milliseconds(1500));

  // Owns the selection with these contents (the exclude hint added when asked)
  // and returns the ownership's generation.
  std::expected<std::uint64_t, std::string> set(Selection selection, Contents contents, bool exclude_from_history);
  std::expected<std::uint64_t, std::string> set_text(Selection selection, const std::string& text,
                                                     bool exclude_from_history);
  // Leaves the selection without an owner.
  std::expected<void, std::string> clear(Selection selection);

  // Waits until a client has fetched data (not only TARGETS) of ownership
  // `generation`, and at least `least` has passed; at most `most`. False when
  // the selection was taken by another client or the time ran out.
  bool wait_fetched(std::uint64_t generation, std::chrono::milliseconds least, std::chrono::milliseconds most);
  // Whether ownership `generation` still holds the selection.
  bool owns(std::uint64_t generation);

  struct Impl;

 private:
  explicit Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::platform::linux::clipboard
