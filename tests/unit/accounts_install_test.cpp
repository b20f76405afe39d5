// Installing the tools: the release asset, the checked download with its
// progress, the unpacked executable, and the Claude install script.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <openssl/evp.h>
#include <zstd.h>

#include <future>

#include "accounts/install.hpp"
#include "ai_server.hpp"
#include "provider/claude_cli.hpp"
#include "provider/codex_cli.hpp"
#include "provider_tools.hpp"
#include "shell_support.hpp"
#include "text/hex.hpp"
#include "slowdown.hpp"

namespace sorvane {
namespace {

using nlohmann::json;
using testing::FakeTools;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kPrefix = "https://github.com/openai/codex/releases/download/";

TEST(PickAsset, ChoosesTheFirstAssetOfThatName) {
  const std::string name(accounts::kCodexAsset);
  const std::string url = kPrefix + "rust-v1/" + name;
  const std::string digest = "sha256:" + std::string(64, 'A');
  struct Case {
    const char* what;
    json release;
    std::string expected;  // "url size digest" or the error
  };
  const std::vector<Case> cases = {
      {"found", {{"assets", {{{"name", "other"}}, {{"name", name}, {"browser_download_url", url}, {"digest", digest}, {"size", 42}}}}},
       url + " 42 " + std::string(64, 'a')},
      {"size not usable", {{"assets", {{{"name", name}, {"browser_download_url", url}, {"digest", "sha256:ab"}, {"size", -1}}}}},
       url + " 0 ab"},
      {"no assets", json::object(), "The latest Codex release has no " + name},
      {"assets not an array", {{"assets", {{"name", name}}}}, "The latest Codex release has no " + name},
      {"first without address",
       {{"assets", {{{"name", name}, {"digest", digest}}, {{"name", name}, {"browser_download_url", url}, {"digest", digest}}}}},
       "no download address"},
      {"another host", {{"assets", {{{"name", name}, {"browser_download_url", "https://evil.example/x"}, {"digest", digest}}}}},
       "Unexpected download address https://evil.example/x"},
      {"prefix in upper case", {{"assets", {{{"name", name}, {"browser_download_url", url}, {"digest", "SHA256:" + std::string(64, 'a')}}}}},
       "The release does not publish a SHA-256 for Codex"},
      {"digest too short", {{"assets", {{{"name", name}, {"browser_download_url", url}, {"digest", "sha256:"}}}}},
       "The release does not publish a SHA-256 for Codex"},
      {"no digest", {{"assets", {{{"name", name}, {"browser_download_url", url}}}}},
       "The release does not publish a SHA-256 for Codex"},
  };
  for (const auto& c : cases) {
    auto a = accounts::pick_asset(c.release, name, kPrefix);
    EXPECT_EQ(a ? a->url + " " + std::to_string(a->size) + " " + a->digest : a.error(), c.expected) << c.what;
  }
  const unsigned char bytes[] = {0x00, 0x0f, 0xa5, 0xff};
  EXPECT_EQ(text::hex(bytes), "000fa5ff");
}

std::string zstd(const std::string& data) {
  std::string out(ZSTD_compressBound(data.size()), '\0');
  out.resize(ZSTD_compress(out.data(), out.size(), data.data(), data.size(), 3));
  return out;
}

std::string sha256(const std::string& data) {
  std::array<unsigned char, 32> d{};
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), d.data(), &n, EVP_sha256(), nullptr);
  return text::hex(std::span(d.data(), n));
}


struct Release {
  testing::AiServer server;
  shell_test::TempDir dir;
  accounts::ReleaseSource source{server.origin() + std::string(accounts::kReleaseIndexPath),
                                 server.origin() + "/openai/codex/releases/download/"};
  fs::path target = dir / "tools" / "codex";
  std::vector<std::optional<int>> progress;
  accounts::InstallLimits limits;

