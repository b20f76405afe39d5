#include "platform/linux/clipboard.hpp"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "framework/logging.hpp"
#include "text/utf8.hpp"

namespace sorvane::platform::linux::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

auto log() { return framework::logging::logger("sorvane_lib::platform::linux::clipboard"); }

// Targets that describe the selection rather than hold its data.
constexpr std::string_view kMetaTargets[] = {"TARGETS",          "MULTIPLE",        "TIMESTAMP", "SAVE_TARGETS",
                                             "DELETE",           "INSERT_SELECTION", "INSERT_PROPERTY",
                                             kExcludeHint};
// Read first, so that they are the ones kept when the contents are too large.
constexpr std::string_view kPreferred[] = {"UTF8_STRING", "text/plain;charset=utf-8", "image/png", "STRING",
                                           "text/plain"};
// Stale INCR transfers to a client that stopped reading are dropped after this.
constexpr auto kIncrIdle = std::chrono::seconds(5);

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string latin1_to_utf8(std::string_view s) {
  std::string out;
  for (unsigned char c : s) text::append_utf8(out, c);
  return out;
}

// A reply freed when it goes out of scope.
template <class R>
struct Reply {
  R* p = nullptr;
  ~Reply() { std::free(p); }
  R* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

Contents text_targets(const std::string& text) {
  Contents out;
  out.push_back({"UTF8_STRING", "UTF8_STRING", text});
  out.push_back({"text/plain;charset=utf-8", "text/plain;charset=utf-8", text});
  out.push_back({"TEXT", "UTF8_STRING", text});
  if (is_ascii(text)) {
    out.push_back({"STRING", "STRING", text});
    out.push_back({"text/plain", "text/plain", text});
  }
  return out;
}

struct Clipboard::Impl {
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  std::size_t chunk = 256 * 1024;  // largest property written in one piece
  std::thread thread;
  std::atomic<bool> stop{false};

  std::mutex atoms_mutex;
  std::map<std::string, xcb_atom_t, std::less<>> atoms;

  // Guarded by `m`.
  std::mutex m;
  std::condition_variable cv;
  bool dead = false;
  struct Owned {
    bool owning = false;
    std::uint64_t generation = 0;
    bool fetched = false;
    std::map<xcb_atom_t, std::pair<xcb_atom_t, std::shared_ptr<const std::string>>> data;  // target -> (type, bytes)
    std::vector<xcb_atom_t> order;
  };
  Owned owned[2];
  std::uint64_t next_generation = 1;
  struct Outgoing {
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::shared_ptr<const std::string> data;
    std::size_t offset = 0;
    Clock::time_point last;
    int selection;
    std::uint64_t generation;
  };
  std::vector<Outgoing> outgoing;
  struct Incoming {
    bool notify;  // SelectionNotify, else a new value of our property
    xcb_atom_t selection, target, property;
  };
  std::deque<Incoming> incoming;

  std::mutex read_mutex;  // one read at a time

