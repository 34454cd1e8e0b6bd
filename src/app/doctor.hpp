// --doctor: what the shell relies on, and whether this desktop has it. Called by `run` (app/run.cpp) on
// the main thread.
#pragma once

#include <string>
#include <vector>

#include "core/config.hpp"

namespace korvanta {

struct DoctorCheck {
  enum class Verdict { Ok, Note, Warning, Missing };
  std::string what;
  Verdict verdict = Verdict::Ok;
  std::string detail;
  // The shell cannot start (or keep its state) without it.
  bool required = false;
};

// Looks at this session: the bus and its peers, the desktop's entries, the installation, the
// directories and the engine. `engine` is the WebKitGTK and GTK versions as the toolkit reports them.
std::vector<DoctorCheck> examine_desktop(const AppConfig& config, const std::string& engine);

// The checks as a short aligned table, one line each.
std::string doctor_table(const std::vector<DoctorCheck>& checks);

// 1 when something required is missing, else 0.
int doctor_exit_status(const std::vector<DoctorCheck>& checks);

}  // namespace korvanta
