#pragma once
// What the backup and wipe (data.cpp) and the restore (restore.cpp) share;
// callers use history/data.hpp.
#include <filesystem>
#include <string>
#include <string_view>

#include "history/lang.hpp"

namespace sorvane::history {

// Texts of restore and backup, Vietnamese then Japanese.
struct Texts {
  std::string_view vi, ja;
  std::string get(lang::Lang l) const { return std::string(lang::pick(l, vi, ja)); }
};

// Why the history cannot be wiped or restored while a meeting is being recorded.
inline constexpr Texts kMeetingRecordedText{"cuộc họp vẫn đang diễn ra; hãy tắt phụ đề cuộc họp trước",
                                            "会議がまだ進行中です。先に会議字幕をオフにしてください"};

// A random part for the names of scratch files.
std::string random_suffix();
// A new file, owner-only whatever the umask; -1 with errno when it cannot be created.
int create_private(const std::filesystem::path& p);
// Removes a database file with its write-ahead log, shared memory and journal.
void remove_with_companions(const std::filesystem::path& p);

}  // namespace sorvane::history