  xcb_atom_t atom(std::string_view name) {
    {
      std::lock_guard lock(atoms_mutex);
      if (auto it = atoms.find(name); it != atoms.end()) return it->second;
    }
    Reply<xcb_intern_atom_reply_t> r{
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.data()), nullptr)};
    if (!r) return XCB_ATOM_NONE;
    std::lock_guard lock(atoms_mutex);
    atoms.emplace(std::string(name), r->atom);
    return r->atom;
  }

  std::string atom_name(xcb_atom_t a) {
    Reply<xcb_get_atom_name_reply_t> r{xcb_get_atom_name_reply(c, xcb_get_atom_name(c, a), nullptr)};
    if (!r) return {};
    return std::string(xcb_get_atom_name_name(r.p), static_cast<std::size_t>(xcb_get_atom_name_name_length(r.p)));
  }

  xcb_atom_t selection_atom(Selection s) { return s == Selection::Clipboard ? atom("CLIPBOARD") : xcb_atom_t{XCB_ATOM_PRIMARY}; }
  int index_of(xcb_atom_t selection) {
    if (selection == XCB_ATOM_PRIMARY) return 1;
    if (selection == atom("CLIPBOARD")) return 0;
    return -1;
  }

  void sync() { std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); }

  // ---------------------------------------------------------------- serving thread

  void serve_loop() {
    const int fd = xcb_get_file_descriptor(c);
    while (!stop.load()) {
      xcb_generic_event_t* e = xcb_poll_for_event(c);
      if (!e) {
        if (xcb_connection_has_error(c)) {
          std::lock_guard lock(m);
          dead = true;
          cv.notify_all();
          log()->warn("the clipboard's X connection was lost");
          return;
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 500);
        expire_outgoing();
        continue;
      }
      handle(e);
      std::free(e);
    }
  }

  void handle(xcb_generic_event_t* e) {
    switch (e->response_type & 0x7f) {
      case XCB_SELECTION_REQUEST: serve(reinterpret_cast<xcb_selection_request_event_t*>(e)); break;
      case XCB_SELECTION_CLEAR: {
        auto* ev = reinterpret_cast<xcb_selection_clear_event_t*>(e);
        const int i = index_of(ev->selection);
        if (i < 0 || ev->owner != window) break;
        std::lock_guard lock(m);
        owned[i] = Owned{};
        cv.notify_all();
        break;
      }
      case XCB_SELECTION_NOTIFY: {
        auto* ev = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        if (ev->requestor != window) break;
        std::lock_guard lock(m);
        incoming.push_back({true, ev->selection, ev->target, ev->property});
        cv.notify_all();
        break;
      }
      case XCB_PROPERTY_NOTIFY: {
        auto* ev = reinterpret_cast<xcb_property_notify_event_t*>(e);
        if (ev->window == window) {
          if (ev->state != XCB_PROPERTY_NEW_VALUE) break;
          std::lock_guard lock(m);
          incoming.push_back({false, XCB_ATOM_NONE, XCB_ATOM_NONE, ev->atom});
          cv.notify_all();
        } else if (ev->state == XCB_PROPERTY_DELETE) {
          continue_outgoing(ev->window, ev->atom);
        }
        break;
      }
      default: break;  // errors of requests to windows that vanished, and the wake-up message
    }
  }

  void serve(xcb_selection_request_event_t* req) {
    const xcb_atom_t property = req->property == XCB_ATOM_NONE ? req->target : req->property;
    xcb_atom_t answered = XCB_ATOM_NONE;
    const int i = index_of(req->selection);
    xcb_atom_t type = XCB_ATOM_NONE;
    std::shared_ptr<const std::string> bytes;
    std::vector<xcb_atom_t> targets;
    std::uint64_t generation = 0;
    {
      std::lock_guard lock(m);
      if (i >= 0 && owned[i].owning && req->owner == window) {
        generation = owned[i].generation;
        if (req->target == atom("TARGETS")) {
          targets.push_back(atom("TARGETS"));
          targets.insert(targets.end(), owned[i].order.begin(), owned[i].order.end());
        } else if (auto it = owned[i].data.find(req->target); it != owned[i].data.end()) {
          type = it->second.first;
          bytes = it->second.second;
        }
      }
    }
    if (!targets.empty()) {
      xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, XCB_ATOM_ATOM, 32,
                          static_cast<uint32_t>(targets.size()), targets.data());
      answered = property;
    } else if (bytes) {
      if (bytes->size() > chunk) {
        const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(c, req->requestor, XCB_CW_EVENT_MASK, &mask);
        const uint32_t size = static_cast<uint32_t>(std::min<std::size_t>(bytes->size(), UINT32_MAX));
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, atom("INCR"), 32, 1, &size);
        std::lock_guard lock(m);
        outgoing.push_back({req->requestor, property, type, bytes, 0, Clock::now(), i, generation});
      } else {
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, req->requestor, property, type, 8,
                            static_cast<uint32_t>(bytes->size()), bytes->data());
        mark_fetched(i, generation);
      }
      answered = property;
    }
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.time = req->time;
    notify.requestor = req->requestor;
    notify.selection = req->selection;
    notify.target = req->target;
    notify.property = answered;
    xcb_send_event(c, 0, req->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c);
  }

  void mark_fetched(int i, std::uint64_t generation) {
    std::lock_guard lock(m);
    if (owned[i].generation == generation) {
      owned[i].fetched = true;
      cv.notify_all();
    }
  }

  void continue_outgoing(xcb_window_t requestor, xcb_atom_t property) {
    std::unique_lock lock(m);
    auto it = std::find_if(outgoing.begin(), outgoing.end(),
                           [&](const Outgoing& o) { return o.requestor == requestor && o.property == property; });
    if (it == outgoing.end()) return;
    Outgoing o = *it;
    const std::size_t n = std::min(chunk, o.data->size() - o.offset);
    if (n == 0) {
      outgoing.erase(it);
    } else {
      it->offset += n;
      it->last = Clock::now();
    }
    lock.unlock();
    // The last piece is followed by an empty one that ends the transfer.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, requestor, property, o.type, 8, static_cast<uint32_t>(n),
                        o.data->data() + o.offset);
    xcb_flush(c);
    if (n == 0) mark_fetched(o.selection, o.generation);
  }

  void expire_outgoing() {
    std::lock_guard lock(m);
    const auto now = Clock::now();
    std::erase_if(outgoing, [&](const Outgoing& o) { return now - o.last > kIncrIdle; });
  }

  // ---------------------------------------------------------------- reading

  // Waits for the next incoming event that `want` accepts, dropping others.
  template <class Want>
  std::optional<Incoming> next(Clock::time_point deadline, Want want) {
    std::unique_lock lock(m);
    for (;;) {
      while (!incoming.empty()) {
        Incoming in = incoming.front();
        incoming.pop_front();
        if (want(in)) return in;
      }
      if (dead) return std::nullopt;
      if (cv.wait_until(lock, deadline) == std::cv_status::timeout && incoming.empty()) return std::nullopt;
    }
  }

  // Reads and deletes our property: (type, bytes, bytes left over).
  struct Property {
    xcb_atom_t type = XCB_ATOM_NONE;
    std::string data;
    bool more = false;
  };
  std::optional<Property> take_property(xcb_atom_t property, std::size_t limit) {
    const uint32_t words = static_cast<uint32_t>(std::min<std::size_t>(limit / 4 + 1, UINT32_MAX / 4));
    Reply<xcb_get_property_reply_t> r{xcb_get_property_reply(
        c, xcb_get_property(c, 1, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, words), nullptr)};
    if (!r) return std::nullopt;
    Property p;
    p.type = r->type;
    const int length = xcb_get_property_value_length(r.p);
    if (length > 0) p.data.assign(static_cast<const char*>(xcb_get_property_value(r.p)), static_cast<std::size_t>(length));
    p.more = r->bytes_after > 0;
    if (p.more) xcb_delete_property(c, window, property);
    return p;
  }

  // One target of the selection: none when the owner refused it.
  std::expected<std::optional<Property>, std::string> read_target(xcb_atom_t selection, xcb_atom_t target,
                                                                  Clock::time_point deadline, std::size_t limit) {
    const xcb_atom_t property = atom("SORVANE_SELECTION");
    {
      std::lock_guard lock(m);
      incoming.clear();
    }
    xcb_delete_property(c, window, property);
    xcb_convert_selection(c, window, selection, target, property, XCB_CURRENT_TIME);
    xcb_flush(c);
    auto notify = next(deadline, [&](const Incoming& in) {
      return in.notify && in.selection == selection && in.target == target;
    });
    if (!notify) return std::unexpected(std::string("the selection owner did not answer"));
    if (notify->property == XCB_ATOM_NONE) return std::optional<Property>();
    auto first = take_property(notify->property, limit);
    if (!first) return std::unexpected(std::string("the selection could not be read"));
    if (first->more) return std::unexpected(std::string("the selection is too large"));
    if (first->type != atom("INCR")) return std::optional<Property>(std::move(*first));
    // A large transfer in pieces: each new value of the property is the next
    // piece, an empty one ends it.
    Property whole;
    for (;;) {
      auto in = next(deadline, [&](const Incoming& e) { return !e.notify && e.property == notify->property; });
      if (!in) {
        xcb_delete_property(c, window, notify->property);
        xcb_flush(c);
        return std::unexpected(std::string("the selection owner stopped sending"));
      }
      auto piece = take_property(notify->property, limit - std::min(limit, whole.data.size()));
      if (!piece) return std::unexpected(std::string("the selection could not be read"));
      if (piece->data.empty()) break;
      whole.type = piece->type;
      whole.data += piece->data;
      if (piece->more || whole.data.size() > limit) {
        // Leave the owner to give up on its own; we stop reading.
        return std::unexpected(std::string("the selection is too large"));
      }
    }
    return std::optional<Property>(std::move(whole));
  }

  xcb_window_t owner_of(xcb_atom_t selection) {
    Reply<xcb_get_selection_owner_reply_t> r{
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr)};
    return r ? r->owner : xcb_window_t{XCB_WINDOW_NONE};
  }
};

