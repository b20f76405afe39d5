// The X11 client, the clipboard facility and the capture against the test
// session's X server, with small X clients of our own standing in for other
// applications (tests/fixtures/desktop/selection_owner.py).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <tuple>
#include <variant>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/capture.hpp"
#include "platform/linux/clipboard.hpp"
#include "platform/linux/selection_watch.hpp"
#include "platform/linux/x11.hpp"
#include "../unit/slowdown.hpp"

using sorvane::testing::scaled;

extern char** environ;

namespace x11 = sorvane::platform::linux::x11;
namespace clipboard = sorvane::platform::linux::clipboard;
namespace capture = sorvane::platform::linux::capture;
using namespace std::chrono_literals;

namespace {

// The stand-in X client, with its output read line by line.
class Owner {
 public:
  explicit Owner(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/python3", std::string(SORVANE_FIXTURES) + "/desktop/selection_owner.py"});
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    fd_ = fds[0];
  }
  ~Owner() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) ::close(fd_);
  }
  // Waits for a line that starts with `prefix`; returns it, or "" after the time.
  std::string wait_line(const std::string& prefix, std::chrono::milliseconds limit = 5s) {
    const auto end = std::chrono::steady_clock::now() + scaled(limit);
    for (;;) {
      while (true) {
        auto nl = buffer_.find('\n');
        if (nl == std::string::npos) break;
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        lines_.push_back(line);
        if (line.starts_with(prefix)) return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return "";
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[4096];
      const auto n = ::read(fd_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  bool ready() { return !wait_line("ready").empty(); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  pid_t pid_ = 0;
  int fd_ = -1;
  std::string buffer_;
  std::vector<std::string> lines_;
};

std::unique_ptr<clipboard::Clipboard> start_clipboard() {
  auto c = clipboard::Clipboard::start();
  EXPECT_TRUE(c) << (c ? "" : c.error());
  return c ? std::move(*c) : nullptr;
}

const clipboard::Target* find(const clipboard::Contents& contents, const std::string& name) {
  for (const auto& t : contents) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

}  // namespace

// ------------------------------------------------------------------ X11 client

TEST(X11Client, PropertiesAndPrograms) {
  auto x = x11::X::connect();
  ASSERT_TRUE(x);
  xcb_connection_t* c = x->connection();
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x->root(), 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  // 4095 ASCII bytes then "é": the cut at 4096 splits it.
  std::string long_title(4095, 'a');
  long_title += "é and more";
  const auto utf8 = *x->atom("UTF8_STRING");
  const auto name = *x->atom("_NET_WM_NAME");
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, name, utf8, 8, long_title.size(), long_title.data());
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, *x->atom("WM_CLASS"), x11::kString, 8, 9, "fake\0Fake");
  const std::uint32_t stale_pid = 0x7ffffff0;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, *x->atom("_NET_WM_PID"), x11::kCardinal, 32, 1, &stale_pid);

  auto text = x->text(w, "_NET_WM_NAME", utf8);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, std::string(4095, 'a') + "\xEF\xBF\xBD");
  EXPECT_FALSE(x->text(w, "_NET_WM_NAME", x11::kString));  // another type: nothing
  EXPECT_TRUE(x->values(w, "WM_CLASS", x11::kString, 16).empty());  // format 8
  EXPECT_TRUE(x->values(w, "_NET_MISSING", x11::kCardinal, 1).empty());
  EXPECT_FALSE(x->program(w));  // a pid without a process
  EXPECT_EQ(x11::program_of(static_cast<std::uint32_t>(::getpid())), "desktop_tests");
  EXPECT_FALSE(x11::program_of(0));
  xcb_destroy_window(c, w);
  EXPECT_FALSE(x->text(w, "_NET_WM_NAME", utf8));  // a window that vanished
}

