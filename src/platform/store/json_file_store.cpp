// The JSON file store (json_file_store.hpp): opened by the store service and --doctor on the main thread;
// read and saved by the apply path and the windows' memory from any thread.
#include "platform/store/json_file_store.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "core/json_strict.hpp"
#include "platform/store/file_io.hpp"
#include "platform/xdg/base_directories.hpp"

namespace korvanta {
namespace {

// The document in `path`, or nothing when there is a file that cannot be used.
std::optional<nlohmann::json> read_document(const std::filesystem::path& path) {
  auto text = read_regular_file_if_exists(path, JsonFileStore::kMaxFileSize);
  if (!text) return std::nullopt;
  if (!*text) return nlohmann::json::object();  // no file yet
  bool too_deep = false;
  const auto note_depth = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
    using enum nlohmann::json::parse_event_t;
    if ((event == object_start || event == array_start) && depth >= kMaxJsonDepth) too_deep = true;
    return true;
  };
  auto document = nlohmann::json::parse(**text, note_depth, /*allow_exceptions=*/false);
  // Malformed (discarded), not an object, or too deep to be written again safely.
  if (too_deep || !document.is_object()) return std::nullopt;
  return document;
}

}  // namespace

Result<std::filesystem::path> user_data_directory(std::string_view identifier) {
  if (identifier.empty()) return fail("cannot determine the application data directory: no identifier");
  if (auto data_home = xdg_data_home()) return *data_home / identifier;
  return fail("cannot determine the application data directory: no home directory");
}

std::string store_document_text(const nlohmann::json& document) {
  // Text that is not UTF-8 is written as U+FFFD instead of failing the save.
  return document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<std::shared_ptr<JsonFileStore>> JsonFileStore::open(std::filesystem::path directory,
                                                           std::string_view file_name,
                                                           std::chrono::milliseconds auto_save_delay) {
  auto path = std::move(directory) / file_name;
  remove_interrupted_writes(path);
  auto document = read_document(path);
  if (!document) {
    // Kept for whoever wants to look at it; when it cannot be moved, the next save fails or replaces it,
    // as it would have without this step.
    (void)korvanta::set_aside_as_damaged(path);
    document = nlohmann::json::object();
  }
  std::shared_ptr<JsonFileStore> store(
      new JsonFileStore(std::move(path), std::move(*document), auto_save_delay));
  try {
    store->auto_saver_ = std::thread([raw = store.get()] { raw->run_auto_save(); });
  } catch (const std::system_error& e) {
    return fail("cannot start the store's automatic save", Error(e.what()));
  }
  return store;
}

JsonFileStore::JsonFileStore(std::filesystem::path path, nlohmann::json document,
                             std::chrono::milliseconds auto_save_delay)
    : path_(std::move(path)), auto_save_delay_(auto_save_delay), document_(std::move(document)) {}

JsonFileStore::~JsonFileStore() {
  bool pending = false;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    pending = auto_save_at_.has_value();
  }
  wake_.notify_all();
  if (auto_saver_.joinable()) auto_saver_.join();
  if (pending) (void)save();  // nobody is left to hear of a failure
}

std::optional<nlohmann::json> JsonFileStore::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = document_.find(key);
  if (it == document_.end()) return std::nullopt;
  return *it;
}

void JsonFileStore::set(std::string_view key, nlohmann::json value) {
  {
    std::lock_guard lock(mutex_);
    document_[std::string(key)] = std::move(value);
    auto_save_at_ = std::chrono::steady_clock::now() + auto_save_delay_;
  }
  wake_.notify_all();
}

Status JsonFileStore::save() {
  std::lock_guard write_lock(write_mutex_);
  std::string text;
  {
    std::lock_guard lock(mutex_);
    auto_save_at_.reset();
    text = store_document_text(document_);
  }
  if (auto ok = create_private_directories(path_.parent_path()); !ok) return ok;
  auto written = write_file_atomically(path_, text, 0600);
  if (written) saved_ = true;
  return written;
}

Status JsonFileStore::set_aside_as_damaged() {
  std::lock_guard write_lock(write_mutex_);
  if (saved_) return {};
  auto moved = korvanta::set_aside_as_damaged(path_);
  if (!moved) return std::unexpected(moved.error());
  return {};
}

void JsonFileStore::run_auto_save() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!auto_save_at_) {
      wake_.wait(lock);
      continue;
    }
    if (std::chrono::steady_clock::now() < *auto_save_at_) {
      wake_.wait_until(lock, *auto_save_at_);
      continue;  // the deadline may have moved or been cancelled meanwhile
    }
    lock.unlock();
    (void)save();  // an automatic save has nobody to report to; the next save tries again
    lock.lock();
  }
}

Result<std::shared_ptr<Store>> open_user_store(std::string_view identifier, std::string_view file_name) {
  auto directory = user_data_directory(identifier);
  if (!directory) return std::unexpected(directory.error());
  auto store = JsonFileStore::open(std::move(*directory), file_name);
  if (!store) return std::unexpected(store.error());
  return std::shared_ptr<Store>(std::move(*store));
}

}  // namespace korvanta
