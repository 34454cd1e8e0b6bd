// CPU work of our own, on fixed inputs, for callgrind's instruction count: the same binary on the same
// input executes the same instructions whatever else the machine runs, so a change of a few percent shows
// where wall time moves by a quarter from run to run.
//
//   instruction_counts WORKLOAD          run natively: prints {"workload", "unit", "units", "ns_per_unit"}
//   valgrind --tool=callgrind --collect-atstart=no instruction_counts WORKLOAD
//                                        counts only the measured loop (one warm-up pass runs before it)
//
// Workloads: url_path, url_query, url_userinfo (parsing 1 MB, per byte) and url_baseline (copying and
// scanning the same userinfo input), page_call (checking and decoding one desktop_sync_remote_state call),
// state (building the busy state and serialising it as the event payload and the file's text), apply (one
// apply whose store serialises the file's text but writes nothing), context (reading the configuration
// document and compiling the permissions: what start-up does before GTK).
#include <valgrind/callgrind.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "apply/quiet_app.hpp"
#include "core/config.hpp"
#include "core/contract.hpp"
#include "core/url/url.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/webview/bridge/access_control.hpp"
#include "platform/webview/bridge/wire.hpp"
#include "platform/webview/engine/embedded_files.hpp"
#include "shell/apply.hpp"
#include "shell/ports/store.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"
#include "url_inputs.hpp"

namespace korvanta {
namespace {

using bench::fill;
using bench::QuietPorts;

// Callgrind counts a thread's instructions only while that thread has collection on: whether the measured
// pass runs under callgrind now, and the way to count work that a pass runs on a thread of its own.
bool counting = false;

void counted(const std::function<void()>& work) {
  if (counting) CALLGRIND_TOGGLE_COLLECT;
  work();
  if (counting) CALLGRIND_TOGGLE_COLLECT;
}

// A store that keeps its document in memory and, on save, makes the file's text and drops it: an apply
// with everything but the write and its flush.
class TextOnlyStore final : public Store {
 public:
  std::optional<nlohmann::json> get(std::string_view key) const override {
    if (!document_.contains(key)) return std::nullopt;
    return document_.at(key);
  }
  void set(std::string_view key, nlohmann::json value) override { document_[key] = std::move(value); }
  Status save() override {
    const std::string text = store_document_text(document_);
    benchmark::DoNotOptimize(text.data());
    return {};
  }
  Status set_aside_as_damaged() override { return {}; }

