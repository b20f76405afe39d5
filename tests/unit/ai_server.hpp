#pragma once
// The stand-in AI server (tests/fixtures/servers/ai_server.py) run for a test:
// started on 127.0.0.1 with a port of its own, fed answers, asked what it got.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "net/http.hpp"

extern char** environ;

namespace sorvane::testing {

// Base64 of bytes, for "body_b64" and "b64" answers.
inline std::string base64(const std::string& data) {
  static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((data.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < data.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, data.size() - i);
    unsigned v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<unsigned char>(data[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? t[(v >> (18 - 6 * k)) & 63] : '=';
  }
  return out;
}

// Makes a test certificate authority and a server certificate for localhost
// and 127.0.0.1 in `dir` (ca.pem, server.pem, server.key).
inline void make_test_ca(const std::string& dir) {
  std::vector<std::string> args{"/bin/sh", std::string(SORVANE_FIXTURES) + "/servers/make_test_ca.sh", dir};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("make_test_ca.sh failed");
}

class AiServer {
 public:
  struct Tls {
    std::string cert, key;  // the server's
  };
  // Plain http, or https with the certificate (its CA file is the certificate itself).
  explicit AiServer(std::optional<Tls> tls = std::nullopt) {
    std::vector<std::string> extra;
    if (tls) extra = {"--cert", tls->cert, "--key", tls->key};
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> args{"/usr/bin/python3", std::string(SORVANE_FIXTURES) + "/servers/ai_server.py"};
    args.insert(args.end(), extra.begin(), extra.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) throw std::runtime_error("spawn");
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    FILE* f = fdopen(out[0], "r");
    int port = 0;
    if (!f || std::fscanf(f, "port %d", &port) != 1) throw std::runtime_error("the stand-in server did not start");
    std::fclose(f);
    origin_ = (extra.empty() ? "http://127.0.0.1:" : "https://localhost:") + std::to_string(port);
    net::Options o;
    if (tls) o.extra_ca_file = tls->cert;
    control_ = *net::Client::create(o);
  }
  ~AiServer() {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  AiServer(const AiServer&) = delete;
  AiServer& operator=(const AiServer&) = delete;

  const std::string& origin() const { return origin_; }

  void queue(const nlohmann::json& answers) { call("POST", "/__queue", answers.dump()); }
  nlohmann::json requests() { return nlohmann::json::parse(call("GET", "/__requests", "")); }
  void reset() { call("POST", "/__reset", "{}"); }

  // The value of a recorded request's header (names compared without case).
  static std::string header(const nlohmann::json& request, std::string name) {
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto& h : request["headers"]) {
      std::string n = h[0];
      for (auto& c : n) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (n == name) return h[1];
    }
    return {};
  }

 private:
  std::string call(const std::string& method, const std::string& path, const std::string& body) {
    net::Request r;
    r.method = method;
    r.url = origin_ + path;
    r.body = body;
    r.fresh_connection = true;
    r.timeout = std::chrono::seconds(10);
    auto answer = control_->fetch(r);
    if (!answer) throw std::runtime_error("control call failed: " + answer.error().message);
    return answer->body;
  }

  pid_t pid_ = 0;
  std::string origin_;
  std::shared_ptr<net::Client> control_;
};

}  // namespace sorvane::testing
