#include "meetings/subtitles.hpp"

#include "framework/app.hpp"
#include "framework/tasks.hpp"

namespace sorvane::subtitles {

void hide(framework::App& app) {
  framework::tasks::run_main([&app] {
    if (framework::Window* w = app.window("subtitles")) w->hide();
  });
}

}  // namespace sorvane::subtitles
