#include "app/run.hpp"

#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "accounts/login.hpp"
#include "app/context.hpp"
#include "cloud/account.hpp"
#include "shell/autostart.hpp"
#include "app/dispatcher.hpp"
#include "app/page_start.hpp"
#include "app/setup.hpp"
#include "framework/app.hpp"
#include "framework/bench_probes.hpp"
#include "framework/icon.hpp"
#include "framework/logging.hpp"
#include "framework/quit.hpp"
#include "framework/renderer.hpp"
#include "framework/single_instance.hpp"
#include "hotkeys/hotkeys.hpp"
#include "framework/identity.hpp"
#include "meetings/bar.hpp"
#include "meetings/commands.hpp"
#include "history/team_glossary.hpp"
#include "app/telemetry_wiring.hpp"
#include "updates/updates.hpp"

namespace sorvane {
namespace {

constexpr size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  std::optional<app::Context> context;
  std::string error;
};

void* build_context(void* data) {
  auto* job = static_cast<ContextJob*>(data);
  try {
    job->context = app::inner();
  } catch (const std::exception& e) {
    job->error = e.what();
  }
  return nullptr;
}

// The context is built on a thread of its own with an 8 MiB stack.
app::Context context_on_big_stack() {
  ContextJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_t thread;
  if (pthread_attr_setstacksize(&attr, kContextStack) != 0 ||
      pthread_create(&thread, &attr, build_context, &job) != 0) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    std::abort();
  }
  pthread_attr_destroy(&attr);
  pthread_join(thread, nullptr);
  if (!job.context) {
    std::fprintf(stderr, "the generated application context failed during creation: %s\n", job.error.c_str());
    std::exit(101);
  }
  return std::move(*job.context);
}

[[noreturn]] void fail_running() {
  std::fputs("error while running Sorvane\n", stderr);
  // However the process ends from here (a signal meanwhile), it failed.
  framework::quit::failed();
  // What start-up began (a tool's spare process, say) ends with it.
  framework::quit::request();
  std::exit(1);
}

}  // namespace

int run(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  // While the process has no other thread: the engine reads it when it starts.
  framework::renderer::choose();
  std::vector<std::string> args(argv, argv + argc);

  app::Context context = context_on_big_stack();
  identity::init(context.product_name);

  for (const auto& a : args) {
    if (a == "--subtitles-bar") return subtitles::bar::run_bar(framework::App::instance(), context.identifier, context.product_name, context.version);
  }

  // A hotkey launch was offered to a running instance by the launcher already
  // (app/launch.cpp); none answered, so this process becomes the application.
  if (!gtk_init_check(&argc, &argv)) fail_running();
  framework::App::bench_mark("gtk-ready");
  auto& application = framework::App::instance();
  application.init(context.identifier, context.product_name, context.version);
  framework::set_default_icon();

  auto outcome = framework::single_instance::acquire(
      context.identifier, args,
      [&application](std::vector<std::string> later, std::string) { app::on_later_launch(application, later); });
  if (outcome == framework::single_instance::Outcome::Forwarded) return 0;
  // A terminating signal (kill, Ctrl+C in a terminal, the session's end)
  // takes the tray's way out: the loop ends and `finish` ends what was started.
  framework::quit::take_signals([&application] { application.quit(); });

#ifdef SORVANE_TEST_HOOKS
  for (const auto& a : args) {
    if (a == "--automation") application.enable_automation(context.main_window.label);
  }
#endif

  // The session autostart entry starts the executable with "--background".
  application.states().manage(std::make_shared<autostart::Launcher>(
      autostart::Launcher::for_current_process(identity::name(), {"--background"})));

  application.states().manage(std::make_shared<team_glossary::TeamGlossaryCache>());
  application.states().manage(std::make_shared<hotkeys::HotkeyState>());
  auto shortcuts = std::make_shared<framework::global_shortcuts::GlobalShortcuts>();
  shortcuts->set_handler([&application](const hotkeys::Shortcut& key, framework::global_shortcuts::KeyState state) {
    hotkeys::on_x11_key(application, key, state);
  });
  application.states().manage(shortcuts);
  application.states().manage(std::make_shared<accounts::LoginState>());
  application.states().manage(std::make_shared<cloud::CloudLogin>());
  application.states().manage(std::make_shared<updates::UpdateState>());
  app::remember_launch(args);

  app::install_dispatcher(application);
  app::install_page_start(application);
  // A hotkey launch wants the popup soonest: the main window, which then
  // stays hidden once onboarded, loads its page after the hidden windows'
  // (at once if it is shown after all).
  context.main_window.load_last = hotkeys::from_args(args).has_value();
  auto created = application.create_window(context.main_window);
  if (!created) fail_running();
#ifdef SORVANE_TEST_HOOKS
  // The start-up benchmarks' probes: the main window's first paint, and when
  // the popup's page can take its first popup.
  framework::bench::report_first_paint(**created);
  framework::bench::report_listening(application, "popup", "popup:open", "popup-listening-ms");
#endif
  if (auto ready = app::setup(application, context, args); !ready) {
    std::fprintf(stderr, "%s\n", ready.error().c_str());
    fail_running();
  }
  framework::App::bench_mark("setup-done");
  application.run_loop();
  meeting::finish(application);
  app::finish(application);
  // An installed update's restart, once all of the above has ended.
  if (auto restarted = framework::quit::restart_if_asked(); !restarted) {
    framework::logging::logger("sorvane_lib")->error("the update was installed, but the restart failed: {}",
                                                   restarted.error());
    framework::logging::flush();
    return 1;
  }
  return 0;
}

}  // namespace sorvane
