// URL parsing cost per byte for inputs of 1 KB, 64 KB and 1 MB, each beside a bare baseline on the
// same input (copy it and scan every byte once). Constant nanoseconds per byte across the sizes means the
// parser is linear; the ratio says how much the parser costs over merely touching the bytes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "core/url/url.hpp"
#include "url_inputs.hpp"

namespace {

using korvanta::url::parse;

using korvanta::bench::copy_and_scan;
using korvanta::bench::kShapes;
using korvanta::bench::kSizes;
using korvanta::bench::Shape;

void parse_url(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto parsed = parse(input);
    if (!parsed) state.SkipWithError(parsed.error().message().c_str());
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void baseline(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    auto slashes = copy_and_scan(input);
    benchmark::DoNotOptimize(slashes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// Prints the usual console output, then one table with CPU nanoseconds per byte (steadier than wall time on
// a shared machine) and the ratio to the baseline.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
      seconds_per_iteration_[run.benchmark_name()] =
          run.cpu_accumulated_time / static_cast<double>(run.iterations);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-9s %9s %14s %17s %7s\n", "input", "bytes", "parse ns/byte", "baseline ns/byte", "ratio");
    for (const Shape& shape : kShapes) {
      for (std::size_t size : kSizes) {
        const auto parse_time = seconds_per_iteration_.find(name("parse", shape.name, size));
        const auto base_time = seconds_per_iteration_.find(name("baseline", shape.name, size));
        if (parse_time == seconds_per_iteration_.end() || base_time == seconds_per_iteration_.end()) continue;
        const double parse_ns = parse_time->second * 1e9 / static_cast<double>(size);
        const double base_ns = base_time->second * 1e9 / static_cast<double>(size);
        std::printf("%-9s %9zu %14.3f %17.3f %6.1fx\n", shape.name, size, parse_ns, base_ns,
                    parse_ns / base_ns);
      }
    }
  }

  static std::string name(const char* kind, const char* shape, std::size_t size) {
    return std::string(kind) + "/" + shape + "/" + std::to_string(size);
  }

 private:
  std::map<std::string, double> seconds_per_iteration_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Shape& shape : kShapes) {
    for (std::size_t size : kSizes) {
      // Each registration keeps its own copy of the input.
      const std::string input = shape.make(size);
      benchmark::RegisterBenchmark(RatioReporter::name("baseline", shape.name, size).c_str(), baseline,
                                   input);
      benchmark::RegisterBenchmark(RatioReporter::name("parse", shape.name, size).c_str(), parse_url, input);
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
