// Registering an unpacked bundle with the user's desktop: its desktop entry (launcher, desktop actions and
// the link-scheme handler) and its icons, copied from the bundle's share/ into $XDG_DATA_HOME with every
// Exec pointing at the bundle's executable. Packages install the same files under /usr instead.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "platform/xdg/desktop_entry.hpp"

namespace korvanta {

// `entry` with the program of every Exec key (the main entry's and each action's) replaced by `program`.
Result<std::string> desktop_entry_for_program(std::string_view entry, const std::filesystem::path& program);

// Writes the desktop entry and icons of `bundle` for the application `identifier` under `data_home`, for
// `program` (the bundle's executable), and refreshes the desktop database. Icons of an earlier
// integration are replaced, so running it again after the bundle moved or changed is safe.
Status integrate_bundle(const std::filesystem::path& bundle, const std::filesystem::path& program,
                        const std::filesystem::path& data_home, std::string_view identifier);

// Removes what integrate_bundle wrote and refreshes the desktop database. Nothing to remove is no error.
Status remove_integration(const std::filesystem::path& data_home, std::string_view identifier);

}  // namespace korvanta
