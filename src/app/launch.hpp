#pragma once
// The `sorvane` executable is a small launcher: a hotkey launch while an
// instance runs is handed to it over D-Bus without loading the toolkit; every
// other launch loads the application from its shared library and runs it.

namespace sorvane::app {

// The application library, beside the running executable (in ../lib/sorvane
// when the executable is installed in a "bin" folder).
inline constexpr const char* kAppLibrary = "libsorvane-app.so";
// Its entry point: int sorvane_app_run(int argc, char** argv), the process's exit code.
inline constexpr const char* kAppEntry = "sorvane_app_run";
using AppEntry = int (*)(int, char**);

// The whole life of the launcher process; returns the exit code.
int launch(int argc, char** argv);

}  // namespace sorvane::app
