// --doctor (doctor.hpp): run by `run` on the main thread instead of starting the shell.
#include "app/doctor.hpp"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "app/desktop_case.hpp"
#include "platform/autostart/xdg_autostart.hpp"
#include "platform/notify/freedesktop_notifier.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/tray/sni_properties.hpp"
#include "platform/updater/installation.hpp"
#include "platform/webview/engine/sandbox.hpp"
#include "platform/xdg/base_directories.hpp"
#include "platform/xdg/desktop_entry.hpp"

namespace korvanta {
namespace {

using Verdict = DoctorCheck::Verdict;
namespace fs = std::filesystem;

// Examines the session and the installation and turns the findings into rows, a table and an exit
// status. examine_desktop collects the rows in a fixed order: display and session bus, then tray
// and notifications if there is a bus, then the desktop row, which looks up the tray host among
// the rows before it, then the rest. A failed check becomes a row instead of stopping the
// examination. The calls to the bus block the calling thread, each for at most the timeout below.
constexpr int kBusTimeoutMs = 5000;

// Frees the error after copying its text; a null error gives "unknown error". The caller's own
// pointer is not reset, so it must not be read afterwards.
std::string take_message(GError* error) {
  std::string message = error != nullptr ? error->message : "unknown error";
  g_clear_error(&error);
  return message;
}

// One call on the bus; null when it failed (its message in `failure`).
GVariant* call(GDBusConnection* bus, const char* name, const char* path, const char* interface,
               const char* method, GVariant* args, const char* reply_type, std::string* failure = nullptr) {
  GError* error = nullptr;
  // A floating `args`, as g_variant_new returns, is consumed by this call, so callers do not free
  // it. A reply of another type than `reply_type` counts as a failure, which lets callers unpack
  // with the matching format unchecked. The reply belongs to the caller, who must unref it.
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name, path, interface, method, args, G_VARIANT_TYPE(reply_type),
                                  G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, &error);
  if (reply == nullptr) {
    std::string message = take_message(error);
    if (failure != nullptr) *failure = std::move(message);
  }
  return reply;
}

// Asks the bus daemon itself, which answers without starting the service. A failed call counts as
// no owner.
bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                         "NameHasOwner", g_variant_new("(s)", name), "(b)");
  if (reply == nullptr) return false;
  gboolean owned = FALSE;
  g_variant_get(reply, "(b)", &owned);
  g_variant_unref(reply);
  return owned != FALSE;
}

std::vector<DoctorCheck> tray_checks(GDBusConnection* bus) {
  const std::string watcher_name(sni::kWatcherName);
  const std::string watcher_path(sni::kWatcherPath);
  const char* const kWatcher = watcher_name.c_str();
  if (!has_owner(bus, kWatcher)) {
    return {{"tray watcher", Verdict::Warning,
             "none: the tray icon appears once a panel that hosts status notifier items starts"},
            {"tray host", Verdict::Warning, "none (no watcher to ask)"}};
  }
  DoctorCheck watcher{"tray watcher", Verdict::Ok, kWatcher};
  // Starts as a warning and is replaced only by a clear true. A failed call or a property that is
  // not a boolean leaves it as it is.
  DoctorCheck host{"tray host", Verdict::Warning, "none registered: no panel shows the icon"};
  GVariant* reply = call(bus, kWatcher, watcher_path.c_str(), "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcher, "IsStatusNotifierHostRegistered"), "(v)");
  if (reply != nullptr) {
    GVariant* value = nullptr;
    // Properties.Get wraps its result in a variant, so `value` is a reference of its own and is
    // released separately from the reply.
    g_variant_get(reply, "(v)", &value);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value)) {
      // desktop_check recognises a tray host by exactly this text together with Ok.
      host = {"tray host", Verdict::Ok, "registered"};
    }
    g_variant_unref(value);
    g_variant_unref(reply);
  }
  return {watcher, host};
}

DoctorCheck notification_check(GDBusConnection* bus) {
  constexpr const char* kName = kNotificationsName;
  constexpr const char* kPath = kNotificationsPath;
  std::string failure;
  // Started on demand when the bus can activate one, as the first alert would.
  GVariant* info = call(bus, kName, kPath, kName, "GetServerInformation", nullptr, "(ssss)", &failure);
  if (info == nullptr)
    return {"notifications", Verdict::Warning, "no notification server: no alerts (" + failure + ")"};
  const gchar* name = nullptr;
  const gchar* vendor = nullptr;
  const gchar* version = nullptr;
  const gchar* spec = nullptr;
  // "&s" borrows the strings from `info`, so the detail is put together before the unref. The
  // format must name all four fields even though only name and version are shown.
  g_variant_get(info, "(&s&s&s&s)", &name, &vendor, &version, &spec);
  std::string detail = std::string(name) + " " + version;
  g_variant_unref(info);
  // The capabilities are an extra: if this second call fails, the row stays Ok without them.
  if (GVariant* caps = call(bus, kName, kPath, kName, "GetCapabilities", nullptr, "(as)")) {
    GVariantIter* iter = nullptr;
    g_variant_get(caps, "(as)", &iter);
    std::string list;
    const gchar* cap = nullptr;
    while (g_variant_iter_next(iter, "&s", &cap)) list += (list.empty() ? "" : " ") + std::string(cap);
    g_variant_iter_free(iter);
    g_variant_unref(caps);
    detail += "; capabilities: " + (list.empty() ? std::string("none") : list);
  }
  return {"notifications", Verdict::Ok, detail};
}