TEST(X11Client, ChordReleasesHeldModifiersFirst) {
  auto x = x11::X::connect();
  ASSERT_TRUE(x);
  // A focused window records the key events it gets.
  xcb_connection_t* rec = xcb_connect(nullptr, nullptr);
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(rec)).data->root;
  const xcb_window_t w = xcb_generate_id(rec);
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE;
  xcb_create_window(rec, XCB_COPY_FROM_PARENT, w, root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(rec, w);
  std::free(xcb_get_input_focus_reply(rec, xcb_get_input_focus(rec), nullptr));
  xcb_set_input_focus(rec, XCB_INPUT_FOCUS_POINTER_ROOT, w, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(rec, xcb_get_input_focus(rec), nullptr));

  const auto shift = *x->keycode(0xFFE1), alt = *x->keycode(0xFFE9), ctrl = *x->keycode(x11::kControlL),
             key = *x->keycode(x11::kKeyC);
  xcb_connection_t* c = x->connection();
  xcb_test_fake_input(c, XCB_KEY_PRESS, shift, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
  xcb_test_fake_input(c, XCB_KEY_PRESS, alt, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  ASSERT_TRUE(x->ctrl_chord(x11::kKeyC));
  EXPECT_FALSE(x->key_down(shift));
  EXPECT_FALSE(x->key_down(alt));

  std::vector<std::pair<int, int>> seen;  // (type, keycode)
  const auto end = std::chrono::steady_clock::now() + scaled(2s);
  while (seen.size() < 8 && std::chrono::steady_clock::now() < end) {
    xcb_generic_event_t* e = xcb_poll_for_event(rec);
    if (!e) {
      std::this_thread::sleep_for(5ms);
      continue;
    }
    const int type = e->response_type & 0x7f;
    if (type == XCB_KEY_PRESS || type == XCB_KEY_RELEASE) {
      seen.emplace_back(type, reinterpret_cast<xcb_key_press_event_t*>(e)->detail);
    }
    std::free(e);
  }
  const std::vector<std::pair<int, int>> expected{
      {XCB_KEY_PRESS, shift},   {XCB_KEY_PRESS, alt},   {XCB_KEY_RELEASE, shift}, {XCB_KEY_RELEASE, alt},
      {XCB_KEY_PRESS, ctrl},    {XCB_KEY_PRESS, key},   {XCB_KEY_RELEASE, key},   {XCB_KEY_RELEASE, ctrl}};
  EXPECT_EQ(seen, expected);
  // A keysym only on a shifted level has no keycode: nothing is pressed.
  EXPECT_FALSE(x->keycode('C'));
  EXPECT_FALSE(x->ctrl_chord('C'));
  xcb_disconnect(rec);
}

// ------------------------------------------------------------------ clipboard facility

TEST(ClipboardFacility, MultiTargetContentsComeBackByteForByte) {
  Owner owner({"targets"});
  ASSERT_TRUE(owner.ready());
  auto mine = start_clipboard();
  auto reader = start_clipboard();
  ASSERT_TRUE(mine && reader);
  auto saved = mine->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(saved) << saved.error();
  ASSERT_EQ(saved->contents.size(), 4u);
  ASSERT_TRUE(find(saved->contents, "text/html"));
  EXPECT_EQ(find(saved->contents, "text/html")->data, "<b>h\xc3\xa9llo</b> w\xc3\xb6rld");
  ASSERT_TRUE(find(saved->contents, "image/png"));
  EXPECT_EQ(find(saved->contents, "image/png")->data.substr(1, 3), "PNG");

  ASSERT_TRUE(mine->set(clipboard::Selection::Clipboard, saved->contents, true));
  EXPECT_FALSE(owner.wait_line("lost").empty());
  auto back = reader->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->contents, saved->contents);
  auto text = reader->read_text(clipboard::Selection::Clipboard);
  ASSERT_TRUE(text && *text);
  EXPECT_EQ(**text, "héllo wörld");
}

TEST(ClipboardFacility, LargeTransfersGoInPieces) {
  auto mine = start_clipboard();
  auto reader = start_clipboard();
  ASSERT_TRUE(mine && reader);
  {
    Owner owner({"incr", "3000000"});
    ASSERT_TRUE(owner.ready());
    auto text = mine->read_text(clipboard::Selection::Clipboard, scaled(5s));
    ASSERT_TRUE(text) << text.error();
    ASSERT_TRUE(*text);
    EXPECT_EQ((*text)->size(), 3000000u);
    EXPECT_EQ((*text)->find_first_not_of('x'), std::string::npos);
  }
  std::string big(1'500'000, 'y');
  big += "末";
  auto generation = mine->set_text(clipboard::Selection::Clipboard, big, false);
  ASSERT_TRUE(generation);
  auto text = reader->read_text(clipboard::Selection::Clipboard, scaled(5s));
  ASSERT_TRUE(text && *text) << (text ? "" : text.error());
  EXPECT_EQ(**text, big);
  EXPECT_TRUE(mine->wait_fetched(*generation, 0ms, scaled(1s)));
  // Another client takes the selection: the ownership ends.
  ASSERT_TRUE(reader->set_text(clipboard::Selection::Clipboard, "mine now", false));
  const auto end = std::chrono::steady_clock::now() + scaled(2s);
  while (mine->owns(*generation) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(mine->owns(*generation));
}

TEST(ClipboardFacility, BadOwnersEndWithinTheLimit) {
  auto mine = start_clipboard();
  ASSERT_TRUE(mine);
  {
    Owner owner({"silent"});
    ASSERT_TRUE(owner.ready());
    const auto start = std::chrono::steady_clock::now();
    auto text = mine->read_text(clipboard::Selection::Clipboard, 300ms);
    EXPECT_FALSE(text);
    auto all = mine->read_all(clipboard::Selection::Clipboard, 300ms);
    EXPECT_FALSE(all);
    EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(1500ms));
  }
  {
    Owner owner({"garbage"});
    ASSERT_TRUE(owner.ready());
    auto text = mine->read_text(clipboard::Selection::Clipboard);
    ASSERT_TRUE(text && *text);
    EXPECT_EQ(**text, "ok \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD(");
  }
  // Nobody owns the selection: no text, at once.
  ASSERT_TRUE(mine->clear(clipboard::Selection::Clipboard));
  auto none = mine->read_text(clipboard::Selection::Clipboard, 300ms);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// ------------------------------------------------------------------ capture and paste-back

TEST(Capture, CopiesTheSelectionAndRestoresTheClipboard) {
  Owner user_clipboard({"targets"});
  ASSERT_TRUE(user_clipboard.ready());
  auto reader = start_clipboard();
  ASSERT_TRUE(reader);
  auto before = reader->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(before);

  Owner app({"app", "  選択されたテキスト "});
  ASSERT_TRUE(app.ready());
  int called = 0;
  auto text = capture::copy_selection([&] { ++called; });
  ASSERT_TRUE(text) << text.error().text();
  ASSERT_TRUE(*text);
  EXPECT_EQ(**text, "  選択されたテキスト ");  // untrimmed
  EXPECT_EQ(called, 1);
  auto after = reader->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->contents, before->contents);
}

TEST(Capture, PasteBringsTheEarlierClipboardBackAfterTheFetch) {
  Owner user_clipboard({"targets"});
  ASSERT_TRUE(user_clipboard.ready());
  auto reader = start_clipboard();
  auto before = reader->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(before);
  Owner app({"app", "unused"});
  ASSERT_TRUE(app.ready());

  ASSERT_TRUE(capture::paste_into(0, "the answer", false));
  EXPECT_EQ(app.wait_line("pasted"), "pasted: the answer");
  auto after = reader->read_all(clipboard::Selection::Clipboard);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->contents, before->contents);

  ASSERT_TRUE(capture::paste_into(0, "kept answer", true));
  EXPECT_EQ(app.wait_line("pasted"), "pasted: kept answer");
  auto kept = reader->read_text(clipboard::Selection::Clipboard);
  ASSERT_TRUE(kept && *kept);
  EXPECT_EQ(**kept, "kept answer");
}

