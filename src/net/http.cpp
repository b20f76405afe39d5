#include "net/http.hpp"

#include <curl/curl.h>
#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "framework/logging.hpp"
#include "framework/quit.hpp"

namespace sorvane::net {

namespace {

std::once_flag g_curl_init;

// Opens a connection's socket closed on exec, which libcurl's own does not
// ask for: no program this one starts holds a connection of ours.
curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

bool loopback_host(std::string host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  std::transform(host.begin(), host.end(), host.begin(), [](unsigned char c) { return std::tolower(c); });
  if (host == "localhost" || host == "::1") return true;
  // 127.0.0.0/8 written as a dotted quad.
  if (!host.starts_with("127.")) return false;
  int dots = 0;
  for (char c : host) {
    if (c == '.') ++dots;
    else if (c < '0' || c > '9') return false;
  }
  return dots == 3;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool header_safe(std::string_view s) { return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos; }

bool coin() {
  thread_local std::minstd_rand rng(std::random_device{}());
  return (rng() & 1u) != 0;
}

}  // namespace

std::optional<UrlParts> url_parts(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<UrlParts> parts;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    char* host = nullptr;
    char* user = nullptr;
    char* password = nullptr;
    curl_url_get(u, CURLUPART_SCHEME, &scheme, 0);
    curl_url_get(u, CURLUPART_HOST, &host, 0);
    const bool has_user = curl_url_get(u, CURLUPART_USER, &user, 0) == CURLUE_OK ||
                          curl_url_get(u, CURLUPART_PASSWORD, &password, 0) == CURLUE_OK;
    parts = UrlParts{scheme ? scheme : "", host ? host : "", has_user};
    curl_free(scheme);
    curl_free(host);
    curl_free(user);
    curl_free(password);
  }
  curl_url_cleanup(u);
  return parts;
}

std::expected<void, std::string> check_url(const std::string& url) {
  const auto parts = url_parts(url);
  if (!parts) return std::unexpected(std::string("not a valid address"));
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    if (loopback_host(parts->host)) return {};
    return std::unexpected("plain http is only allowed to this computer, not to " + parts->host);
  }
  return std::unexpected("the address scheme \"" + parts->scheme + "\" is not supported");
}

bool is_loopback_url(const std::string& url) {
  const auto parts = url_parts(url);
  return parts && (parts->scheme == "http" || parts->scheme == "https") && loopback_host(parts->host);
}

bool carries_secret(const Headers& headers) {
  for (const auto& [name, value] : headers) {
    const std::string lower = lower_ascii(name);
    if (lower == "cookie") return true;
    for (std::string_view word : {"auth", "key", "token", "secret", "session"}) {
      if (lower.find(word) != std::string::npos) return true;
    }
    if (framework::logging::hide_secrets(value) != value) return true;
  }
  return false;
}

Options default_options() {
  Options o;
  o.quit = framework::quit::token();
#ifdef SORVANE_TEST_HOOKS
  if (const char* ca = std::getenv("SORVANE_TEST_CA_FILE"); ca && *ca) o.extra_ca_file = ca;
#endif
  return o;
}

// ------------------------------------------------------------------ transfer state

struct Transfer::State {
  // Touched by the I/O thread only.
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  std::string url;
  std::string body;
  char errbuf[CURL_ERROR_SIZE] = {};
  Head head;
  bool head_sent = false;
  bool follows = false;         // redirects are followed
  bool location = false;        // the current head names a Location
  std::chrono::milliseconds stall{0};
  std::chrono::steady_clock::time_point last_byte;
  curl_off_t seen = 0;          // bytes counted by the last progress call
  bool stalled = false;

  // Shared with the caller's thread.
  std::mutex mutex;
  std::condition_variable cv;
  std::deque<Item> queue;
  bool interrupted = false;
  std::optional<Item> last;  // the terminal item once given out