Clipboard::Clipboard(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<Clipboard>, std::string> Clipboard::start() {
  int screen_number = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_number);
  if (!c || xcb_connection_has_error(c)) {
    if (c) xcb_disconnect(c);
    return std::unexpected(std::string("no X11 display"));
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen_number && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(c);
    return std::unexpected(std::string("no X11 screen"));
  }
  auto impl = std::make_unique<Impl>();
  impl->c = c;
  impl->window = xcb_generate_id(c);
  const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
  xcb_create_window(c, XCB_COPY_FROM_PARENT, impl->window, it.data->root, -10, -10, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
  const std::size_t max_request = static_cast<std::size_t>(xcb_get_maximum_request_length(c)) * 4;
  impl->chunk = std::clamp<std::size_t>(max_request > 4096 ? max_request - 4096 : 4096, 4096, 256 * 1024);
  for (auto name : {"CLIPBOARD", "TARGETS", "INCR", "UTF8_STRING", "SORVANE_SELECTION"}) impl->atom(name);
  impl->sync();
  Impl* raw = impl.get();
  try {
    impl->thread = std::thread([raw] { raw->serve_loop(); });
  } catch (const std::system_error& e) {
    xcb_disconnect(c);
    return std::unexpected(std::string("could not start the clipboard thread: ") + e.what());
  }
  return std::unique_ptr<Clipboard>(new Clipboard(std::move(impl)));
}

Clipboard::~Clipboard() {
  impl_->stop = true;
  // Wake the serving thread with a message to our own window.
  xcb_client_message_event_t wake{};
  wake.response_type = XCB_CLIENT_MESSAGE;
  wake.format = 32;
  wake.window = impl_->window;
  wake.type = XCB_ATOM_NONE;
  xcb_send_event(impl_->c, 0, impl_->window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&wake));
  xcb_flush(impl_->c);
  if (impl_->thread.joinable()) impl_->thread.join();
  xcb_destroy_window(impl_->c, impl_->window);
  xcb_disconnect(impl_->c);
}

