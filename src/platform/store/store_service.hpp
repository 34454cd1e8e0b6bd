// The store service: opens state files in the application's data directory by name and keeps each open
// for the life of the process, so every user of one file shares one store. Any thread.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/store/stored_window_memory.hpp"
#include "shell/ports/store.hpp"

namespace korvanta {

class StoreService {
 public:
  explicit StoreService(std::string identifier) : identifier_(std::move(identifier)) {}

  // The store of `file_name`, opened on first use.
  Result<std::shared_ptr<Store>> open(std::string_view file_name);
  // Where the windows were, and their zoom, kept in the store of `file_name`, opened at the first window.
  // The service must outlive it.
  std::shared_ptr<StoredWindowMemory> window_memory(std::string_view file_name);

 private:
  const std::string identifier_;
  std::mutex mutex_;  // guards `open_`
  std::map<std::string, std::shared_ptr<Store>, std::less<>> open_;
};

}  // namespace korvanta