 private:
  nlohmann::json document_ = nlohmann::json::object();
};

// One workload: how many units one pass is, what a unit is, and the pass itself.
struct Workload {
  std::size_t units;
  const char* unit;
  std::function<void()> pass;
  int passes;  // measured passes natively; callgrind counts one
};

Workload url_workload(std::string input, bool baseline) {
  const std::size_t size = input.size();
  auto text = std::make_shared<const std::string>(std::move(input));
  return {size, "byte",
          [text, baseline] {
            if (baseline) {
              auto slashes = bench::copy_and_scan(*text);
              benchmark::DoNotOptimize(slashes);
              return;
            }
            auto parsed = url::parse(*text);
            if (!parsed) std::abort();
            benchmark::DoNotOptimize(parsed);
          },
          20};
}

// The hosted page reports its state, as the benchmark page's flood does, with eight notifications.
std::string sync_call_args() {
  DesktopRuntimeState busy = DesktopRuntimeState::create("http://localhost:47615", "", "0.1.0");
  fill(busy);
  nlohmann::json notifications = nlohmann::json::parse(to_json_text(busy)).at("recentNotifications");
  return nlohmann::json{{"payload",
                         {{"unreadCount", 3},
                          {"isOnline", true},
                          {"lastRemoteRoute", "/dashboard/instances"},
                          {"recentNotifications", notifications}}}}
      .dump();
}

Workload page_call_workload() {
  auto access = std::make_shared<webview::AccessControl>(*webview::AccessControl::load({
      .commands = embedded::permissions_commands(),
      .default_set = embedded::permissions_default_set(),
      .core = embedded::permissions_core(),
      .grants = {embedded::control_center_grant(), embedded::main_app_grant()},
  }));
  auto args_text = std::make_shared<const std::string>(sync_call_args());
  constexpr int kCalls = 100;
  return {kCalls, "call",
          [access, args_text] {
            const webview::Caller caller{.window = "main-app", .url = "http://localhost:47615/dashboard"};
            for (int i = 0; i < kCalls; ++i) {
              if (!access->check("desktop_sync_remote_state", caller)) std::abort();
              auto args = webview::parse_call_args("desktop_sync_remote_state", *args_text);
              if (!args) std::abort();
              auto payload = read_desktop_remote_state_sync_payload(args->at("payload"));
              if (!payload) std::abort();
              benchmark::DoNotOptimize(payload);
            }
          },
          50};
}

Workload state_workload() {
  constexpr int kStates = 100;
  return {kStates, "state",
          [] {
            for (int i = 0; i < kStates; ++i) {
              DesktopRuntimeState state = DesktopRuntimeState::create("http://localhost:47615", "", "0.1.0");
              fill(state);
              state.unread_count = i % 9;
              const std::string payload = to_json_text(state);
              const std::string file = store_document_text(
                  nlohmann::json{{"desktop", to_json_value(stored_state_from(state, "n-0"))}});
              benchmark::DoNotOptimize(payload.data());
              benchmark::DoNotOptimize(file.data());
            }
          },
          50};
}

Workload apply_workload() {
  struct Fixture {
    QuietPorts quiet;
    TextOnlyStore store;
    std::unique_ptr<Shell> shell;
    int n = 0;
  };
  auto f = std::make_shared<Fixture>();
  DesktopShellConfig config;
  config.remote_origin = "https://app.korvanta.test";
  config.dev_origin = "http://localhost:3000";
  f->shell =
      std::move(*Shell::create(f->quiet.ports(f->store), config, {.version = "0.1.0", .tray_icon = {}}));
  if (!apply_runtime_state(*f->shell, f->shell->holder().update(fill)))
    std::abort();  // alerts the first entry once
  constexpr int kApplies = 100;
  // The applies run as one task of the shell's ordered worker, where an apply's save runs at once: made
  // on any other thread, an apply hands its save to that worker, whose instructions the count would miss.
  return {kApplies, "apply",
          [f] {
            std::promise<void> done;
            const Status taken = f->shell->background().run_in_order([&] {
              counted([&] {
                for (int i = 0; i < kApplies; ++i) {
                  auto next =
                      f->shell->holder().update([&](DesktopRuntimeState& s) { s.unread_count = ++f->n % 9; });
                  if (!apply_runtime_state(*f->shell, std::move(next))) std::abort();
                }
              });
              done.set_value();
            });
            if (!taken) std::abort();
            done.get_future().wait();
          },
          50};
}

Workload context_workload() {
  return {1, "load",
          [] {
            const std::string_view document = embedded::config_document();
            auto config = parse_app_config(document);
            auto shell = parse_desktop_shell_config(document);
            auto access = webview::AccessControl::load({
                .commands = embedded::permissions_commands(),
                .default_set = embedded::permissions_default_set(),
                .core = embedded::permissions_core(),
                .grants = {embedded::control_center_grant(), embedded::main_app_grant()},
            });
            if (!config || !shell || !access) std::abort();
            benchmark::DoNotOptimize(access);
          },
          200};
}

std::map<std::string, std::function<Workload()>, std::less<>> workloads() {
  constexpr std::size_t kSize = 1024 * 1024;
  return {
      {"url_path", [] { return url_workload(bench::long_path(kSize), false); }},
      {"url_query", [] { return url_workload(bench::long_query(kSize), false); }},
      {"url_userinfo", [] { return url_workload(bench::many_at_signs(kSize), false); }},
      {"url_baseline", [] { return url_workload(bench::many_at_signs(kSize), true); }},
      {"page_call", page_call_workload},
      {"state", state_workload},
      {"apply", apply_workload},
      {"context", context_workload},
  };
}

}  // namespace
}  // namespace korvanta

int main(int argc, char** argv) {
  using namespace korvanta;
  const auto all = workloads();
  const auto found = argc == 2 ? all.find(std::string_view(argv[1])) : all.end();
  if (found == all.end()) {
    std::fprintf(stderr, "usage: instruction_counts WORKLOAD\nworkloads:");
    for (const auto& [name, make] : all) std::fprintf(stderr, " %s", name.c_str());
    std::fprintf(stderr, "\n");
    return 2;
  }
  const Workload workload = found->second();
  workload.pass();  // warm-up: first-use allocations and lazy tables are not the work being counted
  if (RUNNING_ON_VALGRIND) {
    counting = true;
    counted(workload.pass);
    counting = false;
    std::printf("{\"workload\": \"%s\", \"unit\": \"%s\", \"units\": %zu}\n", argv[1], workload.unit,
                workload.units);
    return 0;
  }
  // Natively: the median pass, for the time beside the count.
  std::vector<double> ns;
  for (int i = 0; i < workload.passes; ++i) {
    const auto start = std::chrono::steady_clock::now();
    workload.pass();
    ns.push_back(std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(ns.begin(), ns.begin() + ns.size() / 2, ns.end());
  std::printf("{\"workload\": \"%s\", \"unit\": \"%s\", \"units\": %zu, \"ns_per_unit\": %.3f}\n", argv[1],
              workload.unit, workload.units, ns[ns.size() / 2] / static_cast<double>(workload.units));
  return 0;
}
