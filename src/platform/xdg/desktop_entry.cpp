// Desktop entry text (desktop_entry.hpp): written and read by launch at login, the desktop integration and
// --doctor, on the thread that asks. Pure text.
#include "platform/xdg/desktop_entry.hpp"

#include <glib.h>

namespace korvanta {
namespace {

// Inside a quoted argument, four characters take a backslash.
std::string quoted_argument(std::string_view argument) {
  // The quotes go on even when nothing inside needs them, so an empty argument still counts as
  // one: it becomes two quote marks.
  std::string out = "\"";
  for (const char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// "%" is doubled so that it is not read as a field code.
std::string without_field_codes(std::string_view value) {
  std::string out;
  for (const char c : value) {
    if (c == '%') out += '%';
    out += c;
  }
  return out;
}

// Narrows the view without copying, so the result lives only as long as the caller's text. A
// carriage return is cut from the end alone, which lets lines ending in CR LF compare equal once
// split at the line feed.
std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string desktop_entry_string(std::string_view text) {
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

std::string desktop_entry_exec(const std::filesystem::path& executable,
                               std::initializer_list<std::string_view> arguments) {
  std::string exec = quoted_argument(executable.string());
  for (const auto argument : arguments) {
    exec += ' ';
    exec += quoted_argument(argument);
  }
  // Quoting has to come before the string escapes, because a reader undoes them in the opposite
  // order. An argument a$b is first quoted as "a\$b" and then written as "a\\$b".
  return desktop_entry_string(without_field_codes(exec));
}

Result<std::string> desktop_exec_program(const std::filesystem::path& program) {
  const std::string path = program.string();
  if (!program.is_absolute()) return fail("the program path is not absolute: " + path);
  // Unsigned, because a UTF-8 byte of 0x80 or more could be negative as a plain char and would
  // then pass for a control character.
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7f) return fail("the program path holds a control character: " + path);
  }
  // Arguments holding a reserved character are quoted.
  static constexpr std::string_view kReserved = " \t\"'\\><~|&;$*?#()`";
  const std::string argument =
      path.find_first_of(kReserved) == std::string::npos ? path : quoted_argument(path);
  // Then the escapes of every string value (a backslash is written twice) and of field codes.
  return desktop_entry_string(without_field_codes(argument));
}

bool desktop_entry_hidden(std::string_view text) {
  bool in_main_group = false;
  std::size_t start = 0;
  // The bound includes the size itself, so an empty text gets one pass over an empty line. With
  // five characters and no line feed, end is 5 and start becomes 6, which ends the loop.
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
    // The first Hidden key in the group decides. A commented line does not match, since its key
    // would read "#Hidden".
    if (trim_ascii(line.substr(0, eq)) == "Hidden") return trim_ascii(line.substr(eq + 1)) == "true";
  }
  return false;
}

std::string program_of_exec(std::string_view exec) {
  const std::string text(exec);
  gchar** argv = nullptr;
  // GLib reports text without any word as a failure, so argv[0] exists whenever parsing succeeds.
  if (text.empty() || !g_shell_parse_argv(text.c_str(), nullptr, &argv, nullptr)) return {};
  std::string program = argv[0];
  g_strfreev(argv);
  return program;
}

std::string program_of_desktop_entry(std::string_view text) {
  GKeyFile* file = g_key_file_new();
  std::string program;
  if (g_key_file_load_from_data(file, text.data(), text.size(), G_KEY_FILE_NONE, nullptr)) {
    // GLib undoes the string escapes here, which leaves only the quoting for program_of_exec. The
    // result is null when the key is missing, and g_free accepts that.
    gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
    if (exec != nullptr) program = program_of_exec(exec);
    g_free(exec);
  }
  g_key_file_free(file);
  return program;
}

}  // namespace korvanta
