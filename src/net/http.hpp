#pragma once
// The program's HTTP client: one libcurl multi handle driven by one I/O thread
// holds the shared connection cache (HTTP/2 where the server offers it). A
// caller starts a transfer and reads its head and body pieces on its own
// thread from the transfer's queue; an interrupt (a cancel) wakes that wait at
// once, and dropping the transfer removes it from the I/O thread.
//
// Only https is spoken, and plain http to a loopback host (the stand-in
// servers of tests, a local cloud); redirects are followed only where a
// request asks for it, and only to https addresses; TLS peers are always
// verified.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace sorvane::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
  // The whole exchange, from sending to the last body byte; zero: none.
  std::chrono::milliseconds timeout{0};
  // A connection of its own that is closed afterwards (account calls, downloads).
  bool fresh_connection = false;
  // Redirects followed, to https addresses only; zero: a redirect is the answer.
  // A request that carries a key or token (`carries_secret`) never follows one,
  // whatever this says: the redirect is its answer. (Across hosts libcurl
  // drops only Authorization and Cookie, not a vendor's key header.)
  int max_redirects = 0;
  // Ends the transfer when no byte has come for this long, from the start
  // until the last body byte; zero: none. A slow but steady answer may take
  // as long as it needs.
  std::chrono::milliseconds stall_timeout{0};
};

struct TransportError {
  std::string message;  // curl's description
  bool timeout = false;
  bool operator==(const TransportError&) const = default;
};

struct Head {
  std::uint16_t status = 0;
  Headers headers;  // names as sent
};

// What a transfer's queue yields, in order: one head, body pieces, then the end or an error.
struct BodyPiece {
  std::string bytes;
};
struct End {};
struct Interrupted {};
using Item = std::variant<Head, BodyPiece, End, TransportError, Interrupted>;

struct Options {
  std::chrono::milliseconds connect_timeout{10'000};
  std::chrono::seconds keep_alive{30};
  std::chrono::seconds max_idle{300};
  // Extra CA file trusted beside the system's (test builds only).
  std::optional<std::string> extra_ca_file;
  // Once stopped, every transfer in flight fails at once and no new one
  // starts (the program quitting).
  std::stop_token quit;
};

// The scheme, host and whether a user name or password is given, as curl reads an absolute address.
struct UrlParts {
  std::string scheme;
  std::string host;
  bool user = false;
};
std::optional<UrlParts> url_parts(const std::string& url);

// Whether the address may be used: https anywhere, http only to 127.0.0.0/8, ::1 or localhost.
std::expected<void, std::string> check_url(const std::string& url);
// An http or https address whose host is 127.0.0.0/8, ::1 or localhost.
bool is_loopback_url(const std::string& url);

// Whether a header sends a key or token: one named for credentials (Authorization,
// Proxy-Authorization, Cookie, or any name holding "key", "token", "secret",
// "auth" or "session", such as x-api-key and x-goog-api-key), or one whose
// value holds a secret the program knows (`framework::logging::add_secret`).
bool carries_secret(const Headers& headers);

// The client settings of the program: connect 10 s, keep-alive 30 s, idle
// connections closed after 300 s, ended by the program's quit; test builds
// also trust SORVANE_TEST_CA_FILE.
Options default_options();

class Client;

// The largest answer `Client::fetch` reads by default.
inline constexpr std::size_t kMaxAnswer = 16u << 20;

// One request in flight. Not thread-safe except `interrupt`, which any thread may call.
class Transfer {
 public:
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // The next item; blocks until there is one. Once interrupted, `Interrupted`
  // competes with queued items: when both are ready either may come first.
  // After End, a TransportError or Interrupted nothing more comes.
  // With `interruptible` false an interrupt is not looked at (it stays pending).
  Item next(bool interruptible = true);
  // Makes the waiting (or next) `next` give `Interrupted`. Any thread.
  void interrupt();
  // A callable that interrupts this transfer while it lives (safe to keep longer).
  std::function<void()> interrupter() const;

  struct State;

 private:
  friend class Client;
  Transfer(std::shared_ptr<State> state, std::shared_ptr<Client> client);
  std::shared_ptr<State> state_;
  std::shared_ptr<Client> client_;
};

class Client : public std::enable_shared_from_this<Client> {
 public:
  static std::expected<std::shared_ptr<Client>, std::string> create(Options options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Starts the request; an address `check_url` refuses fails before anything is sent.
  std::expected<std::unique_ptr<Transfer>, TransportError> start(const Request& request);

  // Sends the request and reads the whole answer (bodies over `max_body` end as an error).
  // A `stop` requested before the end interrupts the transfer: the error "interrupted".
  struct Answer {
    std::uint16_t status = 0;
    Headers headers;
    std::string body;
  };
  std::expected<Answer, TransportError> fetch(const Request& request, std::size_t max_body = kMaxAnswer,
                                              std::stop_token stop = {});

  // Connections opened so far (the pool's misses); for tests and benchmarks.
  std::uint64_t connects() const;

  struct Impl;

 private:
  explicit Client(std::unique_ptr<Impl> impl);
  friend class Transfer;
  void remove(const std::shared_ptr<Transfer::State>& state);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvane::net
