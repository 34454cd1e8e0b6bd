#include "platform/autostart/xdg_autostart.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "platform/store/file_io.hpp"

namespace korvanta {
namespace {

// A string value of a desktop entry: backslash, line breaks and tabs are escaped.
std::string escape_string_value(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// One quoted Exec argument: `"`, backquote, `$` and backslash are backslash-escaped inside the quotes,
// and "%" is doubled so that it is not read as a field code.
std::string quote_exec_argument(std::string_view argument) {
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    if (c == '%') out += '%';
    out += c;
  }
  out += '"';
  return out;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// Whether the [Desktop Entry] group of `text` says Hidden=true.
bool is_hidden(std::string_view text) {
  bool in_main_group = false;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = trim_ascii(text.substr(start, end - start));
    start = end + 1;
    if (line.starts_with('[')) {
      in_main_group = line == "[Desktop Entry]";
      continue;
    }
    const auto eq = line.find('=');
    if (!in_main_group || eq == std::string_view::npos) continue;
    if (trim_ascii(line.substr(0, eq)) == "Hidden") return trim_ascii(line.substr(eq + 1)) == "true";
  }
  return false;
}

std::optional<std::filesystem::path> absolute_env(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || value[0] != '/') return std::nullopt;
  return std::filesystem::path(value);
}

}  // namespace

std::string desktop_entry_exec(const std::filesystem::path& executable,
                               std::initializer_list<std::string_view> arguments) {
  std::string exec = quote_exec_argument(executable.string());
  for (const auto argument : arguments) {
    exec += ' ';
    exec += quote_exec_argument(argument);
  }
  return escape_string_value(exec);
}

XdgAutostart::XdgAutostart(std::filesystem::path autostart_directory, std::string identifier,
                           std::string app_name, std::filesystem::path executable)
    : directory_(std::move(autostart_directory)),
      identifier_(std::move(identifier)),
      app_name_(std::move(app_name)),
      executable_(std::move(executable)) {}

Result<XdgAutostart> XdgAutostart::for_this_executable(std::string identifier, std::string app_name) {
  std::filesystem::path config_home;
  if (auto xdg = absolute_env("XDG_CONFIG_HOME")) {
    config_home = *xdg;
  } else if (auto home = absolute_env("HOME")) {
    config_home = *home / ".config";
  } else {
    return fail("cannot determine the autostart directory: no home directory");
  }

  std::filesystem::path executable;
  if (auto appimage = absolute_env("APPIMAGE")) {
    executable = *appimage;
  } else {
    std::error_code error;
    executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fail("cannot determine this executable's path", Error(error.message()));
  }
  return XdgAutostart(config_home / "autostart", std::move(identifier), std::move(app_name),
                      std::move(executable));
}

std::filesystem::path XdgAutostart::entry_path() const { return directory_ / (identifier_ + ".desktop"); }

std::string XdgAutostart::entry_text() const {
  std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
  text += "Name=" + escape_string_value(app_name_) + "\n";
  text += "Exec=" + desktop_entry_exec(executable_, {"--minimized"}) + "\n";
  text += "Icon=" + escape_string_value(identifier_) + "\n";
  text += "Terminal=false\nX-GNOME-Autostart-enabled=true\n";
  return text;
}

Result<bool> XdgAutostart::is_enabled() {
  auto text = read_file_if_exists(entry_path());
  if (!text) return fail("failed to read the launch-at-login entry", text.error());
  return text->has_value() && !is_hidden(**text);
}

Status XdgAutostart::enable() {
  auto written = [&]() -> Status {
    if (auto ok = create_private_directories(directory_); !ok) return ok;
    return write_file_atomically(entry_path(), entry_text(), 0644);
  }();
  if (!written) return fail("failed to enable launch at login", written.error());
  return {};
}

Status XdgAutostart::disable() {
  const auto path = entry_path();
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
    return fail("failed to disable launch at login",
                Error("cannot remove " + path.string() + ": " + std::strerror(errno)));
  }
  return {};
}

}  // namespace korvanta
