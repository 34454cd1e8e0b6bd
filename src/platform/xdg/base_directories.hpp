// The XDG base directories of this user: where the store, the web views' data, launch at login, the desktop
// integration and the doctor look. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/error.hpp"

namespace korvanta {

// Reads one environment variable; unset is nothing.
using Environment = std::function<std::optional<std::string>(const char* name)>;

// The process's own environment.
std::optional<std::string> process_environment(const char* name);

// $HOME when it is an absolute path, else the home directory of the user's account, if that is one.
std::optional<std::filesystem::path> home_directory(const Environment& environment = process_environment);

// Each is its variable when that names an absolute path (a relative value is ignored), else its default
// below the home directory: ~/.local/share, ~/.config, ~/.cache. Fails without a home directory.
Result<std::filesystem::path> xdg_data_home(const Environment& environment = process_environment);
Result<std::filesystem::path> xdg_config_home(const Environment& environment = process_environment);
Result<std::filesystem::path> xdg_cache_home(const Environment& environment = process_environment);

}  // namespace korvanta
