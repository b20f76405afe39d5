#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>

#include "platform/linux/x11.hpp"
#include "platform/linux/x11_windows.hpp"
#include "shell_support.hpp"

namespace desktop = sorvane::platform::linux::desktop;
namespace x11 = sorvane::platform::linux::x11;
using namespace shell_test;

namespace {

// Plays the window manager: makes windows and writes the properties it would set.
class FakeWm {
 public:
  FakeWm() : c_(xcb_connect(nullptr, nullptr)) {
    root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
  }
  ~FakeWm() {
    remove(root_, "_NET_ACTIVE_WINDOW");
    remove(root_, "_NET_CLIENT_LIST_STACKING");
    xcb_disconnect(c_);
  }
  bool ok() const { return !xcb_connection_has_error(c_); }

  xcb_atom_t atom(const char* name) {
    auto* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(r);
    return a;
  }
  xcb_window_t window(std::uint32_t pid) {
    xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, root_, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, 0, nullptr);
    if (pid) set32(w, "_NET_WM_PID", XCB_ATOM_CARDINAL, {pid});
    return w;
  }
  void set32(xcb_window_t w, const char* prop, xcb_atom_t type, const std::vector<std::uint32_t>& values) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 32, values.size(), values.data());
    sync();
  }
  void set_text(xcb_window_t w, const char* prop, xcb_atom_t type, const std::string& text) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom(prop), type, 8, text.size(), text.data());
    sync();
  }
  void remove(xcb_window_t w, const char* prop) {
    xcb_delete_property(c_, w, atom(prop));
    sync();
  }
  void destroy(xcb_window_t w) {
    xcb_destroy_window(c_, w);
    sync();
  }
  xcb_window_t root() const { return root_; }

 private:
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }
  xcb_connection_t* c_;
  xcb_window_t root_;
};

}  // namespace

TEST(X11, ForegroundWindow) {
  FakeWm wm;
  ASSERT_TRUE(wm.ok());
  const auto self = static_cast<std::uint32_t>(::getpid());
  const xcb_window_t teams = wm.window(self);
  wm.set_text(teams, "_NET_WM_NAME", wm.atom("UTF8_STRING"), "Chat | Nguyễn – Microsoft Teams");
  wm.set_text(teams, "WM_NAME", XCB_ATOM_STRING, "old title");
  wm.set32(wm.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {teams});

  auto fg = desktop::foreground_window();
  EXPECT_EQ(fg.program, "desktop_tests");
  EXPECT_EQ(fg.title, "Chat | Nguyễn – Microsoft Teams");
  EXPECT_EQ(fg.window, teams);

  const xcb_window_t plain = wm.window(0);
  wm.set_text(plain, "WM_NAME", XCB_ATOM_STRING, "xterm");
  wm.set32(wm.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {plain});
  fg = desktop::foreground_window();
  EXPECT_EQ(fg.title, "xterm");
  EXPECT_EQ(fg.program, "") << "no process id";

  // A window that vanished: its id, nothing else, and no crash.
  wm.destroy(plain);
  fg = desktop::foreground_window();
  EXPECT_EQ(fg.window, plain);
  EXPECT_EQ(fg.title, "");
  EXPECT_EQ(fg.program, "");

  wm.set32(wm.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {0});
  EXPECT_EQ(desktop::foreground_window().window, 0u);

  // No X11: nothing is read.
  wm.set32(wm.root(), "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW, {teams});
  {
    ScopedEnv env;
    env.set("XDG_SESSION_TYPE", "wayland");
    EXPECT_EQ(desktop::foreground_window().window, 0u);
    env.set("XDG_SESSION_TYPE", std::nullopt).set("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(desktop::foreground_window().window, 0u);
    env.set("WAYLAND_DISPLAY", std::nullopt).set("DISPLAY", ":4242");
    EXPECT_EQ(desktop::foreground_window().window, 0u);
    EXPECT_TRUE(desktop::app_windows().empty());
    env.set("DISPLAY", std::nullopt);
    EXPECT_FALSE(x11::available());
  }
  EXPECT_EQ(desktop::foreground_window().window, teams);
}

TEST(X11, ApplicationWindowsTopmostFirstOnePerProgram) {
  FakeWm wm;
  ASSERT_TRUE(wm.ok());
  Child sleeper({"/bin/sleep", "30"});
  ASSERT_TRUE(sleeper.started());
  const auto sleep_pid = static_cast<std::uint32_t>(sleeper.pid());

  const auto self = static_cast<std::uint32_t>(::getpid());
  const xcb_atom_t atom_type = XCB_ATOM_ATOM;
  const xcb_window_t lower_self = wm.window(self);
  const xcb_window_t sleeper_window = wm.window(sleep_pid);
  wm.set32(sleeper_window, "_NET_WM_WINDOW_TYPE", atom_type, {wm.atom("_NET_WM_WINDOW_TYPE_NORMAL")});
  const xcb_window_t upper_self = wm.window(self);
  const xcb_window_t skipped = wm.window(self);
  wm.set32(skipped, "_NET_WM_STATE", atom_type, {wm.atom("_NET_WM_STATE_SKIP_TASKBAR")});
  const xcb_window_t dock = wm.window(sleep_pid);
  wm.set32(dock, "_NET_WM_WINDOW_TYPE", atom_type, {wm.atom("_NET_WM_WINDOW_TYPE_DOCK")});
  const xcb_window_t unknown = wm.window(0);
  const xcb_window_t vanished = wm.window(self);
  wm.destroy(vanished);
  wm.set32(wm.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW,
           {lower_self, sleeper_window, upper_self, skipped, dock, unknown, vanished});

  const auto windows = desktop::app_windows();
  const std::vector<std::pair<std::uint32_t, std::string>> want = {{upper_self, "desktop_tests"},
                                                                   {sleeper_window, "sleep"}};
  EXPECT_EQ(windows, want);
}
