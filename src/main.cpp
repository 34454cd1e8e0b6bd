#include <span>

#include "app/run.hpp"

int main(int argc, char** argv) { return korvanta::run(std::span<const char* const>(argv, argc)); }
