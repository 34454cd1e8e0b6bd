// What one apply of the runtime state costs next to the least any durable save of the same document
// costs: writing a temporary file, flushing it, renaming it over the old one and flushing the directory.
// Both write to the same temporary directory, so they share a filesystem. The `ratio` counter is the
// apply's median over the bare write's median.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "apply/quiet_app.hpp"
#include "platform/store/json_file_store.hpp"
#include "shell/apply.hpp"
#include "shell/shell.hpp"
#include "shell/state.hpp"

namespace korvanta {
namespace {

using bench::fill;
using bench::QuietPorts;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvanta-bench-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

struct Fixture {
  TempDir dir;
  QuietPorts quiet;
  std::shared_ptr<JsonFileStore> store;
  std::unique_ptr<Shell> shell;

  Fixture() {
    store = *JsonFileStore::open(dir.path() / "data", "desktop-shell.json");
    DesktopShellConfig config;
    config.remote_origin = "https://app.korvanta.test";
    config.dev_origin = "http://localhost:3000";
    shell = std::move(*Shell::create(quiet.ports(*store), config, {.version = "0.1.0", .tray_icon = {}}));
    if (!apply_runtime_state(*shell, shell->holder().update(fill)))
      std::abort();  // alerts the first entry once
  }
};

class BareAtomicWrite {
 public:
  BareAtomicWrite(const std::filesystem::path& directory, std::string text)
      : directory_(directory),
        path_(directory / "desktop-shell.json"),
        temporary_(directory / ".desktop-shell.json.tmp"),
        text_(std::move(text)) {
    std::filesystem::create_directories(directory_);
  }
  bool operator()() const {
    const int fd = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, text_.data(), text_.size()) != static_cast<ssize_t>(text_.size()) ||
        ::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(temporary_.c_str(), path_.c_str()) != 0) {
      return false;
    }
    const int dir_fd = ::open(directory_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = dir_fd >= 0 && ::fsync(dir_fd) == 0;
    ::close(dir_fd);
    return flushed;
  }
  std::size_t size() const { return text_.size(); }

 private:
  std::filesystem::path directory_, path_, temporary_;
  std::string text_;
};

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

// The disk is shared with other work, so a flush can take one millisecond or ten. The two are therefore
// measured in pairs, in alternating order, and compared by their medians: both see the same disk.
void BM_ApplyBesideBareWrite(benchmark::State& state) {
  Fixture f;
  const BareAtomicWrite bare(f.dir.path() / "bare",
                             store_document_text(nlohmann::json{{"desktop", *f.store->get("desktop")}}));
  std::vector<double> apply_us, bare_us;
  std::int32_t n = 0;
  const auto timed = [](auto&& action) {
    const auto start = std::chrono::steady_clock::now();
    const bool ok = action();
    return std::pair{
        ok, std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count()};
  };
  const auto apply = [&] {
    return apply_runtime_state(
               *f.shell, f.shell->holder().update([&](DesktopRuntimeState& s) { s.unread_count = ++n % 9; }))
        .has_value();
  };
  for (auto _ : state) {
    const bool apply_first = apply_us.size() % 2 == 0;
    const auto [ok1, first] = apply_first ? timed(apply) : timed(bare);
    const auto [ok2, second] = apply_first ? timed(bare) : timed(apply);
    if (!ok1 || !ok2) {
      state.SkipWithError("a write failed");
      break;
    }
    apply_us.push_back(apply_first ? first : second);
    bare_us.push_back(apply_first ? second : first);
    state.SetIterationTime((apply_first ? first : second) / 1e6);
  }
  state.counters["apply_us"] = median(apply_us);
  state.counters["bare_us"] = median(bare_us);
  state.counters["ratio"] = median(apply_us) / median(bare_us);
  state.counters["bytes"] = static_cast<double>(bare.size());
}

BENCHMARK(BM_ApplyBesideBareWrite)->UseManualTime()->Unit(benchmark::kMicrosecond)->MinTime(3);

}  // namespace
}  // namespace korvanta

BENCHMARK_MAIN();
