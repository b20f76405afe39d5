#include "shell/show_main.hpp"

#include "framework/app.hpp"
#include "framework/tasks.hpp"

namespace sorvane::tray {

void show_main(framework::App& app) {
  auto show = [&app] {
    framework::Window* w = app.window("main");
    if (!w) return;
    w->unminimize();
    w->show();
    w->focus();
  };
  if (framework::tasks::on_main_thread()) {
    show();
  } else {
    framework::tasks::post_main(show);
  }
}

}  // namespace sorvane::tray
