// The executable's entry: started by the desktop, the launcher or a later launch; hands over to `run` on
// the main thread.
#include <span>

#include "app/run.hpp"

int main(int argc, char** argv) { return korvanta::run(std::span<const char* const>(argv, argc)); }
