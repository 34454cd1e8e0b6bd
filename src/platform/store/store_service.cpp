// The store service (store_service.hpp): called by `run` on the main thread, and by the windows' memory
// on the main thread when the first window asks.
#include "platform/store/store_service.hpp"

#include "platform/store/json_file_store.hpp"

namespace korvanta {

Result<std::shared_ptr<Store>> StoreService::open(std::string_view file_name) {
  std::lock_guard lock(mutex_);
  if (auto it = open_.find(file_name); it != open_.end()) return it->second;
  auto store = open_user_store(identifier_, file_name);
  if (!store) return store;
  open_.emplace(std::string(file_name), *store);
  return store;
}

std::shared_ptr<StoredWindowMemory> StoreService::window_memory(std::string_view file_name) {
  return std::make_shared<StoredWindowMemory>(
      [this, name = std::string(file_name)]() -> Result<std::shared_ptr<Store>> { return open(name); });
}

}  // namespace korvanta
