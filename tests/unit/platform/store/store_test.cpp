/*
 * Tests the JSON state file through real files in temporary directories, by opening a store,
 * changing a key and comparing the file's exact text, mode or neighbours. A value goes from `set`
 * into memory and reaches the disk by `save`, by the delayed automatic save or when the last
 * reference to the store goes away. Where a statement uses `open_store` without keeping the
 * result, that store is gone by the end of the statement. The last test is separate: it checks how
 * the data directory is derived from the environment.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "core/contract.hpp"
#include "platform/store/json_file_store.hpp"
#include "temp_dir.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

// Checks with EXPECT because GoogleTest's ASSERT macros return without a value and cannot be used
// in a function that returns one. A test that must rule out the automatic save passes a long
// `delay`.
std::shared_ptr<JsonFileStore> open_store(const std::filesystem::path& directory,
                                          std::chrono::milliseconds delay = JsonFileStore::kAutoSaveDelay) {
  auto store = JsonFileStore::open(directory, "desktop-shell.json", delay);
  EXPECT_TRUE(store) << store.error().chain();
  return *store;
}

// The mask drops the file type and keeps the permission, set-id and sticky bits: a regular file's
// 0100600 becomes 0600. `stat` follows a symbolic link, so the mode is that of its target.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// Must agree with the fixture file value for value, because the format test compares the saved
// text with it. The values take in non-ASCII text, an empty string and negative numbers, which the
// round trip must also bring back unchanged.
StoredDesktopState fixture_state() {
  StoredDesktopState s;
  s.last_remote_route = "/dashboard/billing?tab=x#top";
  s.current_desktop_route = "/desktop/links";
  s.hide_to_tray = false;
  s.updater_channel = "beta";
  s.unread_count = -4;
  s.critical_alert_count = 2;
  s.auth_required = true;
  s.recent_notifications = {
      {"n-7", "Déploiement • prêt", "", "/dashboard/deployments/7", -5, false, "deployment", 3}};
  return s;
}

// The fixture file is the exact text the shell writes: two-space indentation, byte-ordered keys, `[]`
// and `null`, and no line break at the end.
TEST(JsonFileStore, WritesTheDocumentInTheFileFormatAndKeepsOtherKeys) {
  TempDir dir;
  // `alpha` and `Zeta` must come through though the test does not set them, while the number in
  // `desktop` is replaced by an object. Byte order puts `Zeta` first, as `Z` is 0x5A and `a` is
  // 0x61, so the saved order differs from the order here.
  write_text(dir / "desktop-shell.json", R"({"alpha":{"nested":[],"n":1.5},"Zeta":["x",2],"desktop":7})");
  auto store = open_store(dir.path());
  store->set("desktop", to_json_value(fixture_state()));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text(dir / "desktop-shell.json"),
            read_text(std::filesystem::path(KORVANTA_FIXTURES_DIR) / "store" / "desktop-shell.json"));
}

TEST(JsonFileStore, ReadsBackWhatItSaved) {
  TempDir dir;
  open_store(dir.path())->set("desktop", to_json_value(fixture_state()));  // saved when the store goes away
  const auto value = open_store(dir.path())->get("desktop");
  ASSERT_TRUE(value);
  auto stored = read_stored_desktop_state(*value);
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(*stored, fixture_state());
}

// Names in `directory` other than the state file itself, sorted.
std::vector<std::string> names_beside_state_file(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    if (entry.path().filename() != "desktop-shell.json") names.push_back(entry.path().filename());
  }
  std::ranges::sort(names);
  return names;
}

// A file the store cannot use gives an empty store, and is kept beside the new one under a damaged name
// exactly as it was: the first save must not destroy the only copy of what the user had.
TEST(JsonFileStore, SetsADamagedFileAsideStartsEmptyAndSavesANewOne) {
  const std::string document =
      read_text(std::filesystem::path(KORVANTA_FIXTURES_DIR) / "store" / "desktop-shell.json");
  struct Case {
    const char* name;
    std::function<void(const std::filesystem::path& state_file, const TempDir&)> make;
  };
  const auto file = [](std::string content) {
    // Captured by value: the returned function runs in the loop below, when this call's parameter
    // is long gone.
    return [content](const std::filesystem::path& state_file, const TempDir&) {
      write_text(state_file, content);
    };
  };
  // The garbage text has a zero byte in fifth place, so its length of 10 is given; without it the
  // string would end after four bytes. The deeply nested and the 50 MB texts are well-formed
  // objects and are refused all the same, as is the link, whose target is a good document. The
  // FIFO has no writer, so a plain blocking open for reading would hang the test.
  const Case cases[] = {
      {"truncated", file(document.substr(0, document.size() / 2))},
      {"garbage", file(std::string("\x7f\x45LF\x00\x01\xfe\xff{[", 10))},
      {"empty", file("")},
      {"not an object", file(R"([{"desktop": 1}])")},
      {"trailing text", file(R"({"desktop": 1} x)")},
      {"not UTF-8", file("{\"desktop\": \"\xff\"}")},
      {"nested a million deep",
       file(R"({"x": )" + std::string(1000000, '[') + std::string(1000000, ']') + "}")},
      {"50 MB", file(R"({"pad": ")" + std::string(50 * 1024 * 1024, 'x') + R"("})")},
      {"a symbolic link",
       [&](const std::filesystem::path& state_file, const TempDir& dir) {
         write_text(dir / "elsewhere" / "target.json", document);
         std::filesystem::create_symlink(dir / "elsewhere" / "target.json", state_file);
       }},
      {"a directory", [](const std::filesystem::path& state_file,
                         const TempDir&) { write_text(state_file / "inside", "kept"); }},
      {"a FIFO", [](const std::filesystem::path& state_file,
                    const TempDir&) { ASSERT_EQ(::mkfifo(state_file.c_str(), 0600), 0); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    // A level below the temporary directory, so that the link's target in `elsewhere` is not
    // counted among the names beside the state file.
    const auto data = dir / "data";
    std::filesystem::create_directories(data);
    c.make(data / "desktop-shell.json", dir);
    struct stat before {};
    // `lstat` describes a link itself and not its target. This check also stops the test if `make`
    // created nothing, since an ASSERT inside `make` returns only from that function.
    ASSERT_EQ(::lstat((data / "desktop-shell.json").c_str(), &before), 0);

    auto store = open_store(data);
    EXPECT_FALSE(store->get("desktop"));
    const auto beside = names_beside_state_file(data);
    ASSERT_EQ(beside.size(), 1u);
    EXPECT_TRUE(beside[0].starts_with("desktop-shell.json.damaged-")) << beside[0];
    // The very same file (or link, or directory), moved and not rewritten.
    struct stat kept {};
    ASSERT_EQ(::lstat((data / beside[0]).c_str(), &kept), 0);
    // A rename keeps the inode number, whereas a copy beside the original would get another. The
    // mode includes the type bits, so a link turned into a regular file would show too.
    EXPECT_EQ(kept.st_ino, before.st_ino);
    EXPECT_EQ(kept.st_mode, before.st_mode);
    EXPECT_EQ(kept.st_size, before.st_size);
    EXPECT_EQ(kept.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

    store->set("desktop", 1);
    ASSERT_TRUE(store->save());
    EXPECT_EQ(read_text(data / "desktop-shell.json"), "{\n  \"desktop\": 1\n}");
    EXPECT_EQ(names_beside_state_file(data), beside);
    // The target of a link is neither read nor written.
    if (std::filesystem::exists(dir / "elsewhere")) {
      EXPECT_EQ(read_text(dir / "elsewhere" / "target.json"), document);
    }
  }
  // No file is no damage: nothing is created until the first save.
  TempDir dir;
  EXPECT_FALSE(open_store(dir / "missing")->get("desktop"));
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
}

TEST(JsonFileStore, NeverReplacesAnEarlierDamagedCopy) {
  TempDir dir;
  // Neither text is JSON, so each open moves the file away and frees the name for the next write.
  // Nothing is set on these stores, so closing them writes no file.
  write_text(dir / "desktop-shell.json", "first");
  (void)open_store(dir.path());
  write_text(dir / "desktop-shell.json", "second");
  (void)open_store(dir.path());
  const auto beside = names_beside_state_file(dir.path());
  ASSERT_EQ(beside.size(), 2u);
  std::vector<std::string> contents{read_text(dir / beside[0]), read_text(dir / beside[1])};
  std::ranges::sort(contents);
  EXPECT_EQ(contents, (std::vector<std::string>{"first", "second"}));
}

TEST(JsonFileStore, SetsAsideAFileWhoseContentTheCallerCannotUseUntilItFirstSaves) {
  TempDir dir;
  // Valid JSON, so opening accepts it; only the caller can tell that a string in `unreadCount` is
  // of no use to it, and it then asks for the file to be set aside.
  write_text(dir / "desktop-shell.json", R"({"desktop": {"unreadCount": "3"}, "other": [1]})");
  auto store = open_store(dir.path());
  ASSERT_TRUE(store->set_aside_as_damaged());
  const auto beside = names_beside_state_file(dir.path());
  ASSERT_EQ(beside.size(), 1u);
  EXPECT_EQ(read_text(dir / beside[0]), R"({"desktop": {"unreadCount": "3"}, "other": [1]})");

  // The other keys are still in memory and reach the new file.
  store->set("desktop", 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text(dir / "desktop-shell.json"), "{\n  \"desktop\": 1,\n  \"other\": [\n    1\n  ]\n}");
  // The file is now the store's own; there is nothing left to set aside.
  ASSERT_TRUE(store->set_aside_as_damaged());
  EXPECT_EQ(names_beside_state_file(dir.path()), beside);
}

TEST(JsonFileStore, RemovesTheTemporaryFilesOfAnInterruptedSaveWhenOpened) {
  TempDir dir;
  write_text(dir / "desktop-shell.json", R"({"desktop": 5})");
  write_text(dir / ".desktop-shell.json.Ab3xZ9", R"({"desktop": 6)");
  write_text(dir / ".desktop-shell.json.longer-name", "not ours");
  write_text(dir / ".other.json.Ab3xZ9", "not ours");
  // The unfinished 6 is thrown away and not recovered. Removal depends on more than the prefix:
  // the name with the six-character suffix goes, while the one with a longer suffix and the one
  // for another file stay.
  EXPECT_EQ(open_store(dir.path())->get("desktop"), json(5));
  EXPECT_EQ(names_beside_state_file(dir.path()),
            (std::vector<std::string>{".desktop-shell.json.longer-name", ".other.json.Ab3xZ9"}));
}

TEST(JsonFileStore, ReportsAFailedSaveAndKeepsTheValueInMemory) {
  struct Case {
    const char* name;
    std::filesystem::path directory;
    std::function<void(const TempDir&)> prepare;
  };
  // Tests run as root, so a read-only directory would not stop the write; these paths cannot be written
  // by anyone.
  const Case cases[] = {
      {"data directory is a file", "data", [](const TempDir& d) { write_text(d / "data", "x"); }},
      {"a parent is a file", "data/app", [](const TempDir& d) { write_text(d / "data", "x"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    // Opening succeeds even though no state file can exist at this path; the trouble shows only at
    // `save`, whose message must name the directory.
    auto store = open_store(dir / c.directory.string());
    store->set("desktop", 42);
    auto saved = store->save();
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().message().find(c.directory.string()), std::string::npos)
        << saved.error().message();
    EXPECT_EQ(store->get("desktop"), json(42));
  }
}

TEST(JsonFileStore, KeepsItsFilesPrivateAndLeavesNoTemporaryFiles) {
  TempDir dir;
  const auto data = dir / "share" / "cloud.korvanta.desktop";
  auto store = open_store(data);
  store->set("desktop", 1);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(mode_of(dir / "share"), 0700u);
  EXPECT_EQ(mode_of(data), 0700u);
  EXPECT_EQ(mode_of(data / "desktop-shell.json"), 0600u);

  // A file that was readable by others before is replaced by a private one.
  ::chmod((data / "desktop-shell.json").c_str(), 0644);
  store->set("desktop", 2);
  ASSERT_TRUE(store->save());
  EXPECT_EQ(mode_of(data / "desktop-shell.json"), 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(data))
    names.push_back(entry.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"desktop-shell.json"});
}

TEST(JsonFileStore, SavesASetOnItsOwnAfterAShortWhile) {
  TempDir dir;
  auto store = open_store(dir.path());
  store->set("desktop", "automatic");
  // Waits for the file rather than for a time, giving up only when something is plainly wrong.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Empty text counts as not saved yet. The sleep is only the polling step, and the steady clock
  // keeps the limit of 20 seconds free of changes to the system time.
  while (read_text(dir / "desktop-shell.json").empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_text(dir / "desktop-shell.json"), "{\n  \"desktop\": \"automatic\"\n}");
}

TEST(JsonFileStore, WritesAPendingSetWhenItGoesAway) {
  TempDir dir;
  // With a delay of an hour the automatic save cannot come first, so the text read next was
  // written as the store went away.
  open_store(dir.path(), std::chrono::hours(1))->set("desktop", true);
  EXPECT_EQ(read_text(dir / "desktop-shell.json"), "{\n  \"desktop\": true\n}");
}

TEST(UserDataDirectory, FollowsTheXdgBaseDirectoryRules) {
  struct Case {
    const char* name;
    const char* xdg_data_home;  // null: unset
    std::string expected;
  };
  const Case cases[] = {
      {"absolute XDG_DATA_HOME", "/srv/data", "/srv/data/cloud.korvanta.desktop"},
      {"relative XDG_DATA_HOME is ignored", "data", "/home/tester/.local/share/cloud.korvanta.desktop"},
      {"unset", nullptr, "/home/tester/.local/share/cloud.korvanta.desktop"},
  };
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  // Copied before the variable is changed, as `setenv` may invalidate what `getenv` returned. The
  // old pointer is used later only to tell unset from empty.
  const std::string saved_data_value = saved_data ? saved_data : "";
  ::setenv("HOME", "/home/tester", 1);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.xdg_data_home)
      ::setenv("XDG_DATA_HOME", c.xdg_data_home, 1);
    else
      ::unsetenv("XDG_DATA_HOME");
    auto directory = user_data_directory("cloud.korvanta.desktop");
    ASSERT_TRUE(directory) << directory.error().chain();
    EXPECT_EQ(directory->string(), c.expected);
  }
  ::setenv("HOME", saved_home.c_str(), 1);
  if (saved_data)
    ::setenv("XDG_DATA_HOME", saved_data_value.c_str(), 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace korvanta
