#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/close_range.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/call.hpp"
#include "app/dispatcher.hpp"
#include "framework/acl.hpp"
#include "framework/app.hpp"
#include "framework/gpu.hpp"
#include "framework/icon.hpp"
#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "platform/linux/process.hpp"
#include "shell_support.hpp"
#include "slowdown.hpp"
#include "text/utf8.hpp"

namespace acl = sorvane::framework::acl;
using sorvane::framework::is_app_origin;

TEST(Acl, TableHoldsTheGrantedCommands) {
  EXPECT_EQ(acl::allowed().size(), 97u);
  for (std::string_view window : acl::kWindows) {
    for (const char* cmd : {"plugin:window|start_dragging", "plugin:window|hide", "plugin:dialog|open",
                            "plugin:event|listen", "plugin:event|emit", "plugin:app|version"}) {
      EXPECT_EQ(acl::check(cmd, window), std::nullopt) << cmd << " from " << window;
    }
    // The program's own commands pass from every window.
    EXPECT_EQ(acl::check("translate", window), std::nullopt);
  }
}

TEST(Acl, RefusesEverythingElse) {
  struct Case {
    const char* command;
    const char* window;
    bool own_page;
  };
  const Case cases[] = {
      {"plugin:window|show", "main", true},         {"plugin:window|set_size", "popup", true},
      {"plugin:window|close", "quickbar", true},     {"plugin:dialog|message", "main", true},
      {"plugin:dialog|save", "main", true},          {"plugin:notification|notify", "main", true},
      {"plugin:updater|check", "main", true},        {"plugin:autostart|enable", "main", true},
      {"plugin:global-shortcut|register", "main", true}, {"plugin:log|log", "subtitles", true},
      {"plugin:window|hide", "other", true},         {"plugin:window|hide", "main", false},
      {"translate", "main", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(acl::check(c.command, c.window, c.own_page), std::string("Command ") + c.command + " not allowed by ACL")
        << c.command << " from " << c.window;
  }
}

TEST(Origin, OnlyTheApplicationsOwnPages) {
  EXPECT_TRUE(is_app_origin("sorvane://localhost/index.html"));
  EXPECT_TRUE(is_app_origin("sorvane://localhost"));
  EXPECT_TRUE(is_app_origin("sorvane://localhost/?x=1"));
  for (const char* uri : {"sorvane://localhost.evil.com/", "sorvane://other/", "data:text/html,x", "about:blank",
                          "http://localhost/", "file:///index.html", "SORVANE://localhost/"}) {
    EXPECT_FALSE(is_app_origin(uri)) << uri;
  }
}

TEST(Dispatcher, KnowsTheEightyEightCommandsOnce) {
  std::set<std::string_view> names;
  size_t tasks = 0;
  for (const auto& c : sorvane::app::commands()) {
    if (c.name.starts_with("__test")) continue;
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    tasks += c.runs_on == sorvane::app::RunsOn::Task;
  }
  EXPECT_EQ(names.size(), 88u);
  // The key commands (ai_choices, ai_keys_status, ai_key_set) wait for the
  // secret store, and japanese_reading for the analyser, off the main thread.
  EXPECT_EQ(tasks, 33u);
}

TEST(Dispatcher, ArgumentErrorTexts) {
  using sorvane::framework::Invocation;
  Invocation inv;
  inv.command = "cancel_translation";
  inv.args = {{"requestId", "7"}, {"flag", 3}, {"n", -1}, {"big", 18446744073709551615ull}, {"nothing", nullptr}};
  sorvane::app::Call call(sorvane::framework::App::instance(), inv);
  EXPECT_EQ(call.arg<std::uint64_t>("missing").error(), "command cancel_translation missing required key missing");
  EXPECT_EQ(call.arg<std::uint64_t>("requestId").error(),
            "invalid args `requestId` for command `cancel_translation`: invalid type: string \"7\", expected u64");
  EXPECT_EQ(call.arg<bool>("flag").error(),
            "invalid args `flag` for command `cancel_translation`: invalid type: integer `3`, expected a boolean");
  EXPECT_FALSE(call.arg<std::uint64_t>("n").has_value());
  EXPECT_FALSE(call.arg<std::int64_t>("big").has_value()) << "a value above the i64 range must not wrap";
  EXPECT_EQ(call.arg<std::int64_t>("n").value(), -1);
  // A present null is a value: of the wrong type for a text, accepted where any JSON is.
  EXPECT_EQ(call.arg<std::string>("nothing").error(),
            "invalid args `nothing` for command `cancel_translation`: invalid type: null, expected a string");
  EXPECT_TRUE(call.arg<sorvane::app::Json>("nothing").value().is_null());
  EXPECT_EQ(call.opt<std::string>("missing").value(), std::nullopt);
  struct Unregistered {};
  EXPECT_EQ(call.state<Unregistered>("history").error(),
            "state not managed for field `history` on command `cancel_translation`. You must call `.manage()` before "
            "using this command");
}

TEST(Bridge, ALibraryExceptionBecomesTheInvalidArgumentsText) {
  using sorvane::framework::failure_text;
  try {
    (void)sorvane::framework::Json(0).get<std::string>();
    FAIL() << "the reader must throw";
  } catch (const std::exception& e) {
    EXPECT_EQ(failure_text("plugin:dialog|open", e),
              "invalid args for command `plugin:dialog|open`: type must be string, but is number");
    EXPECT_EQ(failure_text("", e), "invalid message: type must be string, but is number");
  }
  EXPECT_EQ(failure_text("data_backup", std::runtime_error("disk full")), "command `data_backup` failed: disk full");
}

TEST(Logging, RememberedSecretsNeverReachTheLogFile) {
  namespace logging = sorvane::framework::logging;
  shell_test::TempDir dir;
  ASSERT_TRUE(logging::init(dir.path()));
  // A key, a token that holds a shorter secret, and a text too short to hide.
  for (const char* secret : {"sk-live-Zq81", "tok_Abcdefgh12", "Abcdefgh12", "pass"}) logging::add_secret(secret);
  logging::logger("sorvane_lib::tests")->warn("server said: bad key sk-live-Zq81 or tok_Abcdefgh12 (Abcdefgh12), pass on");
  logging::logger("sorvane_lib::tests")->flush();
  const std::string log = shell_test::read_file(dir / sorvane::framework::logging::kFileName);
  EXPECT_NE(log.find("server said: bad key <secret> or <secret> (<secret>), pass on"), std::string::npos) << log;
  EXPECT_EQ(log.find("Zq81"), std::string::npos) << log;
  EXPECT_EQ(log.find("Abcdefgh"), std::string::npos) << log;
}

// The log's descriptor is closed on exec, and so is the file opened when the
// log rotates. In a process of its own, whose log starts in this test's folder.
TEST(LoggingDeathTest, TheLogFileIsClosedOnExecAlsoAfterItRotates) {
  namespace logging = sorvane::framework::logging;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  shell_test::TempDir dir;
  const auto log = std::filesystem::canonical(dir.path()) / logging::kFileName;
  // The close-on-exec mark of each descriptor open on the current log: "1" per marked one.
  const auto marks = [&] {
    std::string found;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (std::filesystem::read_symlink(fd.path(), ec) != log) continue;
      found += (::fcntl(std::stoi(fd.path().filename().string()), F_GETFD) & FD_CLOEXEC) ? "1" : "0";
    }
    return found;
  };
  EXPECT_EXIT(
      {
        if (!logging::init(dir.path())) std::exit(2);
        const std::string before = marks();
        // Lines past the file's size; the same lines on the standard output go to /dev/null.
        const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null_fd, 1);
        const std::string line(1024, 'x');
        for (std::size_t written = 0; written <= logging::kMaxFileBytes; written += line.size()) {
          logging::logger("sorvane_lib::tests")->info(line);
        }
        logging::flush();
        std::fprintf(stderr, "marks %s, rotated %d, marks %s\n", before.c_str(),
                     std::filesystem::exists(dir / "Sorvane.1.log"), marks().c_str());
        std::filesystem::remove_all(dir.path());  // the folder's owner here never ends
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "marks 1, rotated 1, marks 1\n");
}

