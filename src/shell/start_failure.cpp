#include "shell/start_failure.hpp"

#include <sqlite3.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include "framework/app.hpp"
#include "framework/identity.hpp"
#include "framework/logging.hpp"
#include "framework/message_dialog.hpp"
#include "framework/quit.hpp"
#include "platform/linux/notice.hpp"

namespace sorvane::start_failure {
namespace {

bool no_space_left(const std::filesystem::path& db) {
  struct statvfs st {};
  const auto dir = db.has_parent_path() ? db.parent_path() : std::filesystem::path(".");
  return ::statvfs(dir.c_str(), &st) == 0 && st.f_bavail == 0;
}

bool not_writable(const std::filesystem::path& db) {
  std::error_code ec;
  if (std::filesystem::exists(db, ec)) return ::access(db.c_str(), R_OK | W_OK) != 0;
  const auto dir = db.has_parent_path() ? db.parent_path() : std::filesystem::path(".");
  return ::access(dir.c_str(), W_OK | X_OK) != 0;
}

}  // namespace

Cause history_cause(const std::filesystem::path& db, int code) {
  std::error_code ec;
  if (std::filesystem::is_directory(db, ec)) return Cause::Folder;
  switch (code & 0xff) {
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT: return Cause::Damaged;
    case SQLITE_READONLY: return Cause::ReadOnly;
    case SQLITE_FULL: return Cause::DiskFull;
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return Cause::InUse;
    case SQLITE_CANTOPEN:
    case SQLITE_PERM:
    case SQLITE_AUTH:
      if (not_writable(db)) return Cause::ReadOnly;
      break;
    case SQLITE_IOERR:
      if (no_space_left(db)) return Cause::DiskFull;
      break;
    default: break;
  }
  return no_space_left(db) ? Cause::DiskFull : Cause::Other;
}

Report history_report(lang::Lang l, const std::filesystem::path& db, Cause cause, const std::string& detail) {
  using lang::pick;
  std::string_view todo;
  switch (cause) {
    case Cause::Folder:
      todo = pick(l, "Ở chỗ của tệp lịch sử lại là một thư mục. Hãy đổi tên hoặc chuyển thư mục này đi nơi khác rồi mở lại Sorvane.",
                  "履歴ファイルの場所にフォルダーがあります。このフォルダーの名前を変えるか別の場所へ移してから、Sorvane をもう一度起動してください。");
      break;
    case Cause::Damaged:
      todo = pick(l, "Tệp này bị hỏng hoặc không phải lịch sử của Sorvane. Hãy đổi tên tệp (để giữ lại nó) rồi mở lại Sorvane: một lịch sử mới sẽ được tạo. Nếu có bản sao lưu, bạn có thể khôi phục nó sau đó.",
                  "このファイルは壊れているか、Sorvane の履歴ではありません。ファイルの名前を変えて（残しておけます）から Sorvane をもう一度起動すると、新しい履歴が作られます。バックアップがあれば、その後で復元できます。");
      break;
    case Cause::ReadOnly:
      todo = pick(l, "Sorvane không ghi được vào tệp này. Hãy kiểm tra quyền của tệp và thư mục chứa nó (bạn phải đọc và ghi được) rồi mở lại Sorvane.",
                  "Sorvane はこのファイルに書き込めません。ファイルとそのフォルダーの権限（読み書きできること）を確認してから、Sorvane をもう一度起動してください。");
      break;
    case Cause::DiskFull:
      todo = pick(l, "Ổ đĩa đã đầy. Hãy giải phóng bớt dung lượng rồi mở lại Sorvane.",
                  "ディスクがいっぱいです。空き容量を作ってから、Sorvane をもう一度起動してください。");
      break;
    case Cause::InUse:
      todo = pick(l, "Một chương trình khác đang giữ tệp này (có thể là một Sorvane khác hoặc công cụ sao lưu). Hãy đóng chương trình đó rồi mở lại Sorvane.",
                  "別のプログラム（別の Sorvane やバックアップツールなど）がこのファイルを使っています。そのプログラムを閉じてから、Sorvane をもう一度起動してください。");
      break;
    case Cause::Other:
      todo = pick(l, "Hãy kiểm tra tệp và ổ đĩa rồi mở lại Sorvane.",
                  "ファイルとディスクを確認してから、Sorvane をもう一度起動してください。");
      break;
  }
  Report r;
  r.primary = std::string(pick(l, "Sorvane không mở được lịch sử", "Sorvane の履歴を開けません"));
  r.secondary = fmt::format("{}{}\n\n{}\n\n{}{}", pick(l, "Tệp: ", "ファイル: "), db.string(), todo,
                            pick(l, "Chi tiết: ", "詳細: "), detail);
  return r;
}

void tell(framework::App& app, const Report& report) {
  framework::logging::logger("sorvane_lib")->error("{}: {}", report.primary, report.secondary);
  // Whatever ends the process while the user reads this (a signal), it failed.
  framework::quit::failed();
  const std::string name = identity::name();
  if (framework::message_dialog::can_show()) {
    framework::message_dialog::show_error(name, report.primary, report.secondary);
    return;
  }
  // No display: the notice is sent and waited for, since the process ends next.
  const std::string entry = app.identifier().empty() ? std::string(identity::kIdentifier) : app.identifier();
  (void)platform::linux::notice::send(name, entry, report.primary, report.secondary);
}

}  // namespace sorvane::start_failure
