#include "platform/store/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace korvanta {
namespace {

std::unexpected<Error> os_failure(std::string what, const std::filesystem::path& path, int error) {
  return fail(std::move(what) + " " + path.string() + ": " + std::strerror(error));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  // Closes now and reports the result: a close can be where a delayed write error shows up.
  int close() {
    const int result = ::close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

Status write_all(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("cannot write", path, errno);
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure("cannot open", path, errno);
  }
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("cannot read", path, errno);
    }
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

Status create_private_directories(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return os_failure("cannot create directory", directory, ENOTDIR);
  }
  if (errno != ENOENT) return os_failure("cannot create directory", directory, errno);
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto ok = create_private_directories(directory.parent_path()); !ok) return ok;
  }
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_failure("cannot create directory", directory, errno);
  }
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  std::string temporary = (directory / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return os_failure("cannot create a temporary file in", directory, errno);

  auto written = [&]() -> Status {
    if (::fchmod(file.get(), mode) != 0) return os_failure("cannot set the mode of", temporary, errno);
    if (auto ok = write_all(file.get(), content, temporary); !ok) return ok;
    if (::fsync(file.get()) != 0) return os_failure("cannot flush", temporary, errno);
    if (file.close() != 0) return os_failure("cannot close", temporary, errno);
    if (::rename(temporary.c_str(), path.c_str()) != 0) return os_failure("cannot replace", path, errno);
    return {};
  }();
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }

  // The rename is durable only once the directory entry itself is on disk.
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return os_failure("cannot open directory", directory, errno);
  if (::fsync(dir.get()) != 0) return os_failure("cannot flush directory", directory, errno);
  return {};
}

}  // namespace korvanta
