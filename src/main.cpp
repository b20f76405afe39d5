#include "app/launch.hpp"

int main(int argc, char** argv) { return sorvane::app::launch(argc, argv); }