// ------------------------------------------------------------------ selection watch

namespace sw = sorvane::platform::linux::selection_watch;

TEST(SelectionWatch, ReaderSeesRawButtonsAndThePrimaryOwner) {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<sw::Event> seen;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    auto ended = sw::read_events([&](sw::Event e) {
      if (stop) return false;
      std::lock_guard lock(mutex);
      seen.push_back(e);
      changed.notify_all();
      return true;
    });
    EXPECT_TRUE(ended) << (ended ? "" : ended.error());
  });
  auto x = x11::X::connect();
  xcb_connection_t* c = x ? x->connection() : nullptr;
  // However the test ends, one more event lets the reader see that it should end.
  struct Ending {
    std::atomic<bool>& stop;
    std::thread& reader;
    xcb_connection_t* c;
    xcb_window_t root;
    ~Ending() {
      stop = true;
      if (c) {
        xcb_test_fake_input(c, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, root, 0, 0, 0);
        xcb_flush(c);
      }
      reader.join();
    }
  } ending{stop, reader, c, x ? x->root() : 0};
  ASSERT_TRUE(x);
  auto wait_count = [&](std::size_t n, std::chrono::milliseconds limit = 5s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, scaled(limit), [&] { return seen.size() >= n; });
  };
  // The reader selects its events once it runs: repeat the first gesture until it is seen.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, x->root(), 50, 60, 0);
  for (int i = 0; i < 100 && !wait_count(1, 50ms); ++i) {
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, 2, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 2, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    xcb_flush(c);
  }
  // A PRIMARY owner change marks the end of the probes: everything before it is dropped.
  const xcb_window_t w = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, w, x->root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t primary = *x->atom("PRIMARY");
  xcb_set_selection_owner(c, w, primary, XCB_CURRENT_TIME);
  xcb_flush(c);
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, scaled(5s), [&] {
      return !seen.empty() && std::holds_alternative<sw::PrimaryOwner>(seen.back());
    }));
    seen.clear();
  }
  // Wheel and extra buttons give nothing; left gives a press and a release, right an other press.
  for (std::uint8_t button : {4, 5, 8, 1, 3}) {
    xcb_test_fake_input(c, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
    xcb_test_fake_input(c, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, x->root(), 0, 0, 0);
  }
  xcb_set_selection_owner(c, w, primary, XCB_CURRENT_TIME);
  xcb_flush(c);
  ASSERT_TRUE(wait_count(4));
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(seen.size(), 4u);
    const auto* press = std::get_if<sw::Press>(&seen[0]);
    ASSERT_TRUE(press);
    EXPECT_EQ(std::make_pair(press->x, press->y), std::make_pair(50, 60));
    EXPECT_TRUE(std::holds_alternative<sw::Release>(seen[1]));
    const auto* other = std::get_if<sw::OtherPress>(&seen[2]);
    ASSERT_TRUE(other);
    EXPECT_EQ(other->x, 50);
    EXPECT_TRUE(std::holds_alternative<sw::PrimaryOwner>(seen[3]));
  }
}

