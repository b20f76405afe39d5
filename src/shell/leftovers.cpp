#include "shell/leftovers.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::leftovers {
namespace fs = std::filesystem;
namespace {

auto log() { return framework::logging::logger("sorvane_lib::leftovers"); }

// The components of a path, ignoring empty and "." components, so that
// "a//b/" and "a/./b" name the same folder as "a/b".
std::vector<std::string> components(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& part : p) {
    std::string s = part.string();
    if (s.empty() || s == ".") continue;
    out.push_back(std::move(s));
  }
  return out;
}

bool is_link(const fs::path& p) {
  std::error_code ec;
  return fs::symlink_status(p, ec).type() == fs::file_type::symlink;
}

}  // namespace

std::uint64_t size(const fs::path& path) {
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec || st.type() == fs::file_type::not_found) return 0;
  if (st.type() != fs::file_type::directory) {
    if (st.type() == fs::file_type::symlink) {
      // The link's own length: the length of the path it holds.
      auto target = fs::read_symlink(path, ec);
      return ec ? 0 : target.native().size();
    }
    const auto n = fs::file_size(path, ec);
    return ec ? 0 : static_cast<std::uint64_t>(n);
  }
  std::uint64_t total = 0;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    total += size(it->path());
  }
  return total;
}

std::uint64_t remove_old_models(const fs::path& local_data_dir, const nlohmann::json& settings) {
  const fs::path models = local_data_dir / "models";
  std::vector<fs::path> folders;
  // The application's own folder is searched only as a real folder: a link
  // there would lead the removal out of the data directory.
  if (!is_link(models)) folders.push_back(models);
  if (settings.is_object()) {
    auto it = settings.find("localFolder");
    if (it != settings.end() && it->is_string()) {
      const std::string text = it->get<std::string>();
      if (!text::trim(text).empty()) {
        const fs::path local(text);
        bool known = components(local) == components(models);
        for (const auto& f : folders) known = known || components(f) == components(local);
        if (!known) folders.push_back(local);
      }
    }
  }

  std::uint64_t total = 0;
  for (const auto& folder : folders) {
    for (std::string_view name : kOldModelFiles) {
      for (std::string_view suffix : kSuffixes) {
        const fs::path file = folder / (std::string(name) + std::string(suffix));
        const std::uint64_t measured = size(file);
        if (::unlink(file.c_str()) == 0) {
          total += measured;
        } else if (errno != ENOENT) {
          log()->warn("could not remove the old model {}: {}", file.string(), std::strerror(errno));
        }
      }
    }

    const fs::path meeting = folder / "meeting";
    // Only a real "meeting" folder is entered; a link is left alone.
    if (!is_link(meeting)) {
      const fs::path listening = meeting / std::string(kListeningModel);
      std::error_code ec;
      const fs::file_status st = fs::symlink_status(listening, ec);
      if (st.type() != fs::file_type::not_found && !ec) {
        const std::uint64_t measured = size(listening);
        fs::remove_all(listening, ec);
        if (!ec) {
          total += measured;
        } else {
          log()->warn("could not remove the old listening model {}: {}", listening.string(), ec.message());
        }
      }
      (void)::rmdir(meeting.c_str());
    }
    if (folder == models) (void)::rmdir(models.c_str());
  }
  return total;
}

}  // namespace sorvane::leftovers
