// File helpers (file_io.hpp): used by the store and launch at login on the thread that reads or saves.
#include "platform/store/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <system_error>

namespace korvanta {
namespace {

// The error code is passed in rather than read from errno here, so the size and type checks can
// report EFBIG, EEXIST or ENOTDIR in the same form as a failed system call.
std::unexpected<Error> os_failure(std::string what, const std::filesystem::path& path, int error) {
  return fail(std::move(what) + " " + path.string() + ": " + std::strerror(error));
}

// Closes a descriptor on every path out of a function.
class FileDescriptor {
 public:
  // Takes over `fd`. A negative value is accepted, so the result of a failed open can be wrapped
  // first and tested through `get` afterwards.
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
    // Forgotten even when close fails: Linux releases the number anyway, and a second close from
    // the destructor could hit a descriptor another thread has just opened.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A single write may take only part of the data, so the view shrinks by what was accepted: if 4096
// of 10000 bytes go out, the next call starts at the remaining 5904. An interrupted call is
// repeated with nothing consumed.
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

Result<std::string> read_all(int fd, const std::filesystem::path& path, std::size_t max_size) {
  std::string content;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure("cannot read", path, errno);
    }
    // Tested before appending, so `content` never exceeds the limit. With a limit of 20000, a full
    // first read of 16384 leaves room for 3616 more bytes; one byte beyond that gives EFBIG.
    if (content.size() + static_cast<std::size_t>(n) > max_size)
      return os_failure("cannot read", path, EFBIG);
    content.append(buffer, static_cast<std::size_t>(n));
  }
  return content;
}

// The prefix of the temporary files of `path`; mkostemp adds six characters.
std::string temporary_prefix(const std::filesystem::path& path) {
  return "." + path.filename().string() + ".";
}

// Has a resolution of one second, as in 20240131T235959Z, so two calls can return the same text
// and the caller has to handle a name that is already taken.
std::string utc_time_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &utc);
  return text;
}

}  // namespace

Result<std::optional<std::string>> read_file_if_exists(const std::filesystem::path& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) {
    // Only a missing file counts as nothing; a permission problem, for instance, is still an
    // error.
    if (errno == ENOENT) return std::nullopt;
    return os_failure("cannot open", path, errno);
  }
  auto content = read_all(file.get(), path, std::string().max_size());
  if (!content) return std::unexpected(content.error());
  return std::move(*content);
}

Result<std::optional<std::string>> read_regular_file_if_exists(const std::filesystem::path& path,
                                                               std::size_t max_size) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  // A symbolic link as the last component makes the open fail with ELOOP, even when its target is
  // missing, so it ends as an error and not as "no file".
  if (file.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    return os_failure("cannot open", path, errno);
  }
  struct stat info {};
  // Asks the open descriptor, not the path, so the checks hold for the very file that is read even
  // if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) return os_failure("cannot read", path, errno);
  if (!S_ISREG(info.st_mode)) return fail(path.string() + " is not a regular file");
  // Refuses a large file before reading any of it; `read_all` applies the limit again because the
  // file may grow after this check.
  if (static_cast<std::uintmax_t>(info.st_size) > max_size) return os_failure("cannot read", path, EFBIG);
  auto content = read_all(file.get(), path, max_size);
  if (!content) return std::unexpected(content.error());
  return std::move(*content);
}

Result<std::filesystem::path> set_aside_as_damaged(const std::filesystem::path& path) {
  const std::string stem = path.string() + ".damaged-" + utc_time_stamp();
  for (int attempt = 1; attempt <= 100; ++attempt) {
    // The first try uses the bare stamp, later ones add "-2" up to "-100".
    const std::string target = attempt == 1 ? stem : stem + "-" + std::to_string(attempt);
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return target;
    if (errno == EEXIST) continue;
    if (errno == EINVAL) {
      // A file system without RENAME_NOREPLACE: test first, then rename.
      struct stat info {};
      // `lstat` also sees a dangling link as a taken name, which `stat` would report as missing.
      if (::lstat(target.c_str(), &info) == 0) continue;
      if (::rename(path.c_str(), target.c_str()) == 0) return target;
    }
    return os_failure("cannot set aside", path, errno);
  }
  return os_failure("cannot set aside", path, EEXIST);
}

void remove_interrupted_writes(const std::filesystem::path& path) {
  // A bare file name has an empty parent, which cannot be opened as a directory.
  // `write_file_atomically` applies the same rule, so both work in the same place.
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  const std::string prefix = temporary_prefix(path);
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
    const std::string name = entry.path().filename().string();
    // The exact length spares the files of longer names: for "a.json" the prefix ".a.json." has 8
    // characters, so only names of 14 match, while a temporary of "a.json.bak" has 18.
    if (name.size() != prefix.size() + 6 || !name.starts_with(prefix)) continue;
    // `is_regular_file` follows links, so a link to a regular file needs the second test to be
    // left alone.
    if (!entry.is_regular_file(error) || entry.is_symlink(error)) continue;
    ::unlink(entry.path().c_str());
  }
}

Status create_private_directories(const std::filesystem::path& directory) {
  struct stat info {};
  if (::stat(directory.c_str(), &info) == 0) {
    if (S_ISDIR(info.st_mode)) return {};
    return os_failure("cannot create directory", directory, ENOTDIR);
  }
  if (errno != ENOENT) return os_failure("cannot create directory", directory, errno);
  // Ends the recursion: "/" is its own parent, and a relative name such as "data" has none.
  if (directory.has_parent_path() && directory.parent_path() != directory) {
    if (auto ok = create_private_directories(directory.parent_path()); !ok) return ok;
  }
  // EEXIST is accepted because another process may create the directory after the `stat` above.
  if (::mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    return os_failure("cannot create directory", directory, errno);
  }
  return {};
}

Status write_file_atomically(const std::filesystem::path& path, std::string_view content, mode_t mode) {
  const std::filesystem::path directory = path.parent_path().empty() ? "." : path.parent_path();
  // Placed beside the target because a rename cannot cross file systems.
  std::string temporary = (directory / (temporary_prefix(path) + "XXXXXX")).string();
  // mkostemp writes the chosen characters into `temporary`, which from here on holds the real
  // name.
  FileDescriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) return os_failure("cannot create a temporary file in", directory, errno);

  // Gathers every failure up to the rename in one result, so the temporary file is removed in a
  // single place.
  auto written = [&]() -> Status {
    // Sets exactly `mode`, which the umask does not reduce, before any content is written.
    if (::fchmod(file.get(), mode) != 0) return os_failure("cannot set the mode of", temporary, errno);
    if (auto ok = write_all(file.get(), content, temporary); !ok) return ok;
    // Must come before the rename; otherwise a crash could leave `path` naming a file whose data
    // never reached the disk.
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
  // From here on an error does not mean the old content was kept: `path` already has the new one,
  // and only its durability is in doubt.
  if (dir.get() < 0) return os_failure("cannot open directory", directory, errno);
  if (::fsync(dir.get()) != 0) return os_failure("cannot flush directory", directory, errno);
  return {};
}

}  // namespace korvanta
