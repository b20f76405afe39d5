#pragma once

namespace sorvane::subtitles::bar {

// Runs the subtitle-bar child process; returns its exit status.
int run_bar();

}  // namespace sorvane::subtitles::bar
