#include "app/run.hpp"

int main(int argc, char** argv) { return sorvane::run(argc, argv); }
