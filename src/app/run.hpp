#pragma once

namespace sorvane {

// The whole life of the application process (subtitle-bar child or the
// application), entered through libsorvane-app.so's sorvane_app_run.
int run(int argc, char** argv);

}  // namespace sorvane