  std::string asset_url() const { return source.download_prefix + "rust-v9/" + std::string(accounts::kCodexAsset); }
  json index(const std::string& digest, std::uint64_t size) const {
    return {{"status", 200},
            {"body", json{{"assets", {{{"name", accounts::kCodexAsset}, {"browser_download_url", asset_url()},
                                        {"digest", "sha256:" + digest}, {"size", size}}}}}.dump()}};
  }
  std::expected<void, std::string> install() {
    return accounts::install_codex(target, source, [this](std::optional<std::uint8_t> p) {
      progress.push_back(p ? std::optional<int>(*p) : std::nullopt);
    }, limits);
  }
};

using shell_test::mode_of;

TEST(InstallCodex, DownloadsChecksAndUnpacks) {
  // Under an open umask too, the folder of the executable is the user's alone.
  shell_test::ScopedUmask open(0);
  Release r;
  const std::string program = "#!/bin/sh\necho codex-cli 9.9.9\n" + std::string(20000, '#');
  const std::string packed = zstd(program) + "trailing bytes after the frame";
  json chunks = json::array();
  const std::size_t step = (packed.size() + 9) / 10;
  for (std::size_t i = 0; i < packed.size(); i += step)
    chunks.push_back({{"b64", testing::base64(packed.substr(i, step))}, {"delay_ms", 30}});
  std::string upper = sha256(packed);
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  r.server.queue(json::array({r.index(upper, packed.size()),
                              {{"status", 302}, {"headers", {{"Location", r.server.origin() + "/objects/codex"}}}, {"body", ""}},
                              {{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"}}}, {"chunks", chunks}}}));
  auto done = r.install();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(shell_test::read_file(r.target), program);
  EXPECT_EQ(mode_of(r.target), 0755u);
  EXPECT_EQ(mode_of(r.dir / "tools"), 0700u);
  EXPECT_EQ(provider::codex_cli::run(r.target, {"--version"}, 5s), "codex-cli 9.9.9\n");
  // A folder others can write is refused, with the reason.
  fs::permissions(r.dir / "tools", fs::perms(0777));
  EXPECT_EQ(provider::codex_cli::run(r.target, {"--version"}, 5s),
            std::unexpected("refusing to run " + r.target.string() + ": the folder " + (r.dir / "tools").string() +
                            " can be written by every user"));
  fs::permissions(r.dir / "tools", fs::perms(0755));
  EXPECT_FALSE(fs::exists(r.dir / "tools" / "codex.partial"));
  ASSERT_GE(r.progress.size(), 3u);
  EXPECT_EQ(r.progress.front(), std::nullopt);
  EXPECT_EQ(r.progress.back(), 100);
  for (std::size_t i = 2; i < r.progress.size(); ++i) EXPECT_LT(*r.progress[i - 1], *r.progress[i]);
  auto requests = r.server.requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0]["path"], std::string(accounts::kReleaseIndexPath));
  EXPECT_EQ(testing::AiServer::header(requests[0], "user-agent"), "Sorvane");
  EXPECT_EQ(requests[2]["path"], "/objects/codex");
}

TEST(InstallCodex, WithoutALengthTheFirstChunkIsTheWhole) {
  Release r;
  const std::string packed = zstd("tool");
  r.server.queue(json::array({r.index(sha256(packed), 0), {{"status", 200}, {"chunks", {{{"b64", testing::base64(packed)}}}}}}));
  ASSERT_TRUE(r.install());
  EXPECT_EQ(r.progress, (std::vector<std::optional<int>>{std::nullopt, 100}));
}

TEST(InstallCodex, FailuresLeaveTheOldToolInPlace) {
  const std::string packed = zstd("new tool");
  const std::string digest = sha256(packed);
  struct Case {
    const char* what;
    std::function<json(Release&)> answers;
    std::function<void(Release&)> prepare;
    std::string expected;  // the start of the error
  };
  const std::vector<Case> cases = {
      {"index refused", [](Release&) { return json::array({{{"status", 500}, {"body", "{}"}}}); }, nullptr,
       "Could not look up the latest Codex: HTTP status 500"},
      {"index not JSON", [](Release&) { return json::array({{{"status", 200}, {"body", "<html>"}}}); }, nullptr,
       "error decoding response body: "},
      {"no such asset", [](Release&) { return json::array({{{"status", 200}, {"body", R"({"assets":[]})"}}}); }, nullptr,
       "The latest Codex release has no codex-x86_64-unknown-linux-musl.zst"},
      {"digest mismatch",
       [&](Release& r) { return json::array({r.index(std::string(64, '0'), 0), {{"status", 200}, {"body_b64", testing::base64(packed)}}}); },
       nullptr, "The Codex download is damaged (SHA-256 " + digest + ", expected " + std::string(64, '0') + ")"},
      {"download refused", [&](Release& r) { return json::array({r.index(digest, 0), {{"status", 404}, {"body", ""}}}); },
       nullptr, "Could not download Codex: HTTP status 404"},
      {"redirect to plain http",
       [&](Release& r) {
         return json::array({r.index(digest, 0), {{"status", 302}, {"headers", {{"Location", "http://example.com/x"}}}, {"body", ""}}});
       },
       nullptr, "Could not download Codex: refused to follow a redirect to http://example.com/x"},
      {"declared size too large", [&](Release& r) { return json::array({r.index(digest, 5000)}); },
       [](Release& r) { r.limits.max_download = 1000; }, "Could not download Codex: larger than"},
      {"length too large",
       [&](Release& r) { return json::array({r.index(digest, 0), {{"status", 200}, {"body", std::string(5000, 'x')}}}); },
       [](Release& r) { r.limits.max_download = 1000; }, "Could not download Codex: larger than"},
      {"not zstandard",
       [&](Release& r) { return json::array({r.index(sha256("plain"), 0), {{"status", 200}, {"body", "plain"}}}); }, nullptr,
       "Could not unpack Codex: "},
      {"cut frame",
       [&](Release& r) {
         const std::string cut = packed.substr(0, packed.size() - 3);
         return json::array({r.index(sha256(cut), 0), {{"status", 200}, {"body_b64", testing::base64(cut)}}});
       },
       nullptr, "Could not unpack Codex: "},
      {"unpacks too large",
       [&](Release& r) { return json::array({r.index(digest, 0), {{"status", 200}, {"body_b64", testing::base64(packed)}}}); },
       [](Release& r) { r.limits.max_unpacked = 3; }, "Could not unpack Codex: larger than"},
      // The limit holds for the index too, which a loaded machine may be slow
      // to answer: it is long enough for that, and the download's pause far longer.
      {"idle download",
       [&](Release& r) {
         const auto pause = testing::scaled(2s) + 30s;
         return json::array({r.index(digest, 0),
                             {{"status", 200},
                              {"chunks", {{{"b64", testing::base64(packed.substr(0, 4))}},
                                          {{"b64", testing::base64(packed.substr(4))}, {"delay_ms", pause.count()}}}}}});
       },
       [](Release& r) { r.limits.idle = testing::scaled(2s); }, "The Codex download broke off: no data for"},
  };
  for (const auto& c : cases) {
    Release r;
    shell_test::write_file(r.target, "old tool");
    if (c.prepare) c.prepare(r);
    r.server.queue(c.answers(r));
    auto done = r.install();
    ASSERT_FALSE(done) << c.what;
    EXPECT_TRUE(done.error().starts_with(c.expected)) << c.what << ": " << done.error();
    EXPECT_EQ(shell_test::read_file(r.target), "old tool") << c.what;
  }

  // A failed rename keeps what is at the target and leaves the temporary file.
  Release r;
  fs::create_directories(r.target / "inside");
  r.server.queue(json::array({r.index(digest, 0), {{"status", 200}, {"body_b64", testing::base64(packed)}}}));
  EXPECT_FALSE(r.install());
  EXPECT_TRUE(fs::is_directory(r.target / "inside"));
  EXPECT_EQ(shell_test::read_file(r.dir / "tools" / "codex.partial"), "new tool");

  Release none;
  EXPECT_EQ(accounts::install_codex(std::nullopt, none.source, nullptr),
            std::unexpected(std::string("no folder to install Codex in")));
  EXPECT_EQ(accounts::install_codex(fs::path("codex"), none.source, nullptr).error().substr(0, 5), "Could");
}

TEST(InstallCodex, OneInstallationAtATime) {
  Release r;
  r.server.queue(json::array({{{"status", 500}, {"body", "{}"}, {"hang_before_head", 1}}}));
  auto first = std::async(std::launch::async, [&] { return r.install(); });
  ASSERT_TRUE(testing::eventually([&] { return !r.server.requests().empty(); }));
  EXPECT_EQ(accounts::install_codex(r.target, r.source, nullptr),
            std::unexpected(std::string("Codex is already being installed")));
  EXPECT_FALSE(first.get());
}

struct Installer {
  FakeTools tools;
  testing::AiServer server;
  std::shared_ptr<provider::claude_cli::ClaudeCli> claude =
      provider::claude_cli::ClaudeCli::create(tools.root() / "work", "sonnet");
  std::vector<std::optional<int>> progress;
  accounts::InstallLimits limits;
  std::expected<void, std::string> install(const json& answer) {
    server.queue(json::array({answer}));
    return accounts::install_claude(*claude, server.origin() + "/install.sh", [this](std::optional<std::uint8_t> p) {
      progress.push_back(p ? std::optional<int>(*p) : std::nullopt);
    }, limits);
  }
};

TEST(InstallClaude, RunsTheWholeScriptAndFindsTheTool) {
  Installer i;
  const std::string script = "set -e\nmkdir -p \"$HOME/.local/bin\"\nln -s " + std::string(SORVANE_FIXTURES) +
                             "/tools/fake-tool \"$HOME/.local/bin/claude\"\necho installed\n";
  auto done = i.install({{"status", 200}, {"body", script}});
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(i.claude->exe(), i.tools.root() / "home" / ".local" / "bin" / "claude");
  EXPECT_EQ(i.progress, (std::vector<std::optional<int>>{std::nullopt}));
}

TEST(InstallClaude, Failures) {
  struct Case {
    const char* what;
    json answer;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"fails", {{"status", 200}, {"body", "echo working\necho '  no space left  ' >&2\nexit 1\n"}},
       "The Claude Code installer failed: no space left"},
      {"no tool afterwards", {{"status", 200}, {"body", "echo ' all done '\n"}}, "The Claude Code installer failed: all done"},
      {"silent failure", {{"status", 200}, {"body", "exit 3\n"}}, "The Claude Code installer failed: "},
      {"empty script", {{"status", 200}, {"body", ""}}, "The Claude Code installer failed: the install script is empty"},
      {"not found", {{"status", 404}, {"body", "echo never\n"}}, "The Claude Code installer failed: HTTP status 404"},
      {"cut off", {{"status", 200}, {"chunks", {{{"data", "touch \"$HOME/ran\"\n"}}}}, {"cut", true}},
       "The Claude Code installer failed: "},
  };
  for (const auto& c : cases) {
    Installer i;
    auto done = i.install(c.answer);
    ASSERT_FALSE(done) << c.what;
    if (std::string(c.what) == "cut off") {
      EXPECT_FALSE(fs::exists(i.tools.root() / "home" / "ran"));  // half a script never runs
      EXPECT_GT(done.error().size(), c.expected.size());
    } else {
      EXPECT_EQ(done.error(), c.expected) << c.what;
    }
  }
  Installer slow;
  slow.limits.installer = 1s;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(slow.install({{"status", 200}, {"body", "sleep 30\n"}}),
            std::unexpected(std::string("The Claude Code installer did not finish in 10 minutes")));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, sorvane::testing::scaled(10s));
}

}  // namespace
}  // namespace sorvane