// Compares the files and not the spelling of their paths, so a symbolic link equals its target.
// With the error code, a path that does not exist gives false instead of an exception.
bool same_file(const std::string& a, const fs::path& b) {
  std::error_code error;
  return !a.empty() && fs::equivalent(a, b, error);
}

DoctorCheck link_handler_check(const AppConfig& config, const fs::path& this_program) {
  const std::string scheme = primary_deep_link_scheme(config);
  const std::string what = scheme + ":// handler";
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme.c_str());
  if (handler == nullptr) return {what, Verdict::Warning, "none: links of " + scheme + ":// open nothing"};
  // The id and the command line belong to `handler`, so both are copied into strings before it is
  // released.
  const char* id = g_app_info_get_id(handler);
  const std::string entry = id != nullptr ? id : "(an entry without a name)";
  const char* commandline = g_app_info_get_commandline(handler);
  const std::string program = program_of_exec(commandline != nullptr ? commandline : "");
  g_object_unref(handler);
  if (entry != config.identifier + ".desktop")
    return {what, Verdict::Warning, entry + ", another application"};
  // The entry has the right name by now; what remains is which program it starts. Another copy of
  // the shell gives a Note, since links still open something under this identifier.
  if (same_file(program, this_program)) return {what, Verdict::Ok, entry};
  return {what, Verdict::Note, entry + ", which starts " + (program.empty() ? "nothing" : program)};
}

DoctorCheck autostart_check(const AppConfig& config) {
  auto autostart = XdgAutostart::for_this_executable(config.identifier, config.product_name);
  if (!autostart) return {"launch at login", Verdict::Warning, autostart.error().chain()};
  const fs::path path = autostart->entry_path();
  gchar* text = nullptr;
  gsize length = 0;
  // Any failure to read the entry counts as off, not only a file that does not exist.
  if (!g_file_get_contents(path.c_str(), &text, &length, nullptr))
    return {"launch at login", Verdict::Ok, "off"};
  const std::string found = program_of_desktop_entry(std::string(text, length));
  g_free(text);
  // The expected text goes through the same reader as the file, so only the programs are compared
  // and other differences between the two entries do not matter.
  const std::string expected = program_of_desktop_entry(autostart->entry_text());
  if (found == expected) return {"launch at login", Verdict::Ok, "on: " + path.string()};
  return {"launch at login", Verdict::Warning,
          "on, but " + path.string() + " starts " + (found.empty() ? "nothing" : found) +
              ", not this program (turn it off and on again in the Control Center)"};
}

DoctorCheck installation_check() {
  const Installation installation = detect_installation();
  const auto& kind = installation.target.kind;
  // Packages are settled before the bundle is looked at. An empty `kind` compares unequal to both
  // texts, so it is dereferenced only when it holds a value.
  if (kind == "deb" || kind == "rpm") {
    return {"installation", Verdict::Note,
            "a " + *kind + " package: never updates itself; new versions come from " +
                package_update_source(kind).value_or("the system's package manager")};
  }
  if (!installation.bundle) {
    return {"installation", Verdict::Note,
            "not installed (" + running_executable().string() + "): no self-updates"};
  }
  const std::string what = kind == "appimage" ? "the AppImage " : "the bundle ";
  // Having a bundle is not enough for Ok: it must also be replaceable, and otherwise the check's
  // message explains the warning.
  if (auto replaceable = check_bundle_replaceable(*installation.bundle, kind); !replaceable) {
    return {"installation", Verdict::Warning,
            what + installation.bundle->string() + ": " + replaceable.error().message()};
  }
  return {"installation", Verdict::Ok, what + installation.bundle->string() + ": updates itself"};
}

// Whether the directory exists and this user may write it, or could create it.
bool writable_or_creatable(fs::path directory) {
  std::error_code error;
  // Climbs to the nearest ancestor that exists, because that is where the first new directory
  // would be made. For /home/u/.cache/x with only /home/u present, /home/u is tested.
  while (!fs::exists(directory, error)) {
    // The root is its own parent and a relative path runs out of parents; without this test the
    // climb would not end.
    if (!directory.has_parent_path() || directory.parent_path() == directory) return false;
    directory = directory.parent_path();
  }
  // Adding an entry to a directory takes both write and search permission. A regular file in the
  // way fails the first half.
  return fs::is_directory(directory, error) && ::access(directory.c_str(), W_OK | X_OK) == 0;
}

