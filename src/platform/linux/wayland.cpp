#include "platform/linux/wayland.hpp"

#include <gdk/gdkwayland.h>
#include <gtk/gtk.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "framework/tasks.hpp"
#include "framework/windows.hpp"

namespace sorvane::platform::linux::wayland {
namespace {

// A one-message channel between the main loop and a waiting thread.
template <class T>
struct Slot {
  std::mutex m;
  std::condition_variable cv;
  std::optional<T> value;
  void send(T v) {
    std::lock_guard lock(m);
    if (!value) value = std::move(v);
    cv.notify_all();
  }
  std::optional<T> wait(std::chrono::milliseconds limit) {
    std::unique_lock lock(m);
    cv.wait_for(lock, limit, [&] { return value.has_value(); });
    return value;
  }
};

// Queues `fn` on the default main context at idle priority; runs it at once
// on the main thread.
void invoke(std::function<void()> fn) {
  auto* boxed = new std::function<void()>(std::move(fn));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT_IDLE,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::optional<std::string> primary_text(std::chrono::milliseconds limit) {
  using Answer = std::optional<std::string>;
  auto slot = std::make_shared<Slot<Answer>>();
  invoke([slot] {
    GtkClipboard* primary = gtk_clipboard_get(GDK_SELECTION_PRIMARY);
    auto* held = new std::shared_ptr<Slot<Answer>>(slot);
    gtk_clipboard_request_text(
        primary,
        [](GtkClipboard*, const gchar* text, gpointer data) {
          auto* s = static_cast<std::shared_ptr<Slot<Answer>>*>(data);
          (*s)->send(text ? Answer(std::string(text)) : Answer());
          delete s;
        },
        held);
  });
  auto got = slot->wait(limit);
  if (!got) return std::nullopt;
  return *got;
}

std::expected<void, std::string> set_clipboard(const std::string& text) {
  auto slot = std::make_shared<Slot<bool>>();
  invoke([slot, text] {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    slot->send(true);
  });
  if (!slot->wait(std::chrono::seconds(2))) return std::unexpected(std::string("the clipboard did not answer"));
  return {};
}

std::expected<void, std::string> set_activation_token(framework::Window&, const std::string& token) {
  auto slot = std::make_shared<Slot<bool>>();
  auto task = [slot, token] {
    GdkDisplay* display = gdk_display_get_default();
    if (display && GDK_IS_WAYLAND_DISPLAY(display)) {
      gdk_wayland_display_set_startup_notification_id(display, token.c_str());
    }
    slot->send(true);
  };
  if (framework::tasks::on_main_thread()) {
    task();
  } else {
    framework::tasks::post_main(task);
  }
  (void)slot->wait(std::chrono::seconds(1));
  return {};
}

}  // namespace sorvane::platform::linux::wayland
