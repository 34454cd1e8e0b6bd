// Says what the updater concludes about an executable that a package database lists: the package kind it
// detects and whether it would replace the installation. The release round trip asks it about the paths
// of the built .deb and .rpm, registered in private databases.
//
// usage: package_owner_probe EXECUTABLE DPKG_INFO_DIR RPM_DBPATH
#include <cstdio>
#include <filesystem>

#include "platform/updater/installation.hpp"

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s EXECUTABLE DPKG_INFO_DIR RPM_DBPATH\n", argv[0]);
    return 2;
  }
  const std::filesystem::path executable = argv[1];
  const auto kind = korvanta::detect_package_kind(executable, std::nullopt, argv[2], argv[3]);
  std::printf("kind: %s\n", kind.value_or("none").c_str());
  const auto replaceable = korvanta::check_bundle_replaceable(executable.parent_path().parent_path(), kind);
  std::printf("update: %s\n", replaceable ? "replaceable" : replaceable.error().message().c_str());
  return 0;
}