std::expected<std::optional<std::string>, std::string> Clipboard::read_text(Selection selection,
                                                                          std::chrono::milliseconds limit) {
  Impl& d = *impl_;
  std::lock_guard reading(d.read_mutex);
  const auto deadline = Clock::now() + limit;
  const xcb_atom_t sel = d.selection_atom(selection);
  const xcb_window_t owner = d.owner_of(sel);
  if (owner == XCB_WINDOW_NONE) return std::optional<std::string>();
  if (owner == d.window) {
    std::lock_guard lock(d.m);
    const auto& owned = d.owned[selection == Selection::Clipboard ? 0 : 1];
    if (auto it = owned.data.find(d.atom("UTF8_STRING")); it != owned.data.end()) {
      return std::optional<std::string>(text::sanitize_utf8(*it->second.second));
    }
    return std::optional<std::string>();
  }
  for (std::string_view target : {"UTF8_STRING", "text/plain;charset=utf-8", "STRING"}) {
    auto got = d.read_target(sel, d.atom(target), deadline, kSnapshotLimit);
    if (!got) return std::unexpected(got.error());
    if (!*got) continue;
    if (target == "STRING") return std::optional<std::string>(latin1_to_utf8((*got)->data));
    return std::optional<std::string>(text::sanitize_utf8((*got)->data));
  }
  return std::optional<std::string>();
}

std::expected<Clipboard::All, std::string> Clipboard::read_all(Selection selection, std::chrono::milliseconds limit) {
  Impl& d = *impl_;
  std::lock_guard reading(d.read_mutex);
  const auto deadline = Clock::now() + limit;
  const xcb_atom_t sel = d.selection_atom(selection);
  All all;
  const xcb_window_t owner = d.owner_of(sel);
  if (owner == XCB_WINDOW_NONE) return all;
  if (owner == d.window) {
    std::vector<std::pair<xcb_atom_t, std::pair<xcb_atom_t, std::shared_ptr<const std::string>>>> copy;
    {
      std::lock_guard lock(d.m);
      const auto& owned = d.owned[selection == Selection::Clipboard ? 0 : 1];
      for (auto a : owned.order) copy.emplace_back(a, owned.data.at(a));
    }
    for (auto& [target, value] : copy) {
      std::string name = d.atom_name(target);
      if (name == kExcludeHint) continue;
      all.contents.push_back({std::move(name), d.atom_name(value.first), *value.second});
    }
    return all;
  }
  auto listed = d.read_target(sel, d.atom("TARGETS"), deadline, 64 * 1024);
  if (!listed) return std::unexpected(listed.error());
  if (!*listed) return all;
  std::vector<std::string> names;
  const std::string& raw = (*listed)->data;
  for (std::size_t i = 0; i + 4 <= raw.size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, raw.data() + i, 4);
    std::string name = d.atom_name(a);
    if (name.empty() || std::find(std::begin(kMetaTargets), std::end(kMetaTargets), name) != std::end(kMetaTargets)) {
      continue;
    }
    if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
  }
  std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    auto rank = [](const std::string& n) {
      auto it = std::find(std::begin(kPreferred), std::end(kPreferred), n);
      return static_cast<int>(it - std::begin(kPreferred));
    };
    return rank(a) < rank(b);
  });
  std::size_t total = 0;
  for (const auto& name : names) {
    if (Clock::now() >= deadline) {
      all.truncated = true;
      break;
    }
    auto got = d.read_target(sel, d.atom(name), deadline, kSnapshotLimit - total);
    if (!got) {
      if (got.error() == "the selection owner did not answer") {
        all.truncated = true;
        break;
      }
      all.truncated = true;  // too large or malformed: keep the others
      continue;
    }
    if (!*got) continue;
    total += (*got)->data.size();
    all.contents.push_back({name, d.atom_name((*got)->type), std::move((*got)->data)});
  }
  return all;
}