TEST(Logging, TheStartOfASecretIsHiddenWhereATextWasCut) {
  namespace logging = sorvane::framework::logging;
  // Two keys of one vendor share their first 13 characters.
  const std::string one = "sk-ant-api03-" + std::string(40, 'Q') + "tail";
  const std::string two = "sk-ant-api03-" + std::string(40, 'R');
  const std::string short_one = "Nine8765X";
  for (const auto& secret : {one, two, short_one}) logging::add_secret(secret);
  const struct {
    std::string text, hidden;
  } cases[] = {
      {"Invalid key " + one, "Invalid key <secret>"},
      {"Invalid key " + one.substr(0, 20) + "... (cut)", "Invalid key <secret>... (cut)"},
      {"it ends " + one.substr(0, 12), "it ends <secret>"},
      {"too little to tell: " + one.substr(0, 11), "too little to tell: " + one.substr(0, 11)},
      {"key " + two + ", then " + one, "key <secret>, then <secret>"},
      {"short ones whole only: " + short_one + " " + short_one.substr(0, 8), "short ones whole only: <secret> Nine8765"},
  };
  for (const auto& c : cases) EXPECT_EQ(logging::hide_secrets(c.text), c.hidden) << c.text;
}

TEST(Logging, AnOutsideTextIsHiddenBeforeItIsCut) {
  namespace logging = sorvane::framework::logging;
  const std::string key = "sxQ7mZkP3vT9wLr2HcN8bYdF4gJ6aUe1";
  logging::add_secret(key);
  // The key at every place around a cut of 300 characters, after Latin or
  // Japanese text: none of it is left, and the cut keeps whole characters.
  for (const std::string filler : {"-", "日"}) {
    for (std::size_t at = 300 - key.size() - 2; at <= 300; ++at) {
      std::string text;
      for (std::size_t i = 0; i < at; ++i) text += filler;
      text += key + " was refused";
      const std::string shown = logging::hide_and_cut(text, 300);
      EXPECT_TRUE(shell_test::keeps_no_run_of(shown, key, 6)) << at << ": " << shown;
      EXPECT_LE(sorvane::text::char_count(shown), 300u) << at;
      EXPECT_TRUE(sorvane::text::is_valid_utf8(shown)) << at;
      EXPECT_TRUE(shown.starts_with(text.substr(0, std::min(at, std::size_t{280}) * filler.size()))) << at;
    }
  }
  EXPECT_EQ(logging::hide_and_cut("bad key " + key + " (401)", 300), "bad key <secret> (401)");
  EXPECT_EQ(logging::hide_and_cut("bad key " + key + " (401)", 12), "bad key ");
  EXPECT_EQ(logging::hide_and_cut("ab\xff\xfe" "cd", 3), "ab\xEF\xBF\xBD");
}

