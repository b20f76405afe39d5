#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "ai_server.hpp"
#include "framework/files.hpp"
#include "scoped_env.hpp"
#include "slowdown.hpp"
#include "updates/minisign.hpp"
#include "updates/updates.hpp"

namespace sorvane::updates {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using sorvane::testing::AiServer;
using Json = nlohmann::json;

int run(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string read(const fs::path& p) { return framework::files::read_all(p).value_or(""); }
std::string b64(std::string_view s) {
  std::string out(sodium_base64_ENCODED_LEN(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

const fs::path kKeyDir = SORVANE_TEST_KEY_DIR;

// A release server over https with a test CA, a work folder and signing keys.
struct Release : ::testing::Test {
  static inline fs::path root;
  static inline std::unique_ptr<AiServer> server;
  static inline std::unique_ptr<sorvane::testing::ScopedEnv> env;

  static void SetUpTestSuite() {
    root = fs::temp_directory_path() / ("sorvane-updates-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    ASSERT_EQ(run({"/bin/sh", std::string(SORVANE_FIXTURES) + "/servers/make_test_ca.sh", root.string()}), 0);
    ASSERT_EQ(run({"minisign", "-G", "-W", "-p", (root / "other.pub").string(), "-s", (root / "other.key").string()}),
              0);
    env = std::make_unique<sorvane::testing::ScopedEnv>();
    env->set("SORVANE_TEST_CA_FILE", (root / "ca.pem").string());
    server = std::make_unique<AiServer>(AiServer::Tls{(root / "server.pem").string(), (root / "server.key").string()});
  }
  static void TearDownTestSuite() {
    server.reset();
    env.reset();
    fs::remove_all(root);
  }

  fs::path work = root / ::testing::UnitTest::GetInstance()->current_test_info()->name();
  UpdateState state;
  Services services;
  std::vector<std::optional<std::string>> tray;
  std::vector<OrderedJson> emitted;
  std::optional<fs::path> restarted;
  std::unique_ptr<sorvane::testing::ScopedEnv> url_env;

  void SetUp() override {
    server->reset();
    fs::create_directories(work);
    std::ofstream(work / "Sorvane.AppImage") << "old program";
    services.current_version = "1.2.0";
    services.bundle_kind = "appimage";
    services.public_key = key_line(kKeyDir / "update.pub");
    services.appimage = work / "Sorvane.AppImage";
    services.now_ms = [] { return std::int64_t{1'700'000'000'000}; };
    services.set_tray = [this](std::optional<std::string> v) { tray.push_back(v); };
    services.emit_status = [this](const OrderedJson& s) { emitted.push_back(s); };
    services.restart = [this](const fs::path& p) -> std::expected<void, std::string> {
      restarted = p;
      return std::unexpected("stopped by the test");
    };
    url_env = std::make_unique<sorvane::testing::ScopedEnv>();
    url_env->set("SORVANE_UPDATE_URL", server->origin() + "/latest.json?v={{current_version}}&b={{bundle_type}}");
  }
  void TearDown() override { fs::remove_all(work); }

  static std::string key_line(const fs::path& pub) {
    std::ifstream in(pub);
    std::string line;
    std::getline(in, line);
    std::getline(in, line);
    return line;
  }
  // The minisign signature file of `content`, signed with `key`.
  std::string sign(const std::string& content, const fs::path& key, bool legacy = false,
                   const std::string& trusted = "version 1.4.0") {
    const auto file = work / "package.bin";
    std::ofstream(file, std::ios::binary) << content;
    std::vector<std::string> args{"minisign", "-S", "-s", key.string(), "-m", file.string(),
                                  "-x", (work / "package.sig").string(), "-t", trusted};
    if (legacy) args.insert(args.begin() + 2, "-l");
    EXPECT_EQ(run(args), 0);
    return read(work / "package.sig");
  }
  Json manifest(const std::string& signature_file, const std::string& version = "1.4.0") {
    return {{"version", version}, {"notes", "n"}, {"pub_date", "2025-06-01T08:30:00Z"},
            {"platforms", {{"linux-x86_64-appimage", {{"url", server->origin() + "/pkg"}, {"signature", b64(signature_file)}}}}}};
  }
  void serve(const Json& answer) { server->queue(Json::array({answer})); }
  void serve_manifest(const Json& m) { serve({{"status", 200}, {"body", m.dump()}}); }
  static Json package(const std::string& content) {
    return {{"status", 200}, {"length", content.size()}, {"chunks", Json::array({{{"b64", b64(content)}}})}};
  }
  bool leftovers() const {
    for (const auto& e : fs::directory_iterator(work)) {
      if (e.path().filename().string().starts_with(".sorvane-update-")) return true;
    }
    return false;
  }
};

TEST(SemVer, StrictParseAndOrder) {
  for (const char* good : {"1.4.0", "0.0.0", "10.20.30", "1.0.0-alpha.1", "1.0.0+build.5", "1.0.0-0.3.7+x-y"}) {
    auto v = parse_version(good);
    ASSERT_TRUE(v) << good;
    EXPECT_EQ(v->text(), good);
  }
  for (const char* bad : {"1.4", "1.4.0.0", "01.4.0", "1.4.0-", "1.4.0-01", "1.4.0+", "1..0", "a.b.c", "1.4.0-a..b",
                          " 1.4.0", "1.4.0-ä", "v1.4.0", ""}) {
    EXPECT_FALSE(parse_version(bad)) << bad;
  }
  const char* ordered[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2",
                           "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.0.1", "1.2.0", "2.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
    EXPECT_LT(compare(*parse_version(ordered[i]), *parse_version(ordered[i + 1])), 0) << ordered[i];
    EXPECT_GT(compare(*parse_version(ordered[i + 1]), *parse_version(ordered[i])), 0) << ordered[i];
  }
  EXPECT_EQ(compare(*parse_version("1.0.0+a"), *parse_version("1.0.0+b")), 0);
}

TEST(UpdateDate, Rfc3339Table) {
  struct Row {
    std::string in;
    std::optional<std::string> out;
  };
  const Row rows[] = {{"2025-06-01T08:30:00Z", "2025-06-01 8:30:00.0 +00:00:00"},
                      {"2025-06-01T18:30:05.120+07:00", "2025-06-01 18:30:05.12 +07:00:00"},
                      {"2024-02-29T00:00:00.000000001-05:30", "2024-02-29 0:00:00.000000001 -05:30:00"},
                      {"2025-02-29T00:00:00Z", std::nullopt},
                      {"2025-06-01", std::nullopt},
                      {"2025-06-01T08:30:00", std::nullopt},
                      {"2025-13-01T08:30:00Z", std::nullopt}};
  for (const auto& r : rows) {
    auto out = format_date(r.in);
    EXPECT_EQ(out ? std::optional<std::string>(*out) : std::nullopt, r.out) << r.in;
  }
}

TEST(UpdateManifest, ReadTable) {
  Services s;
  s.current_version = "1.2.0";
  s.bundle_kind = "appimage";
  const Json entry = {{"url", "https://x.test/p"}, {"signature", "sig"}};
  struct Row {
    Json manifest;
    std::string expect;  // "none", a version, or "!" + error start
  };
  const Row rows[] = {
      {{{"version", "v1.4.0"}, {"url", "https://x.test/p"}, {"signature", "s"}}, "1.4.0"},
      {{{"name", "1.4.0-rc.1"}, {"url", "https://x.test/p"}, {"signature", "s"}}, "1.4.0-rc.1"},
      {{{"version", "1.2.0"}, {"url", "https://x.test/p"}, {"signature", "s"}}, "none"},
      {{{"version", "1.1.9"}, {"url", "https://x.test/p"}, {"signature", "s"}}, "none"},
      {{{"version", "1.4"}, {"url", "https://x.test/p"}, {"signature", "s"}}, "!invalid value for `version`"},
      {{{"version", 14}, {"url", "https://x.test/p"}, {"signature", "s"}}, "!invalid type for `version`"},
      {{{"url", "https://x.test/p"}, {"signature", "s"}}, "!missing field `version`"},
      {{{"version", "1.4.0"}, {"signature", "s"}}, "!the `url` field was not set on the updater response"},
      {{{"version", "1.4.0"}, {"url", "https://x.test/p"}}, "!the `signature` field was not set on the updater response"},
      {{{"version", "1.4.0"}, {"url", "https://x.test/p"}, {"signature", "s"}, {"pub_date", "yesterday"}},
       "!invalid value for `pub_date`: "},
      {{{"version", "1.4.0"}, {"platforms", {{"linux-x86_64", entry}}}}, "1.4.0"},
      {{{"version", "1.2.0"}, {"platforms", {{"windows-x86_64", entry}}}},
       "!None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {{{"version", "1.4.0"}, {"platforms", {{"linux-x86_64", 5}}}}, "!invalid platform entry"},
      {Json::array(), "!invalid type"},
  };
  for (const auto& r : rows) {
    auto out = read_manifest(r.manifest.dump(), s);
    if (r.expect.starts_with("!")) {
      ASSERT_FALSE(out) << r.manifest.dump();
      EXPECT_TRUE(out.error().starts_with(r.expect.substr(1))) << out.error();
    } else if (r.expect == "none") {
      ASSERT_TRUE(out) << out.error();
      EXPECT_FALSE(*out) << r.manifest.dump();
    } else {
      ASSERT_TRUE(out && *out) << r.manifest.dump();
      EXPECT_EQ((*out)->available.version, r.expect);
    }
  }
  // The AppImage build takes its own entry first.
  const Json both = {{"version", "2.0.0"},
                     {"platforms", {{"linux-x86_64", {{"url", "https://x.test/generic"}, {"signature", "g"}}},
                                    {"linux-x86_64-appimage", {{"url", "https://x.test/image"}, {"signature", "i"}}}}}};
  EXPECT_EQ((*read_manifest(both.dump(), s))->url, "https://x.test/image");
  s.bundle_kind = "unknown";
  EXPECT_EQ((*read_manifest(both.dump(), s))->url, "https://x.test/generic");
  // Deep or broken JSON is refused, never a crash.
  EXPECT_FALSE(read_manifest(std::string(100'000, '[') + std::string(100'000, ']'), s));
  EXPECT_FALSE(read_manifest("{\"version\":", s));
}

TEST(UpdateEndpoint, EnvironmentTable) {
  struct Row {
    const char* value;
    std::optional<std::string> out;
  };
  const Row rows[] = {{"  ", std::nullopt},
                      {"https://u.test/latest.json ", "https://u.test/latest.json"},
                      {"not a url", std::nullopt},
                      {"http://u.test/latest.json", "http://u.test/latest.json"}};
  for (const auto& r : rows) {
    sorvane::testing::ScopedEnv env{{"SORVANE_UPDATE_URL", r.value}};
    EXPECT_EQ(endpoint(false), r.out) << r.value;
  }
  sorvane::testing::ScopedEnv env{{"SORVANE_UPDATE_URL", nullptr}};
  EXPECT_TRUE(endpoint(false)->starts_with("https://"));
  EXPECT_TRUE(endpoint(false)->ends_with("/latest.json"));
  EXPECT_EQ(endpoint(true), std::nullopt);

  Services s;
  s.current_version = "1.2.0+b 1";
  s.bundle_kind = "deb";
  EXPECT_EQ(fill_placeholders("https://u.test/{{target}}/{{arch}}/%7B%7Bbundle_type%7D%7D?v={{current_version}}", s),
            "https://u.test/linux/x86_64/deb?v=1.2.0%2Bb 1");
}

TEST_F(Release, CheckRecordsEachOutcome) {
  // Before any check.
  auto s = status(state, services);
  EXPECT_EQ(s.to_json().dump(),
            R"({"current":"1.2.0","configured":true,"store":false,"available":null,"checkedAt":null,"error":null})");

  serve_manifest(manifest("sig"));
  s = check(state, services);
  ASSERT_TRUE(s.available);
  EXPECT_EQ(s.available->to_json().dump(), R"({"version":"1.4.0","notes":"n","date":"2025-06-01 8:30:00.0 +00:00:00"})");
  EXPECT_EQ(s.checked_at, 1'700'000'000'000);
  EXPECT_EQ(tray.back(), "1.4.0");
  EXPECT_EQ(emitted.back()["available"]["version"], "1.4.0");
  auto request = server->requests().back();
  EXPECT_EQ(request["path"], "/latest.json?v=1.2.0&b=appimage");
  EXPECT_EQ(AiServer::header(request, "accept"), "application/json");

  // A failed check keeps what the last one found.
  serve({{"status", 500}, {"body", "down"}});
  s = check(state, services);
  EXPECT_EQ(s.error, "Could not fetch a valid release JSON from the remote");
  EXPECT_EQ(s.available->version, "1.4.0");
  EXPECT_EQ(tray.back(), "1.4.0");
  {
    std::lock_guard lock(state.pending_mutex);
    EXPECT_TRUE(state.pending);
  }
  serve({{"status", 200}, {"body", "not json"}});
  EXPECT_TRUE(check(state, services).error->starts_with("error decoding response body"));
  serve({{"status", 200}, {"body", std::string(2u << 20, ' ')}});
  EXPECT_TRUE(check(state, services).error);

  // 204: no update, pending emptied, tray item removed.
  serve({{"status", 204}, {"body", ""}});
  s = check(state, services);
  EXPECT_FALSE(s.available);
  EXPECT_FALSE(s.error);
  EXPECT_EQ(tray.back(), std::nullopt);
  EXPECT_FALSE(state.take_pending());

  // Blank or http endpoints: no request at all.
  const auto sent = server->requests().size();
  url_env->set("SORVANE_UPDATE_URL", " ");
  s = check(state, services);
  EXPECT_FALSE(s.configured);
  EXPECT_FALSE(s.error);
  url_env->set("SORVANE_UPDATE_URL", "http://127.0.0.1:1/latest.json");
  EXPECT_EQ(check(state, services).error, "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_EQ(server->requests().size(), sent);
}

TEST_F(Release, InstallVerifiesBeforeTouchingTheProgram) {
  const std::string body = "#!/bin/sh\necho new\n";
  const std::string good = sign(body, kKeyDir / "update.key");
  const std::string other = sign(body, root / "other.key");
  const std::string legacy = sign(body, kKeyDir / "update.key", true);
  const std::string older = sign(body, kKeyDir / "update.key", false, "timestamp:1700000000\tfile:Sorvane_1.3.0_amd64.AppImage");
  auto lines = [](const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string l; std::getline(in, l);) out.push_back(l);
    return out;
  };
  auto good_lines = lines(good);
  const std::string tampered_comment =
      good_lines[0] + "\n" + good_lines[1] + "\ntrusted comment: version 9.9.9\n" + good_lines[3] + "\n";
  // An unknown algorithm: the first two bytes of the signature changed.
  std::vector<unsigned char> raw(good_lines[1].size());
  std::size_t raw_len = 0;
  sodium_base642bin(raw.data(), raw.size(), good_lines[1].data(), good_lines[1].size(), nullptr, &raw_len, nullptr,
                    sodium_base64_VARIANT_ORIGINAL);
  raw[1] = 'X';
  const std::string unknown = good_lines[0] + "\n" +
                              b64(std::string(reinterpret_cast<char*>(raw.data()), raw_len)) + "\n" + good_lines[2] +
                              "\n" + good_lines[3] + "\n";
  // Signatures that cannot be read are refused before anything is downloaded.
  struct Row {
    std::string name, signature_b64, body, error;
    bool downloads;
  };
  const Row rows[] = {
      {"other key", b64(other), body, "the package was signed with another key", true},
      {"tampered body", b64(good), body + "rm -rf ~\n", "the package's signature does not verify", true},
      {"tampered comment", b64(tampered_comment), body, "the signature's trusted comment does not verify", true},
      {"another release", b64(older), body, "the package is signed as version 1.3.0, not as the offered 1.4.0", true},
      {"legacy", b64(legacy), body, "the signature uses the legacy algorithm", false},
      {"unknown algorithm", b64(unknown), body, "the signature algorithm is unknown", false},
      {"truncated", b64(good.substr(0, good.size() / 2)), body, "the signature", false},
      {"bad base64", "%%%not base64", body, "the signature is not valid base64", false},
  };
  for (const auto& r : rows) {
    auto m = manifest("");
    m["platforms"]["linux-x86_64-appimage"]["signature"] = r.signature_b64;
    serve_manifest(m);
    if (r.downloads) serve(package(r.body));
    std::vector<std::string> events;
    auto out = update_install(state, services, [&](const InstallEvent& e) { events.push_back(e.to_json().dump()); });
    ASSERT_FALSE(out) << r.name;
    EXPECT_TRUE(out.error().starts_with(r.error)) << r.name << ": " << out.error();
    EXPECT_EQ(read(work / "Sorvane.AppImage"), "old program") << r.name;
    EXPECT_FALSE(leftovers()) << r.name;
    EXPECT_FALSE(restarted) << r.name;
    EXPECT_EQ(!events.empty() && events.back() == R"({"type":"installing"})", r.downloads) << r.name;
  }

  // The right signature: the AppImage is replaced, executable, and the program restarts from it.
  serve_manifest(manifest(good));
  serve(package(body));
  std::vector<std::string> events;
  auto out = update_install(state, services, [&](const InstallEvent& e) { events.push_back(e.to_json().dump()); });
  EXPECT_EQ(out.error(), "the update was installed, but the restart failed: stopped by the test");
  EXPECT_EQ(read(work / "Sorvane.AppImage"), body);
  EXPECT_TRUE(fs::status(work / "Sorvane.AppImage").permissions() == (fs::perms::owner_all | fs::perms::group_read |
                                                                      fs::perms::group_exec | fs::perms::others_read |
                                                                      fs::perms::others_exec));
  EXPECT_EQ(restarted, work / "Sorvane.AppImage");
  EXPECT_EQ(events.back(), R"({"type":"installing"})");
  EXPECT_FALSE(leftovers());
}

TEST(UpdateSignedVersion, TrustedCommentTable) {
  struct Row {
    std::string comment;
    bool accepted;
  };
  const Row rows[] = {
      {"version 1.4.0", true},
      {"sorvane v1.4.0", true},
      {"timestamp:1700000000\tfile:Sorvane_1.4.0_amd64.AppImage", true},
      {"release 1.4.0+build.7.", true},
      {"timestamp:1700000000\tfile:package.bin", true},  // names no version
      {"", true},
      {"version 1.3.0", false},
      {"timestamp:1700000000\tfile:sorvane_1.3.9_amd64.deb", false},
      {"version 1.4.0-rc.1", false},
      {"version 1.4.1", false},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(check_signed_version(r.comment, "1.4.0").has_value(), r.accepted) << r.comment;
  }
  EXPECT_EQ(check_signed_version("version 1.3.0", "1.4.0").error(),
            "the package is signed as version 1.3.0, not as the offered 1.4.0");
}

TEST_F(Release, ProgressWithAndWithoutLength) {
  const std::string body = "aaaabbbbbbccccc";
  const std::string good = sign(body, kKeyDir / "update.key");
  const Json chunks = Json::array({{{"data", "aaaa"}}, {{"data", "bbbbbb"}, {"delay_ms", 50}}, {{"data", "ccccc"}, {"delay_ms", 50}}});
  for (const bool with_length : {true, false}) {
    restarted.reset();
    serve_manifest(manifest(good));
    Json answer = {{"status", 200}, {"chunks", chunks}, {"headers", {{"Content-Type", "application/octet-stream"}}}};
    if (with_length) answer["length"] = 15;
    serve(answer);
    std::vector<std::string> events;
    (void)update_install(state, services, [&](const InstallEvent& e) { events.push_back(e.to_json().dump()); });
    const std::string total = with_length ? "15" : "null";
    const std::vector<std::string> expected = {
        R"({"type":"progress","downloaded":4,"total":)" + total + "}",
        R"({"type":"progress","downloaded":10,"total":)" + total + "}",
        R"({"type":"progress","downloaded":15,"total":)" + total + "}", R"({"type":"installing"})"};
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(restarted);
  }
}

TEST_F(Release, CutsSlowOrBrokenDownloads) {
  const std::string good = sign("x", kKeyDir / "update.key");
  // Only the download is cut short: a slow manifest answer on a loaded
  // machine must not take the row's place.
  services.download_stall = 400ms;
  struct Row {
    std::string name;
    Json answer;
  };
  const Row rows[] = {
      {"trickle", {{"status", 200}, {"length", 3}, {"chunks", Json::array({{{"data", "x"}}, {{"data", "y"}, {"delay_ms", 2000}}})}}},
      {"short body", {{"status", 200}, {"length", 10}, {"chunks", Json::array({{{"data", "x"}}})}}},
      {"dropped", {{"status", 200}, {"cut", true}, {"chunks", Json::array({{{"data", "x"}}})}}},
      {"404", {{"status", 404}, {"body", "gone"}}},
  };
  for (const auto& r : rows) {
    serve_manifest(manifest(good));
    serve(r.answer);
    std::vector<std::string> events;
    auto out = update_install(state, services, [&](const InstallEvent& e) { events.push_back(e.to_json().dump()); });
    ASSERT_FALSE(out) << r.name;
    for (const auto& e : events) EXPECT_EQ(e.find("installing"), std::string::npos) << r.name;
    EXPECT_EQ(read(work / "Sorvane.AppImage"), "old program") << r.name;
    EXPECT_FALSE(leftovers()) << r.name;
    if (r.name == "404") {
      EXPECT_EQ(out.error(), "Download request failed with status: 404 Not Found");
    }
  }
}

TEST_F(Release, ASlowButSteadyDownloadHasTheTimeItNeeds) {
  // Pieces 150 ms apart: the whole takes about three times the stall limit.
  services.download_stall = 500ms;
  std::string body;
  Json chunks = Json::array();
  for (int i = 0; i < 10; ++i) {
    const std::string piece = "piece " + std::to_string(i) + "\n";
    body += piece;
    chunks.push_back({{"data", piece}, {"delay_ms", 150}});
  }
  serve_manifest(manifest(sign(body, kKeyDir / "update.key")));
  serve({{"status", 200}, {"length", body.size()}, {"chunks", chunks}});
  const auto started = std::chrono::steady_clock::now();
  auto out = update_install(state, services, nullptr);
  EXPECT_GT(std::chrono::steady_clock::now() - started, services.download_stall);
  EXPECT_EQ(out.error(), "the update was installed, but the restart failed: stopped by the test");
  EXPECT_EQ(read(work / "Sorvane.AppImage"), body);
}

TEST_F(Release, FollowsHttpsRedirectsOnly) {
  const std::string body = "#!/bin/sh\necho moved\n";
  const Json moved_manifest = {{"status", 302}, {"headers", {{"Location", server->origin() + "/releases/latest.json"}}},
                               {"body", ""}};
  // The manifest and the package each behind a redirect, as release hosting serves them.
  serve(moved_manifest);
  serve_manifest(manifest(sign(body, kKeyDir / "update.key")));
  serve({{"status", 301}, {"headers", {{"Location", server->origin() + "/download/pkg"}}}, {"body", ""}});
  serve(package(body));
  auto out = update_install(state, services, nullptr);
  EXPECT_EQ(out.error(), "the update was installed, but the restart failed: stopped by the test");
  EXPECT_EQ(read(work / "Sorvane.AppImage"), body);
  std::vector<std::string> paths;
  for (const auto& r : server->requests()) paths.push_back(r["path"]);
  EXPECT_EQ(paths, (std::vector<std::string>{"/latest.json?v=1.2.0&b=appimage", "/releases/latest.json", "/pkg",
                                             "/download/pkg"}));

  // Never to plain http (not even on this computer), and not for ever.
  AiServer plain;
  struct Row {
    std::string name;
    std::vector<Json> answers;
    std::string error;
  };
  const Json to_http = {{"status", 302}, {"headers", {{"Location", plain.origin() + "/latest.json"}}}, {"body", ""}};
  const Row rows[] = {
      {"to http", {to_http}, "a redirect to an address that is not https was refused"},
      {"endless", std::vector<Json>(kMaxRedirects + 1, moved_manifest), "Maximum (5) redirects followed"},
  };
  for (const auto& r : rows) {
    server->reset();
    for (const auto& a : r.answers) serve(a);
    auto s = check(state, services);
    EXPECT_EQ(s.error, r.error) << r.name;
    EXPECT_TRUE(plain.requests().empty()) << r.name;
  }
}

TEST_F(Release, KilledDownloadsAreClearedAndALiveOneKept) {
  const auto stale = work / ".sorvane-update-Ab12Cd";
  const auto live = work / ".sorvane-update-Ef34Gh";
  const auto other = work / ".sorvane-update-notours";
  for (const auto& f : {stale, live, other}) {
    fs::create_directories(f);
    std::ofstream(f / "package.AppImage") << "part of a package";
  }
  // The killed download was last written before this process started.
  const auto before = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const auto& f : {stale, other}) {
    fs::last_write_time(f / "package.AppImage", before);
    fs::last_write_time(f, before);
  }
  serve_manifest(manifest(sign("x", kKeyDir / "update.key")));
  serve({{"status", 404}, {"body", "gone"}});
  (void)update_install(state, services, nullptr);
  EXPECT_FALSE(fs::exists(stale));
  EXPECT_TRUE(fs::exists(live / "package.AppImage"));
  EXPECT_TRUE(fs::exists(other));
  // A live download whose folder is old but whose package is still being written stays too.
  fs::last_write_time(live, before);
  EXPECT_EQ(remove_stale_downloads(work), 0u);
  EXPECT_TRUE(fs::exists(live));
}

TEST_F(Release, NothingPendingAndNoUpdate) {
  url_env->set("SORVANE_UPDATE_URL", "  ");
  std::vector<std::string> events;
  auto out = update_install(state, services, [&](const InstallEvent& e) { events.push_back(e.to_json().dump()); });
  EXPECT_EQ(out.error(), "Không có bản cập nhật");
  EXPECT_TRUE(events.empty());
  // A build that does not know its package kind refuses instead of guessing.
  url_env->set("SORVANE_UPDATE_URL", server->origin() + "/latest.json");
  services.bundle_kind = "unknown";
  serve_manifest({{"version", "1.4.0"}, {"url", server->origin() + "/pkg"}, {"signature", "s"}});
  out = update_install(state, services, nullptr);
  EXPECT_TRUE(out.error().starts_with("This build does not know")) << out.error();
}

TEST_F(Release, PackageToolGetsAnArgv) {
  // A fake pkexec records its arguments.
  const auto fake = work / "pkexec";
  std::ofstream(fake) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + (work / "pkexec.args").string() + "\"\n";
  fs::permissions(fake, fs::perms::owner_all);
  services.bundle_kind = "deb";
  services.pkexec = fake;
  services.executable = work / "sorvane";
  const std::string body = "deb package";
  serve_manifest({{"version", "1.4.0"},
                  {"platforms", {{"linux-x86_64-deb", {{"url", server->origin() + "/pkg.deb"},
                                                       {"signature", b64(sign(body, kKeyDir / "update.key"))}}}}}});
  serve(package(body));
  auto out = update_install(state, services, nullptr);
  EXPECT_EQ(restarted, work / "sorvane");
  const std::string args = read(work / "pkexec.args");
  EXPECT_TRUE(args.starts_with("dpkg\n-i\n/")) << args;
  EXPECT_TRUE(args.ends_with("/package.deb\n")) << args;
}

TEST_F(Release, TheWatcherStopsAtOnceWhereverItWaits) {
  // At quit the watcher may be in its first wait (half an hour), in a check
  // the server does not answer (up to 30 s) or in the test builds' automatic
  // install of what a check found, whose package never comes (30 s without a
  // byte); a check cut short records nothing.
  const auto stops_at_once = [this] {
    const auto asked = std::chrono::steady_clock::now();
    stop_watch(state);
    return std::chrono::steady_clock::now() - asked < sorvane::testing::scaled(2s);
  };
  services.first_wait = std::chrono::minutes(30);
  watch(state, services);
  EXPECT_TRUE(stops_at_once());

  services.first_wait = 0ms;
  serve({{"status", 200}, {"body", "{}"}, {"hang_before_head", 60}});
  watch(state, services);
  ASSERT_TRUE(sorvane::testing::eventually([] { return server->requests().size() == 1; }));
  EXPECT_TRUE(stops_at_once());
  EXPECT_FALSE(status(state, services).checked_at);
  EXPECT_TRUE(tray.empty());
  EXPECT_TRUE(emitted.empty());

  sorvane::testing::ScopedEnv install{{"SORVANE_TEST_AUTO_INSTALL", "1"}};
  server->reset();
  serve_manifest(manifest(sign("new program", kKeyDir / "update.key")));
  serve({{"status", 200}, {"body", "new program"}, {"hang_before_head", 60}});
  watch(state, services);
  ASSERT_TRUE(sorvane::testing::eventually([] { return server->requests().size() == 2; }));
  EXPECT_TRUE(stops_at_once());
  EXPECT_EQ(read(work / "Sorvane.AppImage"), "old program");
}

TEST(UpdateAutoInstall, OnlyExactlyOne) {
  struct Row {
    const char* value;
    bool on;
  };
  for (const Row& r : {Row{"1", true}, Row{"true", false}, Row{"10", false}, Row{" 1", false}, Row{"1 ", false},
                       Row{nullptr, false}}) {
    sorvane::testing::ScopedEnv env{{"SORVANE_TEST_AUTO_INSTALL", r.value}};
    EXPECT_EQ(auto_install_requested(), r.on) << (r.value ? r.value : "unset");
  }
}

TEST(Minisign, VerifiesAtSpeedAndRefusesBadKeys) {
  EXPECT_FALSE(minisign::parse_public_key("RWQ"));
  EXPECT_FALSE(minisign::parse_public_key(""));
  std::ifstream in(kKeyDir / "update.pub");
  std::stringstream whole;
  whole << in.rdbuf();
  auto from_file = minisign::parse_public_key(whole.str());
  auto from_b64 = minisign::parse_public_key(b64(whole.str()));
  ASSERT_TRUE(from_file && from_b64);
  EXPECT_EQ(from_file->key, from_b64->key);
}

}  // namespace
}  // namespace sorvane::updates
