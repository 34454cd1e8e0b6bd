// The XDG base directories (base_directories.hpp): asked by the store, launch at login, the single-
// instance service, the desktop integration and --doctor, on the thread that asks.
#include "platform/xdg/base_directories.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// XDG base directories must be absolute; relative values are ignored.
std::optional<fs::path> absolute(const Environment& environment, const char* name) {
  auto value = environment(name);
  if (!value || !value->starts_with('/')) return std::nullopt;
  return fs::path(*value);
}

Result<fs::path> base_directory(const Environment& environment, const char* name, const fs::path& fallback) {
  if (auto set = absolute(environment, name)) return *set;
  if (auto home = home_directory(environment)) return *home / fallback;
  return fail(std::string("neither ") + name + " nor HOME names an absolute directory");
}

}  // namespace

std::optional<std::string> process_environment(const char* name) {
  const char* value = std::getenv(name);
  return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

std::optional<fs::path> home_directory(const Environment& environment) {
  if (auto home = absolute(environment, "HOME")) return home;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return fs::path(found->pw_dir);
  }
  return std::nullopt;
}

Result<fs::path> xdg_data_home(const Environment& environment) {
  return base_directory(environment, "XDG_DATA_HOME", fs::path(".local") / "share");
}

Result<fs::path> xdg_config_home(const Environment& environment) {
  return base_directory(environment, "XDG_CONFIG_HOME", ".config");
}

Result<fs::path> xdg_cache_home(const Environment& environment) {
  return base_directory(environment, "XDG_CACHE_HOME", ".cache");
}

}  // namespace korvanta
