// Desktop entry text (the freedesktop Desktop Entry format): writing Exec values and reading what an
// entry starts. Used by launch at login, the desktop integration and the doctor. Pure text; any thread.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

// A string value of a desktop entry: backslash, line breaks and tabs are escaped.
std::string desktop_entry_string(std::string_view text);

// The Exec value that starts `executable` with `arguments`: every argument quoted by the Desktop Entry
// rules, then the whole value escaped as a string value.
std::string desktop_entry_exec(const std::filesystem::path& executable,
                               std::initializer_list<std::string_view> arguments);

// One Exec argument for `program`, quoted only when it holds a reserved character, and escaped as the
// desktop entry specification demands. Fails for a relative path or one with a control character.
Result<std::string> desktop_exec_program(const std::filesystem::path& program);

// Whether the [Desktop Entry] group of `text` says Hidden=true.
bool desktop_entry_hidden(std::string_view text);

// The program an Exec value starts, or empty.
std::string program_of_exec(std::string_view exec);

// The program the Exec key of the desktop entry `text` starts, or empty.
std::string program_of_desktop_entry(std::string_view text);

}  // namespace korvanta
