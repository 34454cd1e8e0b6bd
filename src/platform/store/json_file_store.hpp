// The store service on Linux: one JSON document per file in the per-user application data directory
// ($XDG_DATA_HOME/<identifier>, or ~/.local/share/<identifier>).
#pragma once

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "shell/ports/store.hpp"

namespace korvanta {

// The per-user data directory of the application `identifier`.
Result<std::filesystem::path> user_data_directory(std::string_view identifier);

// The document as the file holds it: two-space indentation, one member or element per line, keys in
// byte order, no trailing newline.
std::string store_document_text(const nlohmann::json& document);

class JsonFileStore final : public Store {
 public:
  static constexpr std::chrono::milliseconds kAutoSaveDelay{100};
  // Far above any document the shell writes; a larger file is treated as damaged rather than read.
  static constexpr std::size_t kMaxFileSize = 16 * 1024 * 1024;

  // Opens `file_name` in `directory` and reads it now, after removing the temporary files of a save that
  // was interrupted. A missing file gives an empty store; the directory is created on the first save.
  // A file that cannot be used (unreadable, malformed, not a JSON object, too large, a symbolic link, a
  // directory) also gives an empty store, and is first moved aside as "<file_name>.damaged-<time>" so
  // that the next save does not destroy it.
  static Result<std::shared_ptr<JsonFileStore>> open(
      std::filesystem::path directory, std::string_view file_name,
      std::chrono::milliseconds auto_save_delay = kAutoSaveDelay);

  // Writes a pending automatic save before going away.
  ~JsonFileStore() override;

  std::optional<nlohmann::json> get(std::string_view key) const override;
  // Each set restarts the wait before the automatic save.
  void set(std::string_view key, nlohmann::json value) override;
  Status save() override;

  // Moves the file aside as "<file_name>.damaged-<time>"; the document stays in memory.
  Status set_aside_as_damaged() override;

  const std::filesystem::path& path() const { return path_; }

 private:
  JsonFileStore(std::filesystem::path path, nlohmann::json document,
                std::chrono::milliseconds auto_save_delay);
  void run_auto_save();

  const std::filesystem::path path_;
  const std::chrono::milliseconds auto_save_delay_;

  // Held across a whole save so that writes reach the file in the order their documents were taken.
  std::mutex write_mutex_;
  bool saved_ = false;  // guarded by write_mutex_

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  nlohmann::json document_;
  std::optional<std::chrono::steady_clock::time_point> auto_save_at_;
  bool stopping_ = false;

  std::thread auto_saver_;
};

// The store of `file_name` in the data directory of `identifier`.
Result<std::shared_ptr<Store>> open_user_store(std::string_view identifier, std::string_view file_name);

}  // namespace korvanta