TEST(SelectionWatch, OfferReadsPrimaryWithinItsLimit) {
  ::setenv("OWNED_SELECTION", "PRIMARY", 1);
  struct Case {
    std::vector<std::string> owner;
    std::optional<bool> japanese;
  } cases[] = {
      {{"text", "明日の会議"}, true},
      {{"text", "see you"}, false},
      {{"text", " \n "}, std::nullopt},
      {{"silent"}, std::nullopt},
      {{"garbage"}, false},
  };
  for (const auto& k : cases) {
    Owner owner(k.owner);
    ASSERT_TRUE(owner.ready());
    std::vector<std::tuple<int, int, int, std::optional<bool>>> offers;
    sw::Bar bar;
    bar.offer = [&](std::int32_t x, std::int32_t y, std::int32_t start_y, std::optional<bool> japanese) {
      offers.emplace_back(x, y, start_y, japanese);
    };
    const auto start = std::chrono::steady_clock::now();
    sw::offer(bar, 10, 20, 5);
    EXPECT_LT(std::chrono::steady_clock::now() - start, scaled(2s)) << k.owner[0];
    ASSERT_EQ(offers.size(), 1u) << k.owner[0];
    EXPECT_EQ(offers[0], std::make_tuple(10, 20, 5, k.japanese)) << k.owner[0];
  }
  ::unsetenv("OWNED_SELECTION");
}