std::expected<std::uint64_t, std::string> Clipboard::set(Selection selection, Contents contents,
                                                         bool exclude_from_history) {
  Impl& d = *impl_;
  if (exclude_from_history) contents.push_back({kExcludeHint, kExcludeHint, "secret"});
  Impl::Owned owned;
  owned.owning = true;
  for (auto& t : contents) {
    const xcb_atom_t target = d.atom(t.name);
    const xcb_atom_t type = d.atom(t.type.empty() ? t.name : t.type);
    if (target == XCB_ATOM_NONE || type == XCB_ATOM_NONE || owned.data.contains(target)) continue;
    owned.order.push_back(target);
    owned.data.emplace(target, std::make_pair(type, std::make_shared<const std::string>(std::move(t.data))));
  }
  const int i = selection == Selection::Clipboard ? 0 : 1;
  const xcb_atom_t sel = d.selection_atom(selection);
  std::uint64_t generation;
  {
    std::lock_guard lock(d.m);
    if (d.dead) return std::unexpected(std::string("the clipboard's X connection was lost"));
    generation = d.next_generation++;
    owned.generation = generation;
    d.owned[i] = std::move(owned);
  }
  xcb_set_selection_owner(d.c, d.window, sel, XCB_CURRENT_TIME);
  if (d.owner_of(sel) != d.window) {
    std::lock_guard lock(d.m);
    if (d.owned[i].generation == generation) d.owned[i] = Impl::Owned{};
    return std::unexpected(std::string("could not take the selection"));
  }
  return generation;
}

std::expected<std::uint64_t, std::string> Clipboard::set_text(Selection selection, const std::string& text,
                                                              bool exclude_from_history) {
  return set(selection, text_targets(text), exclude_from_history);
}

std::expected<void, std::string> Clipboard::clear(Selection selection) {
  Impl& d = *impl_;
  {
    std::lock_guard lock(d.m);
    d.owned[selection == Selection::Clipboard ? 0 : 1] = Impl::Owned{};
  }
  xcb_set_selection_owner(d.c, XCB_WINDOW_NONE, d.selection_atom(selection), XCB_CURRENT_TIME);
  d.sync();
  if (xcb_connection_has_error(d.c)) return std::unexpected(std::string("the clipboard's X connection was lost"));
  return {};
}

bool Clipboard::wait_fetched(std::uint64_t generation, std::chrono::milliseconds least,
                             std::chrono::milliseconds most) {
  Impl& d = *impl_;
  const auto start = Clock::now();
  std::unique_lock lock(d.m);
  auto find = [&]() -> Impl::Owned* {
    for (auto& o : d.owned) {
      if (o.owning && o.generation == generation) return &o;
    }
    return nullptr;
  };
  d.cv.wait_until(lock, start + most, [&] {
    Impl::Owned* o = find();
    return !o || o->fetched;
  });
  // A fetch before `least` still waits out the rest of it.
  if (Impl::Owned* o = find(); o && o->fetched) {
    const auto remaining = start + least - Clock::now();
    if (remaining > Clock::duration::zero()) {
      lock.unlock();
      std::this_thread::sleep_for(remaining);
      lock.lock();
    }
  }
  Impl::Owned* o = find();
  return o && o->fetched;
}

bool Clipboard::owns(std::uint64_t generation) {
  std::lock_guard lock(impl_->m);
  for (auto& o : impl_->owned) {
    if (o.owning && o.generation == generation) return true;
  }
  return false;
}

}  // namespace sorvane::platform::linux::clipboard