DoctorCheck directory_check(std::string what, const std::optional<fs::path>& directory, bool required) {
  // Missing even for an optional directory, but doctor_exit_status counts the row only when
  // `required` is set.
  if (!directory) return {std::move(what), Verdict::Missing, "no home directory", required};
  if (!writable_or_creatable(*directory)) {
    return {std::move(what), required ? Verdict::Missing : Verdict::Warning,
            directory->string() + " (not writable)", required};
  }
  return {std::move(what), Verdict::Ok, directory->string(), required};
}

DoctorCheck sandbox_check() {
  const auto sandbox = webview::probe_sandbox();
  if (sandbox.usable)
    return {"web sandbox", Verdict::Ok, "on: pages run in bubblewrap namespaces with seccomp"};
  // A Warning, so a desktop without a usable sandbox does not by itself make the exit status 1.
  return {"web sandbox", Verdict::Warning,
          "off: " + sandbox.reason + "; pages would run with this user's rights"};
}

}  // namespace

std::vector<DoctorCheck> examine_desktop(const AppConfig& config, const std::string& engine) {
  std::vector<DoctorCheck> checks;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  const char* x11 = std::getenv("DISPLAY");
  // Empty variables count as unset. Past this test at least one has text, so `x11` is not null
  // where the other branch falls back to it.
  if ((wayland == nullptr || *wayland == '\0') && (x11 == nullptr || *x11 == '\0')) {
    checks.push_back({"display", Verdict::Missing, "neither WAYLAND_DISPLAY nor DISPLAY is set", true});
  } else {
    checks.push_back({"display", Verdict::Ok,
                      wayland != nullptr && *wayland != '\0' ? std::string("Wayland ") + wayland
                                                             : std::string("X11 ") + x11,
                      true});
  }

  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    checks.push_back({"session bus", Verdict::Missing,
                      "none (" + take_message(error) + "): no tray, no alerts, no single instance", true});
  } else {
    checks.push_back({"session bus", Verdict::Ok, g_dbus_connection_get_unique_name(bus), true});
    for (auto& check : tray_checks(bus)) checks.push_back(std::move(check));
    checks.push_back(notification_check(bus));
    // Drops only this function's reference; the session connection is shared within the process.
    g_object_unref(bus);
  }

  // Has to follow the tray rows, which it searches. Without a bus there are none, and the desktop
  // is judged to have no tray host.
  checks.push_back(desktop_check(checks));
  checks.push_back(link_handler_check(config, running_executable()));
  checks.push_back(autostart_check(config));
  checks.push_back(installation_check());
  auto data = user_data_directory(config.identifier);
  // An error becomes an empty optional, which directory_check words as "no home directory".
  checks.push_back(directory_check("data directory", data ? std::optional(*data) : std::nullopt, true));
  auto cache = xdg_cache_home();
  checks.push_back(directory_check("cache directory",
                                   cache ? std::optional(*cache / config.identifier) : std::nullopt, false));
  checks.push_back({"web engine", Verdict::Ok, engine});
  checks.push_back(sandbox_check());
  return checks;
}

std::string doctor_table(const std::vector<DoctorCheck>& checks) {
  const auto word = [](Verdict verdict) -> std::string {
    switch (verdict) {
      case Verdict::Ok:
        return "ok";
      case Verdict::Note:
        return "note";
      case Verdict::Warning:
        return "warning";
      case Verdict::Missing:
        return "MISSING";
    }
    return "";
  };
  // The first column fits the longest name plus two spaces. If that is "launch at login" with 15
  // characters, "display" is followed by 15 - 7 + 2 = 10 spaces.
  std::size_t width = 0;
  for (const auto& check : checks) width = std::max(width, check.what.size());
  std::string table;
  for (const auto& check : checks) {
    std::string verdict = word(check.verdict);
    // The verdict column is 9 wide, so "warning" gets 2 spaces after it. A verdict word longer
    // than 9 characters would make the unsigned subtraction wrap around.
    table += check.what + std::string(width - check.what.size() + 2, ' ') + verdict +
             std::string(9 - verdict.size(), ' ') + check.detail + "\n";
  }
  return table;
}

// Warnings, notes and optional rows that are Missing leave the status at 0, as does an empty list.
int doctor_exit_status(const std::vector<DoctorCheck>& checks) {
  const bool missing = std::ranges::any_of(
      checks, [](const DoctorCheck& check) { return check.required && check.verdict == Verdict::Missing; });
  return missing ? 1 : 0;
}

}  // namespace korvanta
