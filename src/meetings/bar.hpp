#pragma once
#include "app/context.hpp"

namespace sorvane::subtitles::bar {

// Runs the subtitle-bar child process; returns its exit status.
int run_bar(const app::Context& context);

}  // namespace sorvane::subtitles::bar
