// Installing an update (bundle_install.hpp): called by the updater on the update commands' worker.
#include "platform/updater/bundle_install.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/updater/installation.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using Components = std::vector<std::string>;

enum class Kind { Directory, File, Symlink, Hardlink };

// One archive entry after checking. It owns copies of its strings, because libarchive reuses the
// entry object when the next header is read.
struct PlannedEntry {
  Components path;
  Kind kind = Kind::File;
  mode_t mode = 0;
  // Kept as raw text, since it is resolved from the link's own directory and written to disk
  // unchanged. A hard link's target is split instead, because it names a path from the archive's
  // root.
  std::string symlink_target;
  Components hardlink_target;
};

std::string errno_text() { return std::strerror(errno); }

std::string joined(const Components& path) {
  std::string text;
  for (const auto& part : path) text += (text.empty() ? "" : "/") + part;
  return text;
}

// Splits an entry path into its parts; "." and empty parts are dropped, ".." and absolute paths refused.
Result<Components> components_of(std::string_view path) {
  if (path.starts_with('/')) return fail("the update archive holds an absolute path: " + std::string(path));
  Components parts;
  // The bound is <= so that the part after a final slash is visited too; it is empty and dropped.
  // "./app//bin/" gives {"app", "bin"}, and an empty path gives no parts at all.
  for (std::size_t start = 0; start <= path.size();) {
    auto end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const auto part = path.substr(start, end - start);
    if (part == "..") return fail("the update archive holds a path with \"..\": " + std::string(path));
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

struct ArchiveDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchivePtr = std::unique_ptr<archive, ArchiveDeleter>;

// Opens a tar, under whatever compression libarchive recognises, for one forward pass. libarchive
// reads straight from the caller's memory, so `bytes` must outlive the returned handle. A second
// pass needs a second handle.
Result<ArchivePtr> open_archive(std::string_view bytes) {
  ArchivePtr a(archive_read_new());
  if (!a) return fail("failed to read the update archive");
  archive_read_support_filter_all(a.get());
  archive_read_support_format_tar(a.get());
  if (archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return fail("the update is not a tar archive: " + std::string(archive_error_string(a.get())));
  }
  return a;
}

// The next entry, or nothing at the end.
Result<archive_entry*> next_entry(archive* a) {
  archive_entry* entry = nullptr;
  const int code = archive_read_next_header(a, &entry);
  if (code == ARCHIVE_EOF) return nullptr;
  // libarchive's codes grow more negative with severity, so a mere warning still yields a usable
  // entry and only worse codes end the reading.
  if (code < ARCHIVE_WARN) {
    const char* why = archive_error_string(a);
    return fail("the update archive is damaged: " + std::string(why ? why : "unreadable entry"));
  }
  return entry;
}

// The entry as a planned write, or nothing for the archive's own root ("./").
Result<std::optional<PlannedEntry>> plan_entry(archive_entry* entry) {
  const char* raw_path = archive_entry_pathname(entry);
  auto path = components_of(raw_path ? raw_path : "");
  if (!path) return std::unexpected(path.error());
  PlannedEntry plan{std::move(*path)};
  // Only the permission bits survive: set-uid, set-gid and sticky are dropped, so 04755 becomes
  // 0755.
  plan.mode = archive_entry_perm(entry) & 0777;
  // The hard link target is asked for first, because the file type does not tell a hard link from
  // other entries.
  if (const char* target = archive_entry_hardlink(entry)) {
    auto target_path = components_of(target);
    if (!target_path) return std::unexpected(target_path.error());
    plan.kind = Kind::Hardlink;
    plan.hardlink_target = std::move(*target_path);
  } else {
    switch (archive_entry_filetype(entry)) {
      case AE_IFDIR:
        plan.kind = Kind::Directory;
        break;
      case AE_IFREG:
        plan.kind = Kind::File;
        break;
      case AE_IFLNK:
        plan.kind = Kind::Symlink;
        plan.symlink_target = archive_entry_symlink(entry) ? archive_entry_symlink(entry) : "";
        break;
      default:
        return fail("the update archive holds a device or other special file: " + std::string(raw_path));
    }
  }
  // Only a directory may reduce to an empty path. Past this point path.front() and path.back() are
  // valid, and the callers rely on that.
  if (plan.path.empty()) {
    if (plan.kind == Kind::Directory) return std::nullopt;
    return fail("the update archive holds an entry without a name");
  }
  return plan;
}

// Tests the leading parts of `path` up to length `up_to` against the set. For app/a/b with up_to 2
// it looks for {app} and {app, a}; passing the full size tests the path itself as well.
bool has_prefix_in(const Components& path, const std::set<Components>& prefixes, std::size_t up_to) {
  for (std::size_t n = 1; n <= up_to; ++n) {
    if (prefixes.contains(Components(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(n))))
      return true;
  }
  return false;
}

// Whether a link at `link` pointing to `target` stays inside the bundle, the top-level directory. The
// target is resolved as text; a ".." after a component that is itself a link would climb from wherever
// that link points, so it is refused.
bool symlink_stays_inside(const Components& link, std::string_view target,
                          const std::set<Components>& symlinks) {
  if (target.empty() || target.starts_with('/')) return false;
  // Starts from the directory that holds the link. For app/bin/run -> ../lib/run the steps are
  // {app, bin}, {app}, {app, lib}, {app, lib, run}, which stays inside.
  Components resolved(link.begin(), link.end() - 1);
  for (std::size_t start = 0; start <= target.size();) {
    auto end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    const auto part = target.substr(start, end - start);
    if (part == "..") {
      // One remaining part is the bundle itself, so another ".." would leave it: app/x -> ../y is
      // refused here.
      if (resolved.size() <= 1 || has_prefix_in(resolved, symlinks, resolved.size())) return false;
      resolved.pop_back();
    } else if (!part.empty() && part != ".") {
      resolved.emplace_back(part);
    }
    start = end + 1;
  }
  return true;
}

// Reads every header without writing anything and returns the entries in archive order. The checks
// that span several entries live here alone, so unpack must only be given bytes that have passed
// through this function.
Result<std::vector<PlannedEntry>> plan_archive(std::string_view bytes) {
  auto a = open_archive(bytes);
  if (!a) return std::unexpected(a.error());
  std::vector<PlannedEntry> plans;
  std::set<Components> symlinks;
  std::set<Components> files;
  std::optional<Kind> top_kind;
  for (;;) {
    auto entry = next_entry(a->get());
    if (!entry) return std::unexpected(entry.error());
    if (*entry == nullptr) break;
    auto plan = plan_entry(*entry);
    if (!plan) return std::unexpected(plan.error());
    if (!*plan) continue;
    const PlannedEntry& p = **plan;
    const std::string name = joined(p.path);
    // The first entry fixes the top-level name, and each later one must share it.
    if (!plans.empty() && plans.front().path.front() != p.path.front()) {
      return fail("the update archive must hold exactly one top-level entry, the application bundle");
    }
    if (p.path.size() == 1) {
      if (p.kind != Kind::Directory && p.kind != Kind::File) {
        return fail("the update archive's top-level entry must be a directory or a file: " + name);
      }
      // Stays unset while the top-level directory has no entry of its own, as in an archive that
      // starts with app/bin/run.
      top_kind = p.kind;
    } else if (top_kind == Kind::File) {
      return fail("the update archive holds entries beneath a file: " + name);
    }
    // Only the parents are tested, hence the size less one; the entry's own path may be a link.
    if (has_prefix_in(p.path, symlinks, p.path.size() - 1)) {
      return fail("the update archive holds an entry beneath a link: " + name);
    }
    // The target must be listed earlier in the archive, because unpacking makes the link at once
    // and needs the file to be there. An earlier hard link counts as a file too.
    if (p.kind == Kind::Hardlink && !files.contains(p.hardlink_target)) {
      return fail("the update archive holds a hard link to a file outside it: " + name);
    }
    if (p.kind == Kind::Symlink) symlinks.insert(p.path);
    if (p.kind == Kind::File || p.kind == Kind::Hardlink) files.insert(p.path);
    plans.push_back(std::move(**plan));
  }
  if (plans.empty()) return fail("the update archive is empty");
  // Links are checked once all are known: a later link can change where an earlier one leads.
  for (const auto& p : plans) {
    if (p.kind == Kind::Symlink && !symlink_stays_inside(p.path, p.symlink_target, symlinks)) {
      return fail("the update archive holds a link that points outside the bundle: " + joined(p.path) +
                  " -> " + p.symlink_target);
    }
  }
  return plans;
}

// Sole owner of a file descriptor, with -1 for none. Move assignment swaps, so the descriptor held
// before is closed when the moved-from object is destroyed.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Opens the directory that holds `path`, creating missing directories on the way. Links are never
// followed, so nothing can be written outside the staging directory.
Result<Fd> open_parent(int root, const Components& path, bool create) {
  // Works on a duplicate, so the caller's root stays open. The last part is never opened: for
  // app/lib/x the result is app/lib, and for a path of one part it is the root.
  Fd dir(::dup(root));
  for (std::size_t i = 0; i + 1 < path.size(); ++i) {
    int fd = ::openat(dir.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && create) {
      // A directory made here gets its final mode later only if the archive has an entry for it;
      // otherwise it keeps 0755 less the umask.
      if (::mkdirat(dir.get(), path[i].c_str(), 0755) != 0 && errno != EEXIST) {
        return fail(joined(path) + ": " + errno_text());
      }
      fd = ::openat(dir.get(), path[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(joined(path) + ": " + errno_text());
    // The swap leaves the previous directory in the temporary, which closes it at the end of this
    // statement.
    dir = Fd(fd);
  }
  return dir;
}

// Must run right after the entry's header was read, as the data blocks come from the archive's
// current position. O_EXCL makes a path listed twice an error instead of an overwrite, and the
// file stays private to the owner until its content is complete.
Status write_file(archive* a, int parent, const PlannedEntry& plan, archive_entry* entry) {
  const std::string name = joined(plan.path);
  Fd out(
      ::openat(parent, plan.path.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (out.get() < 0) return fail(name + ": " + errno_text());
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    const int code = archive_read_data_block(a, &block, &size, &offset);
    if (code == ARCHIVE_EOF) break;
    if (code < ARCHIVE_WARN) return fail(name + ": " + std::string(archive_error_string(a)));
    // pwrite may write less than asked. If 600 bytes of a 1000-byte block at offset 4096 are
    // written, the next round writes 400 at 4696. Gaps between blocks stay holes.
    for (size_t done = 0; done < size;) {
      const auto n = ::pwrite(out.get(), static_cast<const char*>(block) + done, size - done,
                              static_cast<off_t>(offset) + static_cast<off_t>(done));
      if (n < 0) return fail(name + ": " + errno_text());
      done += static_cast<size_t>(n);
    }
  }
  // Sparse entries end in a hole that no block covers.
  if (archive_entry_size_is_set(entry) && ::ftruncate(out.get(), archive_entry_size(entry)) != 0) {
    return fail(name + ": " + errno_text());
  }
  // fchmod ignores the umask, so the file ends with exactly the planned mode.
  if (::fchmod(out.get(), plan.mode) != 0) return fail(name + ": " + errno_text());
  return {};
}

Status write_entry(archive* a, int root, const PlannedEntry& plan, archive_entry* entry) {
  auto parent = open_parent(root, plan.path, true);
  if (!parent) return std::unexpected(parent.error());
  const char* leaf = plan.path.back().c_str();
  const std::string name = joined(plan.path);
  switch (plan.kind) {
    case Kind::Directory: {
      if (::mkdirat(parent->get(), leaf, 0700) != 0) {
        struct stat st {};
        // The directory may already exist because open_parent made it for an entry listed earlier.
        // Only a real directory is accepted; a link to one is not.
        if (errno != EEXIST || ::fstatat(parent->get(), leaf, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISDIR(st.st_mode)) {
          return fail(name + ": " + errno_text());
        }
      }
      return {};
    }
    case Kind::File:
      return write_file(a, parent->get(), plan, entry);
    case Kind::Symlink:
      if (::symlinkat(plan.symlink_target.c_str(), parent->get(), leaf) != 0)
        return fail(name + ": " + errno_text());
      return {};
    case Kind::Hardlink: {
      // Nothing is created on the way to the target: plan_archive has made sure that it was
      // listed, and so unpacked, before this link.
      auto target_parent = open_parent(root, plan.hardlink_target, false);
      if (!target_parent) return std::unexpected(target_parent.error());
      if (::linkat(target_parent->get(), plan.hardlink_target.back().c_str(), parent->get(), leaf, 0) != 0) {
        return fail(name + ": " + errno_text());
      }
      return {};
    }
  }
  return {};
}

// Directory modes are set last, so that a read-only directory in the archive does not stop its own
// entries from being written. The owner keeps full access: the updater must be able to move and remove
// the bundle next time.
Status apply_directory_modes(int root, const std::vector<PlannedEntry>& plans) {
  for (const auto& plan : plans) {
    if (plan.kind != Kind::Directory) continue;
    auto parent = open_parent(root, plan.path, false);
    if (!parent) return std::unexpected(parent.error());
    Fd dir(
        ::openat(parent->get(), plan.path.back().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    // An archived mode of 0555 becomes 0755. The owner's access also keeps nested directories
    // reachable when their parent was handled first.
    if (dir.get() < 0 || ::fchmod(dir.get(), plan.mode | S_IRWXU) != 0) {
      return fail(joined(plan.path) + ": " + errno_text());
    }
  }
  return {};
}

// The second pass over the same bytes: each entry is planned again by plan_entry and written at
// once, while `plans` serves only the directory modes at the end.
Status unpack(std::string_view bytes, const std::vector<PlannedEntry>& plans, int root) {
  auto a = open_archive(bytes);
  if (!a) return std::unexpected(a.error());
  for (;;) {
    auto entry = next_entry(a->get());
    if (!entry) return std::unexpected(entry.error());
    if (*entry == nullptr) break;
    auto plan = plan_entry(*entry);
    if (!plan) return std::unexpected(plan.error());
    if (!*plan) continue;
    if (auto ok = write_entry(a->get(), root, **plan, *entry); !ok) return ok;
  }
  return apply_directory_modes(root, plans);
}

}  // namespace

Status rename_path(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) {
    return fail("cannot move " + from.string() + " to " + to.string() + ": " + errno_text());
  }
  return {};
}

// Runs the planning pass alone and drops the plan, so the disk is not touched.
Status check_update_archive(std::string_view archive) {
  auto plans = plan_archive(archive);
  if (!plans) return std::unexpected(plans.error());
  return {};
}

Result<std::optional<std::string>> bundle_marker_in_archive(std::string_view archive) {
  // A marker is a line or two; anything longer is not one.
  constexpr std::size_t kMarkerLimit = 4096;
  auto a = open_archive(archive);
  if (!a) return std::unexpected(a.error());
  for (;;) {
    auto entry = next_entry(a->get());
    if (!entry) return std::unexpected(entry.error());
    if (*entry == nullptr) return std::nullopt;
    auto plan = plan_entry(*entry);
    if (!plan) return std::unexpected(plan.error());
    // Only a regular file directly inside the top-level directory counts, so the path must have
    // exactly two parts.
    if (!*plan || (*plan)->kind != Kind::File || (*plan)->path.size() != 2 ||
        (*plan)->path[1] != kBundleMarker) {
      continue;
    }
    // One byte more than the limit, so that an overlong marker shows: 4096 bytes read are
    // accepted, 4097 are refused.
    std::string text(kMarkerLimit + 1, '\0');
    const auto n = archive_read_data(a->get(), text.data(), text.size());
    if (n < 0) return fail("the update archive is damaged: " + std::string(archive_error_string(a->get())));
    if (static_cast<std::size_t>(n) > kMarkerLimit)
      return fail("the update archive's bundle marker is too long");
    text.resize(static_cast<std::size_t>(n));
    return text;
  }
}

Status install_bundle_archive(std::string_view archive, const fs::path& bundle,
                              const RenameFunction& rename) {
  auto plans = plan_archive(archive);
  if (!plans) return std::unexpected(plans.error());
  // A first entry with a nested path proves a directory even where the archive has no entry for
  // the directory itself.
  const bool new_is_directory = plans->front().path.size() > 1 || plans->front().kind == Kind::Directory;

  std::error_code ec;
  // Does not follow links, so a bundle path that is itself a link is refused below.
  const auto status = fs::symlink_status(bundle, ec);
  if (ec || !(fs::is_directory(status) || fs::is_regular_file(status))) {
    return fail("the application bundle " + bundle.string() + " is neither a directory nor a file");
  }
  if (fs::is_directory(status) != new_is_directory) {
    return fail(new_is_directory ? "the update holds a directory but the application bundle is a file"
                                 : "the update holds a file but the application bundle is a directory");
  }

  // Beside the bundle, so that the renames stay on one file system. For a bundle named app the
  // name starts with ".app.update-"; mkdtemp fills in the X's in place, which is why the string is
  // not const.
  std::string staging_template =
      (bundle.parent_path() / ("." + bundle.filename().string() + ".update-XXXXXX")).string();
  if (::mkdtemp(staging_template.data()) == nullptr) {
    return fail("failed to create a staging directory beside " + bundle.string() + ": " + errno_text());
  }
  const fs::path staging = staging_template;
  const auto discard_staging = [&] {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  };
  const fs::path unpacked = staging / "new";
  if (::mkdir(unpacked.c_str(), 0700) != 0) {
    // The message is built before the clean-up, which could change errno.
    auto error = fail("failed to create " + unpacked.string() + ": " + errno_text());
    discard_staging();
    return error;
  }
  {
    Fd root(::open(unpacked.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Status written =
        root.get() < 0 ? fail(unpacked.string() + ": " + errno_text()) : unpack(archive, *plans, root.get());
    if (!written) {
      discard_staging();
      return fail("failed to unpack the update", written.error());
    }
  }

  // The name inside the archive need not match the installed one; the rename gives the new bundle
  // the old one's path.
  const fs::path replacement = unpacked / plans->front().path.front();
  const fs::path aside = staging / "old";
  // If this fails, the bundle has not moved and the staging directory holds nothing but the new
  // files, so it can be removed.
  if (auto moved = rename(bundle, aside); !moved) {
    discard_staging();
    return fail("Failed to move the new app into place", moved.error());
  }
  if (auto moved = rename(replacement, bundle); !moved) {
    // Never leave the user without an application: put the old bundle back.
    if (auto restored = rename(aside, bundle); !restored) {
      // The staging directory is deliberately left alone here, since it now holds the old
      // application.
      return fail("Failed to move the new app into place",
                  Error("the previous application is kept at " + aside.string(), restored.error()));
    }
    discard_staging();
    return fail("Failed to move the new app into place", moved.error());
  }
  // The update is in place; a leftover old bundle in a hidden staging directory harms nothing.
  discard_staging();
  ::utimensat(AT_FDCWD, bundle.c_str(), nullptr, AT_SYMLINK_NOFOLLOW);
  return {};
}

}  // namespace korvanta
