// The one-shot flags (command_line_actions.hpp): run by `run` on the main thread before anything starts.
#include "app/command_line_actions.hpp"

#include <cstdio>
#include <string>

#include "app/command_line.hpp"
#include "app/doctor.hpp"
#include "core/config.hpp"
#include "platform/desktop_integration/desktop_integration.hpp"
#include "platform/running_program/running_program.hpp"
#include "platform/updater/installation.hpp"
#include "platform/webview/application.hpp"
#include "platform/webview/engine/embedded_files.hpp"
#include "platform/xdg/base_directories.hpp"

namespace korvanta {
namespace {

// Carries out a one-shot flag and turns its outcome into the process's exit status. The embedded
// configuration is parsed before the switch, since each action takes a name, version, identifier
// or scheme from it. A configuration that cannot be read ends with 101, a failed integration or
// removal with 1. Results go to stdout and failures to stderr.
constexpr int kStartFailure = 101;
constexpr const char* kProgramName = "korvanta-desktop";

void print_failure(const char* what, const Error& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.chain().c_str());
}

// --integrate and --remove-integration: the user's desktop entry, icons and link handler for the bundle
// this executable lives in.
int change_integration(CommandLineAction action, const AppConfig& config) {
  auto data_home = xdg_data_home();
  if (!data_home) {
    print_failure("cannot find the user's data directory", data_home.error());
    return 1;
  }
  // Removal needs only the data directory and the identifier. It returns before the bundle lookup,
  // so it does not require the program to run from a bundle.
  if (action == CommandLineAction::RemoveIntegration) {
    if (auto removed = remove_integration(*data_home, config.identifier); !removed) {
      print_failure("failed to remove the desktop integration", removed.error());
      return 1;
    }
    std::printf("Removed %s from the desktop of this user.\n", config.product_name.c_str());
    return 0;
  }
  const auto executable = running_executable();
  const auto bundle = bundle_of_executable(executable, std::nullopt);
  // Refused before integrate_bundle is called, so a program outside a bundle changes nothing on
  // the user's desktop.
  if (!bundle) {
    std::fprintf(stderr,
                 "--integrate works from an unpacked bundle (a directory holding bin/ and %s); %s is not in "
                 "one. Packages from the package manager are integrated already.\n",
                 kBundleMarker, executable.c_str());
    return 1;
  }
  if (auto done = integrate_bundle(*bundle, executable, *data_home, config.identifier); !done) {
    print_failure("failed to integrate the bundle", done.error());
    return 1;
  }
  std::printf("Added %s from %s to the desktop of this user.\n", config.product_name.c_str(),
              bundle->c_str());
  return 0;
}

}  // namespace

std::optional<int> run_command_line_action(std::span<const char* const> args) {
  const auto action = command_line_action(args);
  // The empty optional tells the caller to go on starting the shell. Any number, 0 included, tells
  // it to exit.
  if (action == CommandLineAction::Run) return std::nullopt;
  auto parsed = parse_app_config(embedded::config_document());
  if (!parsed) {
    print_failure("failed to load desktop shell config", parsed.error());
    return kStartFailure;
  }
  const AppConfig& config = *parsed;
  switch (action) {
    case CommandLineAction::PrintVersion:
      std::printf("%s %s\n", kProgramName, config.version.c_str());
      return 0;
    case CommandLineAction::PrintHelp: {
      std::fputs(help_text(kProgramName, config.product_name, primary_deep_link_scheme(config)).c_str(),
                 stdout);
      return 0;
    }
    case CommandLineAction::Doctor: {
      const auto checks = examine_desktop(config, webview::engine_versions());
      std::fputs(doctor_table(checks).c_str(), stdout);
      return doctor_exit_status(checks);
    }
    // Integrate and RemoveIntegration arrive here; Run has returned above. A new action needs its
    // own case, because change_integration treats everything except RemoveIntegration as a request
    // to integrate.
    default:
      return change_integration(action, config);
  }
}

}  // namespace korvanta
