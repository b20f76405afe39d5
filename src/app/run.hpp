#pragma once

namespace sorvane {

// The whole life of the process: subtitle-bar child, hotkey forwarder or the application.
int run(int argc, char** argv);

}  // namespace sorvane
