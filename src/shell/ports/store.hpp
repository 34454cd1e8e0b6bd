// The persistent key-value store: one JSON document per file in the per-user data directory
// (platform/store). The apply path sets and saves it from any thread; every operation is thread-safe.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"

namespace korvanta {

class Store {
 public:
  virtual ~Store() = default;
  // A copy of the value of `key`, or nothing.
  virtual std::optional<nlohmann::json> get(std::string_view key) const = 0;
  // Replaces the value in memory; the document is saved automatically shortly after the last set.
  virtual void set(std::string_view key, nlohmann::json value) = 0;
  // Cancels a pending automatic save and writes the whole document now.
  virtual Status save() = 0;
  // Keeps the file as it was when the store was opened beside it under a damaged name, for a document
  // whose content the caller cannot use; the next save writes a new file. Does nothing after a save.
  virtual Status set_aside_as_damaged() = 0;
};

}  // namespace korvanta
