// Saves that survive SIGKILL: a writer process saves the state file in a loop and is killed at random
// moments, again and again. After every kill the file must hold a whole document, the one saved last or the
// one being saved, and a temporary file that a killed save left behind must be gone once the next writer
// has opened the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "store_writer_documents.hpp"
#include "temp_dir.hpp"

extern char** environ;

namespace korvanta {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::writer_file_text;

constexpr int kKills = 1000;

class Writer {
 public:
  explicit Writer(const std::filesystem::path& directory) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    const std::string dir = directory.string();
    char* const argv[] = {const_cast<char*>(KORVANTA_STORE_WRITER), const_cast<char*>(dir.c_str()), nullptr};
    if (posix_spawn(&pid_, KORVANTA_STORE_WRITER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    output_ = out[0];
  }
  ~Writer() {
    kill();
    if (output_ >= 0) ::close(output_);
  }

  bool started() const { return pid_ > 0; }

  // Reads until the writer says it has opened the store; false when it ended first.
  bool wait_until_opened() {
    while (lines_.empty()) {
      if (!read_some()) return false;
    }
    return true;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    while (read_some()) {
    }
  }

  // Everything the writer said, one line each.
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  bool read_some() {
    char buffer[4096];
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<std::size_t>(n));
    for (auto end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
      lines_.push_back(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
    return true;
  }

  pid_t pid_ = -1;
  int output_ = -1;
  std::string pending_;
  std::vector<std::string> lines_;
};

std::set<std::string> temporary_files(const std::filesystem::path& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename().string().starts_with(".desktop-shell.json."))
      names.insert(entry.path().filename());
  }
  return names;
}

TEST(StoreUnderKill, EveryKillLeavesTheLastOrTheNextWholeDocumentAndNoStrayTemporaryFile) {
  TempDir dir;
  const auto seed = std::random_device{}();
  std::mt19937 random(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  // Most kills wait for the store to be open, so that they land among the saves; the others land anywhere
  // from the start of the process on, the store's own start-up included.
  std::bernoulli_distribution after_open(0.9);
  std::uniform_int_distribution<int> delay_us(0, 20000);

  int in_file = 0;  // the number of the document the file holds; 0: no file yet
  int kills_mid_save = 0;
  int kills_leaving_temporary = 0;
  int temporaries_removed = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    SCOPED_TRACE("kill " + std::to_string(kill));
    const auto left_before = temporary_files(dir.path());
    Writer writer(dir.path());
    ASSERT_TRUE(writer.started());
    if (after_open(random)) {
      ASSERT_TRUE(writer.wait_until_opened());
    }
    std::this_thread::sleep_for(std::chrono::microseconds(delay_us(random)));
    writer.kill();

    // What the writer said: "opened", then the number of each document before saving it.
    const auto& lines = writer.lines();
    std::optional<int> being_saved;
    if (lines.size() > 1) being_saved = std::stoi(lines.back());
    if (!lines.empty()) {
      ASSERT_EQ(lines.front(), "opened");
      for (const auto& name : left_before) EXPECT_FALSE(std::filesystem::exists(dir / name)) << name;
      temporaries_removed += static_cast<int>(left_before.size());
    }

    const std::string text = read_text(dir / "desktop-shell.json");
    const int previous = being_saved ? *being_saved - 1 : in_file;
    if (being_saved && text == writer_file_text(*being_saved)) {
      in_file = *being_saved;
    } else if (previous == 0) {
      ASSERT_EQ(text, "") << "a file appeared with no document saved";
      in_file = 0;
    } else {
      ASSERT_EQ(text, writer_file_text(previous)) << "neither the previous nor the next document";
      in_file = previous;
    }
    ASSERT_TRUE(nlohmann::json::accept(text) || in_file == 0);
    if (being_saved) ++kills_mid_save;
    if (!temporary_files(dir.path()).empty()) ++kills_leaving_temporary;
  }

  // The last leftovers go at the next open, and what the file holds is read back whole.
  auto store = JsonFileStore::open(dir.path(), "desktop-shell.json", std::chrono::hours(24));
  ASSERT_TRUE(store);
  EXPECT_TRUE(temporary_files(dir.path()).empty());
  auto stored = read_stored_desktop_state((*store)->get("desktop").value_or(nullptr));
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(*stored, test_support::writer_state(in_file));

  // A run in which no kill hit the save loop, or no save was ever cut short, would prove nothing.
  EXPECT_GT(kills_mid_save, kKills / 2);
  EXPECT_GT(kills_leaving_temporary, 0);
  std::printf(
      "%d kills: %d among the saves, %d left a temporary file, %d temporary files removed at the next "
      "open; the file reached document %d\n",
      kKills, kills_mid_save, kills_leaving_temporary, temporaries_removed, in_file);
}

}  // namespace
}  // namespace korvanta
