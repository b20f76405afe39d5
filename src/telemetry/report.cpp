#include "telemetry/report.hpp"

#include <algorithm>
#include <system_error>
#include <vector>

#include "framework/files.hpp"
#include "framework/logging.hpp"
#include "telemetry/counting.hpp"
#include "telemetry/scrub.hpp"
#include "text/json.hpp"
#include "text/utf8.hpp"
#include "net/status.hpp"

namespace sorvane::telemetry {
namespace {

auto log() { return framework::logging::logger("sorvane_lib::telemetry"); }

std::string failure_text(lang::Lang language) {
  return std::string(lang::pick(language, "Không gửi được báo cáo. Kiểm tra mạng rồi thử lại.",
                                "レポートを送信できませんでした。ネットワークを確認してから、もう一度お試しください。"));
}

}  // namespace

std::string log_tail(const std::filesystem::path& dir, std::size_t budget) {
  struct Entry {
    std::filesystem::file_time_type time;
    std::filesystem::path path;
  };
  std::vector<Entry> files;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto& path = it->path();
    if (path.extension() != ".log") continue;
    std::error_code mec;
    if (!it->is_regular_file(mec) || mec) continue;
    const auto time = it->last_write_time(mec);
    if (mec) continue;
    files.push_back({time, path});
  }
  std::sort(files.begin(), files.end(),
            [](const Entry& a, const Entry& b) { return a.time != b.time ? a.time < b.time : a.path < b.path; });
  std::vector<std::string> pieces;
  for (auto f = files.rbegin(); f != files.rend() && budget > 0; ++f) {
    auto tail = framework::files::read_tail(f->path, budget);
    if (!tail) continue;
    budget -= tail->size();
    pieces.push_back(text::sanitize_utf8(*tail));
  }
  std::string out;
  for (auto p = pieces.rbegin(); p != pieces.rend(); ++p) out += *p;
  return out;
}

Json report_body(const AppInfo& info, std::string_view install_id, Stage stage, std::string_view kind,
                 std::string_view message, std::string_view log_text) {
  Json body;
  body["app"] = info.app;
  body["channel"] = info.channel;
  body["installId"] = install_id;
  body["kind"] = kind;
  body["log"] = scrub(log_text);
  body["message"] = shorten(scrub(message), 2000);
  body["os"] = info.os;
  body["stage"] = name(stage);
  body["toolVersions"] = {{"claude", info.claude ? Json(*info.claude) : Json(nullptr)},
                          {"codex", info.codex ? Json(*info.codex) : Json(nullptr)}};
  return body;
}

std::expected<std::string, std::string> report_send(const Services& services, const ReportContext& context,
                                                    Stage stage, std::string_view kind, std::string_view message) {
  const std::string base = base_url();
  const std::string install_id = telemetry_install_id().value_or("");
  const AppInfo info = app_info(services);
  if (!context.log_dir) return std::unexpected(context.log_dir.error());
  const std::string tail = log_tail(*context.log_dir, kLogBudget);
  const Json body = report_body(info, install_id, stage, kind, message, tail);
  const std::optional<std::string> token = services.token ? services.token({}) : std::nullopt;
  auto answer = post(base + "/reports", body, token, context.timeout);
  if (!answer) {
    log()->warn("could not send the report: {}", answer.error().message);
    return std::unexpected(failure_text(context.language));
  }
  if (answer->status < 200 || answer->status > 299) {
    log()->warn("the report was refused: HTTP {}", net::status_text(answer->status));
    return std::unexpected(failure_text(context.language));
  }
  auto parsed = text::parse_json<Json>(answer->body);
  if (!parsed || !parsed->is_object()) return std::unexpected(failure_text(context.language));
  auto id = parsed->find("id");
  if (id == parsed->end() || !id->is_string()) return std::unexpected(failure_text(context.language));
  log()->info("report {} sent", id->get<std::string>());
  return id->get<std::string>();
}

}  // namespace sorvane::telemetry
