#include "framework/dialog.hpp"

#include <gtk/gtk.h>

#include <atomic>
#include <future>
#include <stop_token>

#include "framework/app.hpp"
#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "framework/tasks.hpp"

namespace sorvane::framework::dialog {
namespace {

struct Pending {
  std::function<void(std::vector<std::string>)> done;
};

void on_response(GtkNativeDialog* d, gint response, gpointer data) {
  auto* pending = static_cast<Pending*>(data);
  std::vector<std::string> chosen;
  if (response == GTK_RESPONSE_ACCEPT) {
    GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
    for (GSList* n = names; n; n = n->next) {
      chosen.emplace_back(static_cast<char*>(n->data));
      g_free(n->data);
    }
    g_slist_free(names);
  }
  pending->done(std::move(chosen));
  delete pending;
  g_object_unref(d);
}

}  // namespace

void show(const Options& options, std::function<void(std::vector<std::string>)> done) {
  GtkFileChooserAction action = GTK_FILE_CHOOSER_ACTION_OPEN;
  if (options.kind == Options::Kind::Save) action = GTK_FILE_CHOOSER_ACTION_SAVE;
  if (options.kind == Options::Kind::Folder) action = GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER;
  GtkWindow* parent = nullptr;
  if (!options.parent.empty()) {
    if (Window* w = App::instance().window(options.parent)) parent = GTK_WINDOW(w->gtk());
  }
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(options.title.empty() ? nullptr : options.title.c_str(),
                                                             parent, action, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (options.kind == Options::Kind::Save) {
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    if (!options.default_name.empty()) gtk_file_chooser_set_current_name(chooser, options.default_name.c_str());
  }
  for (const auto& f : options.filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, ("*." + e).c_str());
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), new Pending{std::move(done)});
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

std::optional<std::filesystem::path> choose(const Options& options) {
  auto promise = std::make_shared<std::promise<std::vector<std::string>>>();
  auto answered = std::make_shared<std::atomic_flag>();
  const auto answer = [promise, answered](std::vector<std::string> chosen) {
    if (!answered->test_and_set()) promise->set_value(std::move(chosen));
  };
  auto future = promise->get_future();
  // Once the program quits, the main loop that would show the dialog or hear
  // its answer has ended: the quit answers for the user, with nothing chosen.
  std::stop_callback on_quit(quit::token(), [answer, answered] {
    if (answered->test()) return;
    logging::logger("sorvane_lib::framework::dialog")->info("quit: the file dialog was given up unanswered");
    answer({});
  });
  tasks::post_main([options, answer] { show(options, answer); });
  auto chosen = future.get();
  if (chosen.empty()) return std::nullopt;
  return std::filesystem::path(chosen.front());
}

}  // namespace sorvane::framework::dialog
