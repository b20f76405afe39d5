// The subtitle bar's line protocol and the main side's rule that a line for
// one bar never reaches another.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "meetings/bar.hpp"
#include "slowdown.hpp"

namespace bar = sorvane::subtitles::bar;
using bar::Json;

namespace {

struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    r = fds[0];
    w = fds[1];
  }
  ~Pipe() {
    if (r >= 0) ::close(r);
  }
  // Everything written until the writer closes its end (or `wait` passes with nothing new).
  std::string drain(std::chrono::milliseconds wait = std::chrono::seconds(5)) const {
    std::string out;
    char buf[4096];
    for (;;) {
      pollfd p{r, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
      const ssize_t n = ::read(r, buf, sizeof buf);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }
};

using sorvane::testing::eventually;

}  // namespace

TEST(SubtitleBarProtocol, WritesCompactLinesWithTypeFirst) {
  EXPECT_EQ(bar::line(bar::ToBar::show()), "{\"type\":\"show\"}\n");
  EXPECT_EQ(bar::line(bar::ToBar::event("meeting", Json{{"z", 1}, {"a", 2}})),
            "{\"type\":\"event\",\"name\":\"meeting\",\"payload\":{\"z\":1,\"a\":2}}\n");
  EXPECT_EQ(bar::line(bar::ToBar::reply(7, Json(nullptr))), "{\"type\":\"reply\",\"id\":7,\"ok\":true,\"value\":null}\n");
  EXPECT_EQ(bar::line(bar::ToBar::reply(8, std::unexpected(std::string("no meeting")))),
            "{\"type\":\"reply\",\"id\":8,\"ok\":false,\"value\":\"no meeting\"}\n");
  EXPECT_EQ(bar::line(bar::ToApp{3, "meeting_state", Json::object()}),
            "{\"type\":\"invoke\",\"id\":3,\"cmd\":\"meeting_state\",\"args\":{}}\n");
}

TEST(SubtitleBarProtocol, ReadsWhatTheOtherSideWrites) {
  auto reply = bar::parse_to_bar(bar::line(bar::ToBar::reply(9, std::unexpected(std::string("x")))));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->type, bar::ToBar::Type::Reply);
  EXPECT_EQ(reply->id, 9u);
  EXPECT_FALSE(reply->ok);
  EXPECT_EQ(reply->value, "x");
  // "type" anywhere, unknown keys ignored, whitespace around the object.
  auto invoke = bar::parse_to_app(R"(  {"args":null,"extra":1,"cmd":"settings_get","id":4,"type":"invoke"} )");
  ASSERT_TRUE(invoke);
  EXPECT_EQ(invoke->id, 4u);
  EXPECT_EQ(invoke->cmd, "settings_get");
  EXPECT_TRUE(invoke->args.is_null());
  auto event = bar::parse_to_bar(R"({"payload":[1],"name":"settings:changed","type":"event"})");
  ASSERT_TRUE(event);
  EXPECT_EQ(event->name, "settings:changed");
}

TEST(SubtitleBarProtocol, RefusesBadLines) {
  const char* to_app[] = {
      "",
      "not json",
      "[1]",
      R"({"type":"show"})",
      R"({"type":"invoke","cmd":"meeting_stop","args":{}})",
      R"({"type":"invoke","id":-1,"cmd":"meeting_stop","args":{}})",
      R"({"type":"invoke","id":1.5,"cmd":"meeting_stop","args":{}})",
      R"({"type":"invoke","id":1,"cmd":2,"args":{}})",
      R"({"type":"invoke","id":1,"cmd":"meeting_stop"})",
      R"({"type":"invoke","id":1,"id":2,"cmd":"meeting_stop","args":{}})",
      R"({"type":"invoke","id":1,"cmd":"meeting_stop","args":{}} {})",
  };
  for (const char* l : to_app) EXPECT_FALSE(bar::parse_to_app(l)) << l;
  const char* to_bar[] = {
      R"({"type":"reply","id":1,"ok":"yes","value":null})",
      R"({"type":"reply","id":1,"ok":true})",
      R"({"type":"event","name":"meeting"})",
      R"({"type":"event","name":null,"payload":1})",
      R"({"type":"hide"})",
      R"({"type":"show","type":"show"})",
  };
  for (const char* l : to_bar) EXPECT_FALSE(bar::parse_to_bar(l)) << l;
  std::string deep(200, '[');
  EXPECT_FALSE(bar::parse_to_bar(R"({"type":"event","name":"x","payload":)" + deep + std::string(200, ']') + "}"));
}

TEST(SubtitleBar, ALateReplyOfAnEndedBarNeverReachesTheNextOne) {
  bar::Bar b;
  Pipe first, second;
  const auto g1 = b.next_generation();
  b.attach(g1, first.w);
  b.send(bar::ToBar::show());
  const auto g2 = b.next_generation();
  EXPECT_EQ(g2, g1 + 1);
  b.attach(g2, second.w);  // the first bar's input closes
  EXPECT_EQ(first.drain(), "{\"type\":\"show\"}\n");

  b.send_to(g1, bar::ToBar::reply(1, Json("late")));  // bar 1's task finishing now
  b.forget(g1);                                       // bar 1's reader ending now
  b.send_to(g2, bar::ToBar::reply(1, Json("mine")));
  EXPECT_TRUE(b.running());
  b.close_input();
  EXPECT_FALSE(b.running());
  EXPECT_EQ(second.drain(), "{\"type\":\"reply\",\"id\":1,\"ok\":true,\"value\":\"mine\"}\n");
}

TEST(SubtitleBar, ABarThatStopsReadingIsDroppedWithoutBlockingSenders) {
  bar::Bar b(std::chrono::milliseconds(200));
  Pipe stuck;  // nobody reads it
  b.attach(b.next_generation(), stuck.w);
  const std::string big(16 * 1024, 'x');
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 20; ++i) b.send(bar::ToBar::event("meeting", Json(big)));
  EXPECT_LT(std::chrono::steady_clock::now() - started, sorvane::testing::scaled(std::chrono::milliseconds(150)));
  EXPECT_TRUE(eventually([&] { return !b.running(); }));
  b.send(bar::ToBar::show());  // nothing to write to: ignored
}
