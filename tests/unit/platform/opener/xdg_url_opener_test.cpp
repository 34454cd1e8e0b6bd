/*
 * Checks that XdgUrlOpener starts its program with the URL as one unchanged argument and reports a
 * program that cannot be started. The fixture puts a script named xdg-open first on PATH; it
 * writes its arguments to a file, which the tests then poll for. Each read consumes the file, so
 * one test can open several URLs in turn.
 */
#include "platform/opener/xdg_url_opener.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace korvanta {
namespace {

namespace fs = std::filesystem;

// A fake xdg-open, first on PATH, that writes each argument it got on a line of its own.
class FakeXdgOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's directory.
    dir_ = fs::temp_directory_path() / ("korvanta-opener-" + std::to_string(getpid()));
    fs::create_directories(dir_);
    record_ = dir_ / "argv";
    const fs::path script = dir_ / "xdg-open";
    // The script writes to a .tmp file and renames it afterwards. The record therefore appears
    // complete, and the polling reader cannot catch it half written.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '"
                          << record_.string() << ".tmp'\nmv '" << record_.string() << ".tmp' '"
                          << record_.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    // Kept for TearDown, as the environment belongs to the whole process and would carry over into
    // later tests. An unset PATH is remembered as empty.
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (dir_.string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  // The recorded argument list, once the detached child has written it.
  std::vector<std::string> recorded_arguments() {
    // Waits at most 500 times 10 ms, about five seconds. If nothing appears the list comes back
    // empty and the caller's comparison fails.
    for (int i = 0; i < 500 && !fs::exists(record_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(record_);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);) args.push_back(line);
    // Removing the record makes the next call wait for a new one instead of returning the previous
    // URL's arguments.
    fs::remove(record_);
    return args;
  }

  fs::path dir_;
  fs::path record_;
  std::string old_path_;
};

TEST_F(FakeXdgOpen, HandsTheExactStringAsTheOnlyArgumentWithoutAShell) {
  const fs::path marker = dir_ / "marker";
  // The first URL would show any normalising of case, the second any splitting at the space, and
  // the third would create the marker file if a shell ever expanded it.
  const std::vector<std::string> urls = {
      "HTTPS://Docs.Korvanta.CLOUD/Guide?x=1#Top",
      "mailto:ops@korvanta.cloud?subject=Hello World",
      "https://example.com/$(touch " + marker.string() + ");touch " + marker.string() + "&`id`",
  };
  XdgUrlOpener opener;
  for (const auto& url : urls) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(opener.open(url).has_value());
    EXPECT_EQ(recorded_arguments(), std::vector<std::string>{url});
  }
  EXPECT_FALSE(fs::exists(marker)) << "the URL was interpreted by a shell";
}

TEST_F(FakeXdgOpen, ReportsAProgramThatCannotBeStarted) {
  // The file exists but never gets execute permission, which makes it a different failure from the
  // name that is not on PATH at all.
  const fs::path not_executable = dir_ / "not-executable";
  std::ofstream(not_executable) << "#!/bin/sh\n";
  for (const std::string& program : {std::string("korvanta-no-such-opener"), not_executable.string()}) {
    SCOPED_TRACE(program);
    auto opened = XdgUrlOpener(program).open("https://korvanta.cloud/");
    ASSERT_FALSE(opened.has_value());
    EXPECT_NE(opened.error().message().find("failed to open URL with " + program), std::string::npos)
        << opened.error().message();
  }
}

}  // namespace
}  // namespace korvanta