namespace quit_test {

namespace process = sorvane::platform::linux::process;

// Where a death test's process leaves the id of the program it started (it
// runs as a child of this one).
std::filesystem::path pid_file(pid_t parent) {
  return std::filesystem::temp_directory_path() / ("sorvane-quit-" + std::to_string(parent));
}

// In the death test's process: starts a program that would run for ten
// minutes and tells the test its id. The program is never waited for here.
void start_a_program() {
  // The death test's own pipes stay out of the program, whose end this test awaits.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  auto child = process::Child::start(sorvane::platform::linux::desktop::HostCommand("/bin/sleep").arg("600"),
                                     {.cwd = {}, .in = process::Stream::Null, .out = process::Stream::Null,
                                      .err = process::Stream::Null});
  if (!child) std::exit(2);
  std::ofstream(pid_file(::getppid())) << child->pid();
  new process::Child(std::move(*child));  // whose end would kill it
}

// In the test, once the death test's process has ended: its program has too
// (it is gone, or a zombie no one reaps).
void expect_the_program_gone() {
  pid_t started = 0;
  std::ifstream(pid_file(::getpid())) >> started;
  std::filesystem::remove(pid_file(::getpid()));
  ASSERT_GT(started, 0);
  const auto running = [started] {
    std::ifstream stat("/proc/" + std::to_string(started) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return false;
    return line.substr(line.rfind(')') + 2, 1) != "Z";
  };
  EXPECT_TRUE(sorvane::testing::eventually([&] { return !running(); })) << "the started program outlived the process";
}

}  // namespace quit_test

// A terminating signal takes the program's own way out; one that comes later,
// while that runs, ends the process at once, and the programs it started with it.
TEST(QuitDeathTest, ALaterSignalEndsTheProcessWithWhatItStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quit_test::start_a_program();
        std::promise<void> taken;
        // No signal counts as sent with the first: the next one comes later.
        sorvane::framework::quit::take_signals(
            [&taken] {
              std::fputs("the first signal was taken\n", stderr);
              taken.set_value();
            },
            std::chrono::milliseconds(0));
        ::kill(::getpid(), SIGTERM);
        taken.get_future().wait();  // its quit never comes
        ::kill(::getpid(), SIGTERM);
        for (;;) ::pause();
      },
      ::testing::ExitedWithCode(0), "the first signal was taken");
  quit_test::expect_the_program_gone();
}