  void push(Item item) {
    {
      std::lock_guard lock(mutex);
      if (auto* piece = std::get_if<BodyPiece>(&item); piece && !queue.empty()) {
        if (auto* tail = std::get_if<BodyPiece>(&queue.back())) {
          tail->bytes += piece->bytes;
          return;
        }
      }
      queue.push_back(std::move(item));
    }
    cv.notify_all();
  }

  void send_head() {
    if (head_sent) return;
    head_sent = true;
    long code = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &code);
    head.status = static_cast<std::uint16_t>(code);
    push(std::move(head));
  }
};

struct Client::Impl {
  Options options;
  CURLM* multi = nullptr;
  std::thread thread;
  std::mutex mutex;
  bool stop = false;
  bool quitting = false;  // the quit ended the I/O thread: nothing more starts
  std::vector<std::shared_ptr<Transfer::State>> to_add;
  std::vector<std::shared_ptr<Transfer::State>> to_remove;
  std::map<CURL*, std::shared_ptr<Transfer::State>> active;  // I/O thread only
  std::atomic<std::uint64_t> connects{0};
  std::optional<std::stop_callback<std::function<void()>>> on_quit;

  static std::size_t on_header(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<Transfer::State*>(user);
    const std::size_t len = size * n;
    std::string_view line(data, len);
    s->last_byte = std::chrono::steady_clock::now();
    if (s->head_sent) return len;  // trailers
    if (line.starts_with("HTTP/")) {
      s->head.headers.clear();
      s->location = false;
    } else if (line == "\r\n" || line == "\n") {
      long code = 0;
      curl_easy_getinfo(s->easy, CURLINFO_RESPONSE_CODE, &code);
      // A redirect that curl follows is not the answer: the next head is.
      // Should curl not follow it after all, the body or the end sends it.
      const bool followed = s->follows && s->location && code >= 300 && code <= 399;
      if (code >= 200 && !followed) s->send_head();
      else if (code < 200) s->head.headers.clear();  // an interim 1xx head
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      if (colon == 8 && strncasecmp(line.data(), "location", 8) == 0) s->location = true;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      while (!value.empty() && (value.back() == '\n' || value.back() == '\r' || value.back() == ' ')) value.remove_suffix(1);
      s->head.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return len;
  }

  // Called by curl at least about once a second while the transfer runs.
  static int on_progress(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* s = static_cast<Transfer::State*>(user);
    const auto now = std::chrono::steady_clock::now();
    if (dlnow + ulnow != s->seen) {
      s->seen = dlnow + ulnow;
      s->last_byte = now;
      return 0;
    }
    if (now - s->last_byte < s->stall) return 0;
    s->stalled = true;
    return 1;
  }

  static std::size_t on_body(char* data, std::size_t size, std::size_t n, void* user) {
    auto* s = static_cast<Transfer::State*>(user);
    s->send_head();
    s->push(BodyPiece{std::string(data, size * n)});
    return size * n;
  }

  void finish(Transfer::State& s, CURLcode result) {
    long count = 0;
    if (curl_easy_getinfo(s.easy, CURLINFO_NUM_CONNECTS, &count) == CURLE_OK && count > 0) {
      connects.fetch_add(static_cast<std::uint64_t>(count));
    }
    if (result == CURLE_OK) {
      s.send_head();
      s.push(End{});
    } else if (s.stalled) {
      const auto ms = s.stall.count();
      s.push(TransportError{"no data arrived for " + (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms"), true});
    } else if (s.follows && result == CURLE_UNSUPPORTED_PROTOCOL) {
      s.push(TransportError{"a redirect to an address that is not https was refused", false});
    } else {
      std::string message = s.errbuf[0] ? s.errbuf : curl_easy_strerror(result);
      s.push(TransportError{std::move(message), result == CURLE_OPERATION_TIMEDOUT});
    }
  }

  void release(Transfer::State& s) {
    if (s.easy) {
      curl_multi_remove_handle(multi, s.easy);
      active.erase(s.easy);
      curl_easy_cleanup(s.easy);
      s.easy = nullptr;
    }
    if (s.headers) {
      curl_slist_free_all(s.headers);
      s.headers = nullptr;
    }
  }

  void run() {
    bool quit = false;
    for (;;) {
      std::vector<std::shared_ptr<Transfer::State>> adds, removes;
      {
        std::lock_guard lock(mutex);
        if (stop || quitting) {
          quit = quitting;
          break;
        }
        adds.swap(to_add);
        removes.swap(to_remove);
      }
      for (auto& s : adds) {
        if (curl_multi_add_handle(multi, s->easy) == CURLM_OK) {
          active.emplace(s->easy, s);
        } else {
          s->push(TransportError{"the transfer could not be started", false});
          curl_easy_cleanup(s->easy);
          s->easy = nullptr;
        }
      }
      for (auto& s : removes) release(*s);

      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        auto it = active.find(msg->easy_handle);
        if (it == active.end()) continue;
        auto state = it->second;
        finish(*state, msg->data.result);
        release(*state);
      }
      curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    // Transfers not added yet are ended with the rest.
    std::vector<std::shared_ptr<Transfer::State>> waiting;
    {
      std::lock_guard lock(mutex);
      waiting.swap(to_add);
    }
    for (auto& s : waiting) active.emplace(s->easy, s);
    const std::string why = quit ? "the program is quitting" : "the HTTP client was closed";
    for (auto& [easy, s] : active) {
      if (quit) {
        const auto parts = url_parts(s->url);
        framework::logging::logger("sorvane_lib::net")
            ->info("quit: a request to {} was cut short", parts ? parts->host : std::string("an address"));
      }
      curl_multi_remove_handle(multi, easy);
      curl_easy_cleanup(easy);
      s->easy = nullptr;
      s->push(TransportError{why, false});
    }
    active.clear();
  }
};

// ------------------------------------------------------------------ transfer

Transfer::Transfer(std::shared_ptr<State> state, std::shared_ptr<Client> client)
    : state_(std::move(state)), client_(std::move(client)) {}

Transfer::~Transfer() { client_->remove(state_); }

Item Transfer::next(bool interruptible) {
  std::unique_lock lock(state_->mutex);
  if (state_->last) return *state_->last;
  const auto stop = [&] { return interruptible && state_->interrupted; };
  state_->cv.wait(lock, [&] { return stop() || !state_->queue.empty(); });
  Item item;
  if (stop() && (state_->queue.empty() || coin())) {
    item = Interrupted{};
  } else {
    item = std::move(state_->queue.front());
    state_->queue.pop_front();
  }
  if (!std::holds_alternative<Head>(item) && !std::holds_alternative<BodyPiece>(item)) state_->last = item;
  return item;
}

void Transfer::interrupt() {
  {
    std::lock_guard lock(state_->mutex);
    state_->interrupted = true;
  }
  state_->cv.notify_all();
}

std::function<void()> Transfer::interrupter() const {
  std::weak_ptr<State> weak = state_;
  return [weak] {
    if (auto s = weak.lock()) {
      {
        std::lock_guard lock(s->mutex);
        s->interrupted = true;
      }
      s->cv.notify_all();
    }
  };
}

// ------------------------------------------------------------------ client

Client::Client(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::shared_ptr<Client>, std::string> Client::create(Options options) {
  std::call_once(g_curl_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  impl->multi = curl_multi_init();
  if (!impl->multi) return std::unexpected(std::string("the HTTP client could not be created"));
  curl_multi_setopt(impl->multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  auto client = std::shared_ptr<Client>(new Client(std::move(impl)));
  Impl* raw = client->impl_.get();
  client->impl_->thread = std::thread([raw] { raw->run(); });
  // Runs at once when the quit was said already.
  raw->on_quit.emplace(raw->options.quit, [raw] {
    {
      std::lock_guard lock(raw->mutex);
      raw->quitting = true;
    }
    curl_multi_wakeup(raw->multi);
  });
  return client;
}

Client::~Client() {
  impl_->on_quit.reset();
  bool quit;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->stop = true;
    quit = impl_->quitting;
  }
  curl_multi_wakeup(impl_->multi);
  if (impl_->thread.joinable()) impl_->thread.join();
  // After the quit the idle connections are left to the process's end: a
  // client dropped while the statics go (the TLS library's among them) must
  // not shut its connections down then.
  if (!quit) curl_multi_cleanup(impl_->multi);
}

std::uint64_t Client::connects() const { return impl_->connects.load(); }

void Client::remove(const std::shared_ptr<Transfer::State>& state) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->to_remove.push_back(state);
  }
  curl_multi_wakeup(impl_->multi);
}

std::expected<std::unique_ptr<Transfer>, TransportError> Client::start(const Request& request) {
  if (auto ok = check_url(request.url); !ok) return std::unexpected(TransportError{ok.error(), false});
  for (const auto& [name, value] : request.headers) {
    if (!header_safe(name) || !header_safe(value) || name.find(':') != std::string::npos) {
      return std::unexpected(TransportError{"a header holds a line break or a NUL byte", false});
    }
  }
  auto state = std::make_shared<Transfer::State>();
  CURL* e = curl_easy_init();
  if (!e) return std::unexpected(TransportError{"out of memory", false});
  state->easy = e;
  state->url = request.url;
  state->body = request.body;
  const Options& o = impl_->options;

  curl_easy_setopt(e, CURLOPT_URL, state->url.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  if (request.max_redirects > 0 && !carries_secret(request.headers)) {
    state->follows = true;
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(request.max_redirects));
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  } else {
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  }
  if (request.stall_timeout.count() > 0) {
    state->stall = request.stall_timeout;
    state->last_byte = std::chrono::steady_clock::now();
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Impl::on_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, state.get());
  }
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, state->errbuf);
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(o.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, static_cast<long>(o.keep_alive.count()));
  curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, static_cast<long>(o.keep_alive.count()));
  curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, static_cast<long>(o.max_idle.count()));
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (o.extra_ca_file) {
    curl_easy_setopt(e, CURLOPT_CAINFO, o.extra_ca_file->c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, "/etc/ssl/certs");
  }
  if (request.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  if (request.fresh_connection) {
    curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
  }
  if (request.method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else {
    if (request.method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, state->body.data());
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(state->body.size()));
  }
  for (const auto& [name, value] : request.headers) {
    state->headers = curl_slist_append(state->headers, (name + ": " + value).c_str());
  }
  state->headers = curl_slist_append(state->headers, "Expect:");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, state->headers);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Impl::on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, state.get());
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Impl::on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, state.get());

  bool added = false;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->quitting) {
      impl_->to_add.push_back(state);
      added = true;
    }
  }
  if (!added) {
    curl_slist_free_all(state->headers);
    curl_easy_cleanup(e);
    return std::unexpected(TransportError{"the program is quitting", false});
  }
  curl_multi_wakeup(impl_->multi);
  return std::unique_ptr<Transfer>(new Transfer(state, shared_from_this()));
}

std::expected<Client::Answer, TransportError> Client::fetch(const Request& request, std::size_t max_body,
                                                           std::stop_token stop) {
  auto transfer = start(request);
  if (!transfer) return std::unexpected(transfer.error());
  std::stop_callback cut(stop, (*transfer)->interrupter());
  Answer answer;
  for (;;) {
    Item item = (*transfer)->next();
    if (auto* head = std::get_if<Head>(&item)) {
      answer.status = head->status;
      answer.headers = std::move(head->headers);
    } else if (auto* piece = std::get_if<BodyPiece>(&item)) {
      if (answer.body.size() + piece->bytes.size() > max_body) {
        return std::unexpected(TransportError{"the answer is larger than " + std::to_string(max_body >> 20) + " MiB", false});
      }
      answer.body += piece->bytes;
    } else if (std::holds_alternative<End>(item)) {
      return answer;
    } else if (auto* error = std::get_if<TransportError>(&item)) {
      return std::unexpected(std::move(*error));
    } else {
      return std::unexpected(TransportError{"interrupted", false});
    }
  }
}

}  // namespace sorvane::net
