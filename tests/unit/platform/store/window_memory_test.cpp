/*
 * Checks that window places and zoom levels survive in the JSON state file, and that unusable
 * entries are read as no memory. `remember` and `recall` work on one key of the shared store,
 * which holds an entry per window label, so the store is saved and opened again to prove that a
 * value reached the disk.
 */
#include <gtest/gtest.h>

#include "platform/store/json_file_store.hpp"
#include "platform/store/stored_window_memory.hpp"
#include "temp_dir.hpp"

namespace korvanta {
namespace {

using nlohmann::json;
using test_support::TempDir;
using webview::RememberedWindow;
using webview::WindowPlacement;

class StoredWindowMemoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = JsonFileStore::open(dir_.path(), "desktop-shell.json");
    ASSERT_TRUE(opened.has_value());
    store_ = *opened;
  }
  // The function passed in returns whatever `store_` holds when it is called, so a test can swap
  // the store and ask again.
  StoredWindowMemory memory() {
    return StoredWindowMemory([this]() -> Result<std::shared_ptr<Store>> { return store_; });
  }
  // Declared before `store_` and hence destroyed after it: a store may still write to its
  // directory as it goes away.
  TempDir dir_;
  std::shared_ptr<Store> store_;
};

TEST_F(StoredWindowMemoryTest, KeepsEachWindowUnderItsLabelBesideTheStateRecord) {
  store_->set("desktop", json{{"unreadCount", 3}});
  auto kept = memory();
  const RememberedWindow main{WindowPlacement{-1200, 40, 1600, 980, true}, 1.25};
  const RememberedWindow control{WindowPlacement{80, 60, 1200, 800, false}, std::nullopt};
  kept.remember("main-app", main);
  kept.remember("control-center", control);
  // Needed before the second open, because the first store lives on until `store_` is reassigned
  // and may not have written by then.
  ASSERT_TRUE(store_->save().has_value());

  auto reopened = JsonFileStore::open(dir_.path(), "desktop-shell.json");
  ASSERT_TRUE(reopened.has_value());
  store_ = *reopened;
  EXPECT_EQ(memory().recall("main-app"), main);
  EXPECT_EQ(memory().recall("control-center"), control);
  EXPECT_EQ(memory().recall("other"), RememberedWindow{});
  EXPECT_EQ(store_->get("desktop"), json({{"unreadCount", 3}}));
}

TEST_F(StoredWindowMemoryTest, AnEntryThatCannotBeAPlaceIsNoMemory) {
  struct Case {
    json entry;
    RememberedWindow expected;
  };
  const json place = {{"x", 10}, {"y", 20}, {"width", 800}, {"height", 600}, {"maximized", false}};
  const auto with = [&](const char* key, json value) {
    json entry = place;
    entry[key] = std::move(value);
    return entry;
  };
  // One bad field voids the whole place, but zoom stands alone: 100.0 is dropped and the place
  // kept, while a zoom of 1.5 without a place is still recalled.
  const std::vector<Case> cases = {
      {with("width", 0), {}},
      {with("height", -5), {}},
      {with("x", 1.5), {}},
      {with("y", "20"), {}},
      {with("x", 10000000), {}},
      {with("maximized", nullptr), {}},
      {with("zoom", 100.0), {WindowPlacement{10, 20, 800, 600, false}, std::nullopt}},
      {with("zoom", 0.9), {WindowPlacement{10, 20, 800, 600, false}, 0.9}},
      {json{{"zoom", 1.5}}, {std::nullopt, 1.5}},
      {json::array(), {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry.dump());
    store_->set(kWindowsStoreKey, json{{"main-app", c.entry}});
    EXPECT_EQ(memory().recall("main-app"), c.expected);
  }
  store_->set(kWindowsStoreKey, "not an object");
  EXPECT_EQ(memory().recall("main-app"), RememberedWindow{});
}

}  // namespace
}  // namespace korvanta