// The hard end may come while another thread is still running the quit's
// callbacks, one of them slow, before the one that ends the started
// programs: it ends them itself before the process goes.
TEST(QuitDeathTest, TheHardEndEndsWhatWasStartedWhileTheQuitIsOnItsWay) {
  namespace quit = sorvane::framework::quit;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        quit_test::start_a_program();
        std::promise<void> entered;
        // Added after the started programs' own, so it runs before theirs, and never ends.
        std::stop_callback slow(quit::token(), [&entered] {
          entered.set_value();
          for (;;) ::pause();
        });
        std::thread([] { quit::request(); }).detach();
        entered.get_future().wait();
        std::fputs("the quit's callbacks are under way\n", stderr);
        quit::end_now();
      },
      ::testing::ExitedWithCode(0), "the quit's callbacks are under way");
  quit_test::expect_the_program_gone();
}

// The mark at 32 pixels, rows 6 to 25 (the others hold no mark): '#' where the
// red channel passes half, which the white kana and the pale "A" do and the
// blue square does not. Drawn from strokes, the mark is the same whatever
// fonts the machine has; drawn as text it was a box where the default font
// has no kana, and another shape in every font that has one.
TEST(Icon, DrawsTheMarkWithoutAnyFont) {
  const char* want[] = {
      "...........##...................",
      "...........#....................",
      "........##########..............",
      ".......#########................",
      "...........#..##................",
      "...........#####................",
      ".........########...............",
      "........##########..............",
      ".......###.###...##.............",
      ".......##.###....##.............",
      ".......######....##.............",
      ".........#..#..###...##.........",
      "..............###....##.........",
      "....................####........",
      "....................####........",
      "...................##.##........",
      "...................######.......",
      "...................##..##.......",
      "..................##....##......",
      "..................#.....##......",
  };
  cairo_surface_t* surface = sorvane::framework::draw_icon(32);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  std::string got;
  int differ = 0;
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool ink = data[y * stride + x * 4 + 2] > 128;  // ARGB32 is B, G, R, A in memory here
      const bool wanted = y >= 6 && y < 26 && want[y - 6][x] == '#';
      differ += ink != wanted;
      got += ink ? '#' : '.';
    }
    got += '\n';
  }
  cairo_surface_destroy(surface);
  // A few edge pixels may fall the other way with another rasteriser.
  EXPECT_LE(differ, 12) << got;

  for (int size : {16, 48, 256}) {
    cairo_surface_t* s = sorvane::framework::draw_icon(size);
    EXPECT_EQ(cairo_image_surface_get_width(s), size);
    EXPECT_EQ(cairo_image_surface_get_height(s), size);
    cairo_surface_destroy(s);
  }
}

// The GPU check reads render nodes the way sysfs shows them: renderD<N> with a
// device/driver link to the kernel driver, and the node itself under /dev/dri.
TEST(Gpu, OnlyARenderNodeOfAHardwareDriverThatCanBeOpenedCounts) {
  namespace fs = std::filesystem;
  struct Node {
    std::string name, driver;
    bool device = true;
  };
  struct Case {
    const char* what;
    std::vector<Node> nodes;
    bool gpu;
  };
  const Case cases[] = {
      {"no DRM at all", {}, false},
      {"a display-only card", {{"card0", "simpledrm"}}, false},
      {"a hardware render node", {{"card0", "i915"}, {"renderD128", "i915"}}, true},
      {"a virtual GEM node only", {{"renderD128", "vgem"}}, false},
      {"a virtual KMS node only", {{"renderD128", "vkms"}}, false},
      {"a virtual node beside a real one", {{"renderD128", "vgem"}, {"renderD129", "amdgpu"}}, true},
      {"a node whose device file is missing", {{"renderD128", "amdgpu", false}}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path root = fs::temp_directory_path() / ("sorvane-gpu-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "class");
    fs::create_directories(root / "dev");
    for (const Node& n : c.nodes) {
      fs::create_directories(root / "drivers" / n.driver);
      fs::create_directories(root / "class" / n.name / "device");
      fs::create_directory_symlink(root / "drivers" / n.driver, root / "class" / n.name / "device" / "driver");
      if (n.device) std::ofstream(root / "dev" / n.name).put('\0');
    }
    EXPECT_EQ(sorvane::framework::gpu_available(root / "class", root / "dev"), c.gpu);
    fs::remove_all(root);
  }
  EXPECT_FALSE(sorvane::framework::gpu_available("/nonexistent/drm", "/nonexistent/dri"));
}
