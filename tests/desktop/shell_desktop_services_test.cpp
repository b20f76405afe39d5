#include <gtest/gtest.h>
#include <sys/stat.h>

#include "pipeline/chat_apps.hpp"
#include "platform/linux/open.hpp"
#include "shell_support.hpp"

namespace fs = std::filesystem;
namespace desktop = sorvane::platform::linux::desktop;
namespace chat_apps = sorvane::chat_apps;
using sorvane::lang::Lang;
using namespace shell_test;

namespace {

// A PATH holding only the stand-ins a test asks for.
class FakeBin {
 public:
  FakeBin() {
    fs::create_directories(bin_);
    fs::create_directories(out_);
    env_.set("PATH", bin_.string()).set("SORVANE_FAKE_DIR", out_.string());
  }
  FakeBin& add(const std::string& name) {
    fs::create_symlink(SORVANE_FIXTURES "/shell/bin/record-argv", bin_ / name);
    return *this;
  }
  // The arguments the program `name` was started with, once it has written them.
  std::optional<std::vector<std::string>> args(const std::string& name,
                                               std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const fs::path file = out_ / (name + ".args");
    if (!pump_until([&] { return fs::exists(file); }, wait)) return std::nullopt;
    const std::string raw = read_file(file);
    std::vector<std::string> out;
    size_t start = 0;
    for (size_t nul; (nul = raw.find('\0', start)) != std::string::npos; start = nul + 1) {
      out.push_back(raw.substr(start, nul - start));
    }
    return out;
  }
  ScopedEnv& env() { return env_; }
  const fs::path& bin() const { return bin_; }
  const fs::path& out() const { return out_; }

 private:
  TempDir dir_;
  fs::path bin_ = dir_ / "bin";
  fs::path out_ = dir_ / "out";
  ScopedEnv env_;
};

using Args = std::vector<std::string>;

}  // namespace

TEST(DesktopServices, OpenUriStartsXdgOpen) {
  FakeBin fake;
  EXPECT_EQ(chat_apps::open_uri("msteams:/l/chat/0/0?users=a b", Lang::Vi).error(),
            "Không mở được (No such file or directory)");
  EXPECT_EQ(chat_apps::open_uri("x:", Lang::Ja).error(), "開けません (No such file or directory)");

  fake.add("xdg-open");
  ASSERT_TRUE(chat_apps::open_uri("msteams:/l/chat/0/0?users=a b", Lang::Vi));
  EXPECT_EQ(fake.args("xdg-open"), Args{"msteams:/l/chat/0/0?users=a b"});
}

TEST(DesktopServices, ProtocolRegistered) {
  struct Case {
    std::optional<std::string> output;  // absent: no xdg-mime at all
    std::string status;
    bool want;
  };
  const std::vector<Case> cases = {
      {"slack.desktop\n", "0", true},
      {" \n\t\r\f", "0", false},
      {"slack.desktop\n", "1", false},
      {std::nullopt, "0", false},
  };
  for (const auto& c : cases) {
    FakeBin fake;
    if (c.output) fake.add("xdg-mime");
    fake.env().set("FAKE_XDG_MIME_OUTPUT", c.output.value_or("")).set("FAKE_XDG_MIME_STATUS", c.status);
    EXPECT_EQ(desktop::protocol_registered("slack"), c.want) << c.output.value_or("<missing>") << " " << c.status;
    if (c.output) {
      EXPECT_EQ(fake.args("xdg-mime"), (Args{"query", "default", "x-scheme-handler/slack"}));
    }
  }
}

TEST(DesktopServices, OpenInTerminalTriesTheTerminalsInOrder) {
  struct Case {
    std::vector<std::string> installed;
    std::string started;
    Args args;
  };
  const std::vector<Case> cases = {
      {{"xterm"}, "xterm", {"-T", "Claude Code", "-e", "/opt/claude code/claude"}},
      {{"xterm", "x-terminal-emulator"}, "x-terminal-emulator", {"-e", "/opt/claude code/claude"}},
      {{"konsole", "gnome-terminal"}, "gnome-terminal", {"--title", "Claude Code", "--", "/opt/claude code/claude"}},
      {{"xfce4-terminal", "kgx"}, "kgx", {"--", "/opt/claude code/claude"}},
      {{"xfce4-terminal"}, "xfce4-terminal", {"-x", "/opt/claude code/claude"}},
  };
  for (const auto& c : cases) {
    FakeBin fake;
    for (const auto& t : c.installed) fake.add(t);
    ASSERT_TRUE(desktop::open_in_terminal("Claude Code", "/opt/claude code/claude"));
    EXPECT_EQ(fake.args(c.started), c.args) << c.started;
    for (const auto& t : c.installed) {
      if (t != c.started) {
        EXPECT_FALSE(fake.args(t, std::chrono::milliseconds(200))) << t << " was started too";
      }
    }
  }
  FakeBin none;
  EXPECT_EQ(desktop::open_in_terminal("Claude Code", "/opt/claude").error(), "no terminal found");

  // A terminal that is there but cannot be started ends the search with its error.
  FakeBin broken;
  broken.add("xterm");
  shell_test::write_file(broken.bin() / "ptyxis", "#!/bin/sh\n");
  ::chmod((broken.bin() / "ptyxis").c_str(), 0644);
  EXPECT_EQ(desktop::open_in_terminal("Claude Code", "/opt/claude").error(), "Permission denied");
  EXPECT_FALSE(broken.args("xterm", std::chrono::milliseconds(200)));
}

TEST(DesktopServices, InsideAnImageTheHostProgramRunsWithACleanEnvironment) {
  FakeBin fake;
  fake.add("xdg-open");
  TempDir image;
  // The image's own xdg-open would record under another name.
  write_file(image / "usr/bin/xdg-open", "#!/bin/sh\nprintf image > \"$SORVANE_FAKE_DIR/image.args\"\n");
  ::chmod((image / "usr/bin/xdg-open").c_str(), 0755);
  fake.env()
      .set("APPDIR", image.path().string())
      .set("APPIMAGE", (image / "Sorvane.AppImage").string())
      .set("PATH", (image / "usr/bin").string() + ":" + fake.bin().string());
  ASSERT_TRUE(desktop::open_uri("https://example.com"));
  EXPECT_EQ(fake.args("xdg-open"), Args{"https://example.com"});
  EXPECT_FALSE(fs::exists(fake.out() / "image.args"));
}
