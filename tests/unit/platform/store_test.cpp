/*
 * Drives the JSON file store through real files in temporary directories. A test sets values on a
 * store, lets an explicit save, the delay timer or the end of the store write them, and then
 * compares exact file text, permission bits or the value a second store reads. The helpers
 * `read_text` and `write_text` go around the store, so the expected bytes are checked
 * independently of its own parser. The last test leaves the store aside and changes environment
 * variables to check where user data belongs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "core/contract.hpp"
#include "platform/store/json_file_store.hpp"
#include "temp_dir.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

std::shared_ptr<JsonFileStore> open_store(const std::filesystem::path& directory,
                                          std::chrono::milliseconds delay = JsonFileStore::kAutoSaveDelay) {
  auto store = JsonFileStore::open(directory, "desktop-shell.json", delay);
  EXPECT_TRUE(store) << store.error().chain();
  return *store;
}

// The mask keeps the permission bits and drops the file type, so a private directory compares
// equal to 0700. If stat fails, the zeroed struct gives 0, which matches none of the modes
// expected below.
mode_t mode_of(const std::filesystem::path& path) {
  struct stat info {};
  ::stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

// The negative count, the empty string and the non-ASCII text put signs, empty values and encoding
// into the comparison. These values must agree with the fixture file, so change both together.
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
  // Compact text with `alpha` ahead of `Zeta`: in byte order Z (0x5a) comes before a (0x61), so a
  // save has to reformat and reorder. The value 7 is replaced, while the other two keys are
  // carried over.
  write_text(dir / "desktop-shell.json", R"({"alpha":{"nested":[],"n":1.5},"Zeta":["x",2],"desktop":7})");
  auto store = open_store(dir.path());
  store->set("desktop", to_json_value(fixture_state()));
  ASSERT_TRUE(store->save());
  EXPECT_EQ(read_text(dir / "desktop-shell.json"),
            read_text(std::filesystem::path(KORVANTA_FIXTURES_DIR) / "store" / "desktop-shell.json"));
}

TEST(JsonFileStore, ReadsBackWhatItSaved) {
  TempDir dir;
  // The temporary pointer is released at the semicolon, so the write is finished before the next
  // line opens a second store.
  open_store(dir.path())->set("desktop", to_json_value(fixture_state()));  // saved when the store goes away
  const auto value = open_store(dir.path())->get("desktop");
  ASSERT_TRUE(value);
  auto stored = read_stored_desktop_state(*value);
  ASSERT_TRUE(stored) << stored.error().chain();
  EXPECT_EQ(*stored, fixture_state());
}

TEST(JsonFileStore, StartsEmptyWhenTheFileCannotBeUsedAndReplacesItOnSave) {
  struct Case {
    const char* name;
    std::string content;  // "" with `as_directory`: the path is a directory
    bool as_directory = false;
  };
  const Case cases[] = {
      {"not JSON", "{\"desktop\": {"},          {"not an object", R"([{"desktop": 1}])"}, {"empty", ""},
      {"trailing text", R"({"desktop": 1} x)"}, {"not UTF-8", "{\"desktop\": \"\xff\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    write_text(dir / "desktop-shell.json", c.content);
    auto store = open_store(dir.path());
    EXPECT_FALSE(store->get("desktop"));
    store->set("other", 1);
    ASSERT_TRUE(store->save());
    // The whole text is compared, which shows that nothing of the unusable content was merged in.
    EXPECT_EQ(read_text(dir / "desktop-shell.json"), "{\n  \"other\": 1\n}");
  }
  TempDir dir;
  // A directory that does not exist still opens, and reads as empty.
  EXPECT_FALSE(open_store(dir / "missing")->get("desktop"));
}

TEST(JsonFileStore, ReportsAFailedSaveAndKeepsTheValueInMemory) {
  struct Case {
    const char* name;
    std::filesystem::path directory;
    // Runs before the store is opened, so the obstacle is already in place at that point.
    std::function<void(const TempDir&)> prepare;
  };
  // Tests run as root, so a read-only directory would not stop the write; these paths cannot be written
  // by anyone.
  const Case cases[] = {
      {"data directory is a file", "data", [](const TempDir& d) { write_text(d / "data", "x"); }},
      {"a parent is a file", "data/app", [](const TempDir& d) { write_text(d / "data", "x"); }},
      {"state file is a directory", "app",
       [](const TempDir& d) { std::filesystem::create_directories(d / "app" / "desktop-shell.json"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    c.prepare(dir);
    auto store = open_store(dir / c.directory.string());
    store->set("desktop", 42);
    auto saved = store->save();
    ASSERT_FALSE(saved);
    // The message has to name the path that failed, for example `data/app`.
    EXPECT_NE(saved.error().message().find(c.directory.string()), std::string::npos)
        << saved.error().message();
    EXPECT_EQ(store->get("desktop"), json(42));
  }
}

TEST(JsonFileStore, KeepsItsFilesPrivateAndLeavesNoTemporaryFiles) {
  TempDir dir;
  // TempDir creates only the top directory, so both levels below it have to be made by the store.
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
  // Comparing the full listing makes any leftover file fail the test, whatever its name.
  EXPECT_EQ(names, std::vector<std::string>{"desktop-shell.json"});
}

TEST(JsonFileStore, SavesASetOnItsOwnAfterAShortWhile) {
  TempDir dir;
  auto store = open_store(dir.path());
  store->set("desktop", "automatic");
  // Waits for the file rather than for a time, giving up only when something is plainly wrong.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // A missing file reads as empty text, so this one condition covers the time before the file
  // exists.
  while (read_text(dir / "desktop-shell.json").empty() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(read_text(dir / "desktop-shell.json"), "{\n  \"desktop\": \"automatic\"\n}");
}

TEST(JsonFileStore, WritesAPendingSetWhenItGoesAway) {
  TempDir dir;
  // With a delay of one hour the timer cannot be what writes the file; only the end of the store
  // can.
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
  // Copied into a string because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved_home = std::getenv("HOME") ? std::getenv("HOME") : "";
  // After the environment changes, this pointer is only tested for null, to tell an unset variable
  // from an empty one.
  const char* saved_data = std::getenv("XDG_DATA_HOME");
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
