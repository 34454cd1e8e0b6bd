/*
 * Checks how an update archive replaces an installed application, and how an installation is
 * recognised in the first place. The archive tests build a compressed tar in memory, install it
 * over a prepared bundle and compare the resulting files with an expected map; after a refused or
 * failed install they expect the old files and nothing left beside the bundle. The remaining tests
 * pass paths, marker texts and package lists to separate functions that decide which bundle an
 * executable belongs to, who manages it and whether it may be replaced.
 */
#include "platform/updater/bundle_install.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <fstream>
#include <map>

#include "platform/updater/installation.hpp"
#include "support.hpp"

extern char** environ;

namespace korvanta {
namespace {

using namespace korvanta::test_support;
using ::testing::HasSubstr;

// Every regular file and link under `root`, relative path to content or link target.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Directories are not listed, so an empty one goes unnoticed. The iterator does not follow links
  // to directories, so what lies behind `bin/share` is not listed a second time.
  std::map<std::string, std::string> files;
  if (!fs::exists(root)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto rel = entry.path().lexically_relative(root).string();
    // Tested first because is_regular_file follows links: a link to a file would otherwise be
    // recorded by its content and look like a copy.
    if (entry.is_symlink()) {
      files[rel] = "-> " + fs::read_symlink(entry.path()).string();
    } else if (entry.is_regular_file()) {
      files[rel] = read_file(entry.path());
    }
  }
  return files;
}

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before they are compared.
  std::sort(names.begin(), names.end());
  return names;
}

// An installed bundle at <tmp>/apps/korvanta with one old file, and a place outside it that archives
// try to reach.
class BundleInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(bundle_ / "bin");
    write_file(bundle_ / "bin" / "korvanta-desktop", "old binary");
    write_file(bundle_ / "old-only.txt", "old");
    fs::create_directories(outside_);
  }

  std::map<std::string, std::string> old_tree() const {
    // Has to match what `SetUp` writes; tests compare against it to show that a bundle was left
    // alone.
    return {{"bin/korvanta-desktop", "old binary"}, {"old-only.txt", "old"}};
  }

  TempDir tmp_;
  // These paths are built from one another, so the declaration order from `tmp_` to `bundle_`
  // matters.
  fs::path apps_ = tmp_.path() / "apps";
  fs::path bundle_ = apps_ / "korvanta";
  fs::path outside_ = tmp_.path() / "outside";
};

// Has no entries for `bin`, `share` or `lib`, so their directories must be created on the way. A
// symbolic link is relative to its own place, so `../share` in `bin` stays inside the bundle,
// while the hard link names its target by the full path in the archive.
const std::vector<TarEntry> kNewBundle = {
    {"korvanta/", TarEntry::Directory, "", 0755},
    {"korvanta/bin/korvanta-desktop", TarEntry::File, "new binary", 0755},
    {"korvanta/share/readme.txt", TarEntry::File, "hello", 0644},
    {"korvanta/lib/libcore.so.1", TarEntry::File, "lib", 0644},
    {"korvanta/lib/libcore.so", TarEntry::Symlink, "libcore.so.1"},
    {"korvanta/bin/share", TarEntry::Symlink, "../share"},
    {"korvanta/share/readme-copy.txt", TarEntry::Hardlink, "korvanta/share/readme.txt"},
};

TEST_F(BundleInstall, ReplacesTheBundleWithTheArchivesTreeAndLeavesNothingBehind) {
  ASSERT_TRUE(install_bundle_archive(make_tar_gz(kNewBundle), bundle_));
  // `old-only.txt` is absent, so the tree is replaced and not merged. The top-level `korvanta/` of
  // the archive becomes the bundle itself and does not appear as a further level.
  EXPECT_EQ(tree(bundle_), (std::map<std::string, std::string>{
                               {"bin/korvanta-desktop", "new binary"},
                               {"bin/share", "-> ../share"},
                               {"lib/libcore.so", "-> libcore.so.1"},
                               {"lib/libcore.so.1", "lib"},
                               {"share/readme-copy.txt", "hello"},
                               {"share/readme.txt", "hello"},
                           }));
  EXPECT_EQ(fs::status(bundle_ / "bin" / "korvanta-desktop").permissions() & fs::perms::owner_exec,
            fs::perms::owner_exec);
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"korvanta"}) << "no staging directory is left";
}

TEST_F(BundleInstall, LeavesARunningProgramOfTheOldBundleRunning) {
  // The old bundle's executable is running while it is replaced, as the shell itself is.
  fs::copy_file("/bin/sleep", bundle_ / "bin" / "korvanta-desktop", fs::copy_options::overwrite_existing);
  // Kept in a named string because `argv` holds a pointer into it.
  const std::string exe = (bundle_ / "bin" / "korvanta-desktop").string();
  char arg1[] = "30";
  char* argv[] = {const_cast<char*>(exe.c_str()), arg1, nullptr};
  pid_t pid = -1;
  ASSERT_EQ(posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

  // Linux refuses to write to an executable that is running, so success here means the old file
  // was moved or unlinked, not overwritten.
  auto installed = install_bundle_archive(make_tar_gz(kNewBundle), bundle_);
  // With WNOHANG, waitpid returns 0 while the child runs and its process id once it has ended. The
  // answer is taken before the kill, and the assertions come after it, so a failing one does not
  // leave the process behind.
  const bool still_running = ::waitpid(pid, nullptr, WNOHANG) == 0;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  ASSERT_TRUE(installed) << installed.error().chain();
  EXPECT_TRUE(still_running);
  EXPECT_EQ(read_file(bundle_ / "bin" / "korvanta-desktop"), "new binary");
}

TEST_F(BundleInstall, RejectsUnsafeArchivesBeforeWritingAnything) {
  const fs::path outside_file = outside_ / "escaped.txt";
  struct Case {
    const char* name;
    std::vector<TarEntry> entries;
    const char* message;
  };
  // Many cases put a good entry first: an installer that wrote as it read would leave `korvanta/a`
  // behind. For the link through a link, `here/../outside` looks like `korvanta/outside` as text,
  // but `here` points to its own directory, so `..` leads out of the bundle. As `here` comes later
  // in the archive, the check cannot judge each entry by itself.
  const Case cases[] = {
      {"an absolute path",
       {{"korvanta/a", TarEntry::File, "a"}, {outside_file.string(), TarEntry::File, "x"}},
       "absolute path"},
      {"a path that climbs out",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/../../outside/escaped.txt", TarEntry::File, "x"}},
       "\"..\""},
      {"a character device",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/null", TarEntry::CharDevice}},
       "device or other special file"},
      {"a fifo",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/pipe", TarEntry::Fifo}},
       "device or other special file"},
      {"a link to an absolute path",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/etc", TarEntry::Symlink, outside_.string()}},
       "link that points outside the bundle"},
      {"a link that climbs out",
       {{"korvanta/lib/x", TarEntry::Symlink, "../../outside"}},
       "link that points outside"},
      {"a link that climbs out through another link",
       {{"korvanta/x", TarEntry::Symlink, "here/../outside"}, {"korvanta/here", TarEntry::Symlink, "."}},
       "link that points outside"},
      {"a file written through a link",
       {{"korvanta/lib", TarEntry::Symlink, "."}, {"korvanta/lib/escaped.txt", TarEntry::File, "x"}},
       "entry beneath a link"},
      {"a hard link to an outside file",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/h", TarEntry::Hardlink, outside_file.string()}},
       "absolute path"},
      {"a hard link that climbs out",
       {{"korvanta/a", TarEntry::File, "a"}, {"korvanta/h", TarEntry::Hardlink, "../outside/escaped.txt"}},
       "\"..\""},
      {"two top-level entries",
       {{"korvanta/a", TarEntry::File, "a"}, {"other/b", TarEntry::File, "b"}},
       "exactly one top-level entry"},
      {"a top-level link",
       {{"korvanta", TarEntry::Symlink, "/usr"}},
       "top-level entry must be a directory or a file"},
      {"no entries", {}, "empty"},
  };
  // Known content outside the bundle, so overwriting it is detected as well as adding to it.
  write_file(outside_file, "untouched");
  for (const auto& c : cases) {
    auto installed = install_bundle_archive(make_tar_gz(c.entries), bundle_);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error().message(), HasSubstr(c.message)) << c.name;
    // One bundle serves all the cases, so it must be intact after each refusal for the next one to
    // mean anything.
    EXPECT_EQ(tree(bundle_), old_tree()) << c.name;
    EXPECT_EQ(names_in(apps_), std::vector<std::string>{"korvanta"}) << c.name;
    EXPECT_EQ(tree(outside_), (std::map<std::string, std::string>{{"escaped.txt", "untouched"}})) << c.name;
  }
  // Input that is not an archive at all; only the refusal and the untouched bundle are checked,
  // not the wording.
  auto garbage = install_bundle_archive("this is not a tar archive", bundle_);
  ASSERT_FALSE(garbage);
  EXPECT_EQ(tree(bundle_), old_tree());
}

TEST_F(BundleInstall, PutsTheOldBundleBackWhenTheNewOneCannotBeMovedIn) {
  int calls = 0;
  // Passed in place of the normal move. Call 1 puts the old bundle aside, call 2 fails while
  // moving the new one in, and call 3 is a real rename that brings the old one back.
  auto failing_second_move = [&](const fs::path& from, const fs::path& to) -> Status {
    if (++calls == 2)
      return fail("cannot move " + from.string() + " to " + to.string() + ": No space left on device");
    return rename_path(from, to);
  };
  auto installed = install_bundle_archive(make_tar_gz(kNewBundle), bundle_, failing_second_move);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message(), "Failed to move the new app into place");
  // The system's reason appears in the chain, while the message itself names only the step that
  // failed.
  EXPECT_THAT(installed.error().chain(), HasSubstr("No space left on device"));
  EXPECT_EQ(calls, 3) << "aside, in (failed), back";
  EXPECT_EQ(tree(bundle_), old_tree());
  EXPECT_EQ(names_in(apps_), std::vector<std::string>{"korvanta"});
}

TEST_F(BundleInstall, ReplacesAnAppImageFileWithTheArchivesOneFile) {
  // Here the bundle is a single file, so the archive's only top-level entry is a file as well.
  const fs::path appimage = apps_ / "Korvanta.AppImage";
  write_file(appimage, "old appimage");
  ASSERT_TRUE(install_bundle_archive(
      make_tar_gz({{"Korvanta.AppImage", TarEntry::File, "new appimage", 0755}}), appimage));
  EXPECT_EQ(read_file(appimage), "new appimage");
  EXPECT_EQ(fs::status(appimage).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);

  // The archive's kind must match the bundle's.
  auto mismatch = install_bundle_archive(make_tar_gz(kNewBundle), appimage);
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(mismatch.error().message(), "the update holds a directory but the application bundle is a file");
  // The content is from the first update, so the refused archive changed nothing.
  EXPECT_EQ(read_file(appimage), "new appimage");
}

TEST(Installation, FindsTheBundleOfTheExecutableOnlyWhereTheMarkerSaysThereIsOne) {
  TempDir tmp;
  const auto marked = tmp.path() / "Korvanta";
  fs::create_directories(marked / "bin");
  // The marker is empty: for finding a bundle its presence counts, not its content.
  write_file(marked / kBundleMarker, "");
  const auto flat = tmp.path() / "Flat";
  fs::create_directories(flat);
  write_file(flat / kBundleMarker, "");
  const auto dot_local = tmp.path() / ".local";  // ~/.local/bin holds other programs too
  fs::create_directories(dot_local / "bin");
  struct Case {
    fs::path executable;
    std::optional<std::string> appimage;
    std::optional<fs::path> bundle;
  };
  // The executables themselves are never created, so only the marker has to exist. With the marker
  // in `Korvanta`, `bin/korvanta-desktop` leads one level up to it, while in `Flat` it lies beside
  // the program. When an AppImage is given, that file is the bundle, wherever the executable is
  // mounted.
  const Case cases[] = {
      {marked / "bin" / "korvanta-desktop", std::nullopt, marked},
      {flat / "korvanta-desktop", std::nullopt, flat},
      {dot_local / "bin" / "korvanta-desktop", std::nullopt, std::nullopt},
      {tmp.path() / "build" / "src" / "korvanta-desktop", std::nullopt, std::nullopt},
      {"/tmp/.mount_x/usr/bin/korvanta-desktop", "/home/u/Korvanta.AppImage",
       fs::path("/home/u/Korvanta.AppImage")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(bundle_of_executable(c.executable, c.appimage), c.bundle) << c.executable;
  }
}

TEST(Installation, TrustsAppImageOnlyWhenItIsTheRunningExecutable) {
  TempDir tmp;
  const auto running = tmp.path() / "Korvanta.AppImage";
  const auto other = tmp.path() / "Other.AppImage";  // the AppImage that started us, say
  // Both files have the same content, so they can be told apart only by which file they are.
  write_file(running, "elf");
  write_file(other, "elf");
  fs::create_symlink(running, tmp.path() / "link.AppImage");
  const std::pair<std::optional<std::string>, bool> cases[] = {
      {std::nullopt, false},
      {running.string(), true},
      {(tmp.path() / "link.AppImage").string(), true},
      {other.string(), false},
      {(tmp.path() / "gone.AppImage").string(), false},
  };
  for (const auto& [appimage, trusted] : cases) {
    // The accepted value is returned as it was given: for the link, the path of the link and not
    // of its target.
    EXPECT_EQ(trusted_appimage(appimage, running), trusted ? appimage : std::nullopt)
        << appimage.value_or("unset");
  }
}

TEST(Installation, ReadsTheVersionAndArchitectureTheBundleMarkerNames) {
  ASSERT_TRUE(parse_bundle_marker(R"({"version": "1.2.3-beta.1"})"));
  const auto earlier = parse_bundle_marker(R"({"version": "v1.2.3"})");
  // The leading "v" is accepted and dropped.
  EXPECT_EQ(earlier->version.to_string(), "1.2.3");
  EXPECT_EQ(earlier->arch, std::nullopt);
  EXPECT_EQ(parse_bundle_marker(R"({"version": "1.2.3", "arch": "aarch64"})")->arch, "aarch64");
  // A version must be a string with three numbers, so "1.2" fails. The architecture may be left
  // out, but when present it must be a string that is not empty.
  for (const char* bad : {"", "1.2.3", "{}", R"({"version": 1})", R"({"version": "1.2"})", "[\"1.2.3\"]",
                          R"({"version": "1.2.3", "arch": 64})", R"({"version": "1.2.3", "arch": ""})"}) {
    EXPECT_FALSE(parse_bundle_marker(bad)) << bad;
  }
}

TEST(Installation, KnowsThePackageKindFromTheAppImageAndTheDpkgLists) {
  TempDir info;
  // One path per line, directories included. The executable must be listed itself: `/opt` is in
  // the list, yet `/opt/Other/bin/korvanta-desktop` does not count as installed.
  write_file(info.path() / "korvanta.list", "/.\n/opt\n/opt/Korvanta\n/opt/Korvanta/bin/korvanta-desktop\n");
  write_file(info.path() / "korvanta.md5sums", "/usr/bin/elsewhere\n");
  struct Case {
    const char* executable;
    std::optional<std::string> appimage;
    std::optional<std::string> kind;
  };
  const Case cases[] = {
      {"/tmp/.mount_x/usr/bin/korvanta-desktop", "/home/u/K.AppImage", "appimage"},
      {"/opt/Korvanta/bin/korvanta-desktop", std::nullopt, "deb"},
      {"/opt/Other/bin/korvanta-desktop", std::nullopt, std::nullopt},
      {"/usr/bin/elsewhere", std::nullopt, std::nullopt},  // only .list files count
      {"/home/u/Korvanta/bin/korvanta-desktop", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(detect_package_kind(c.executable, c.appimage, info.path()), c.kind) << c.executable;
  }
}

TEST(Installation, SaysWhereAPackageManagedInstallationGetsNewVersions) {
  TempDir tmp;
  const auto write = [&](const char* name, const char* text) {
    // The temporary stream is closed at the semicolon, so the file is complete when its path is
    // returned.
    std::ofstream(tmp.path() / name) << text;
    return tmp.path() / name;
  };
  const auto installed = write("installed.sources",
                               "Types: deb\nURIs: https://packages.korvanta.test/apt/\nSuites: stable\n"
                               "Components: main\nSigned-By: /usr/share/keyrings/k.gpg\n");
  const auto commented =
      write("commented.sources",
            "# added by hand\nTypes: deb\nURIs:\n https://a.test/apt/\n \n https://b.test/apt/\n"
            "Suites: stable beta \n");
  // Has no URIs field, so there is no source to name and the answer points to the file instead.
  const auto broken = write("broken.sources", "Types: deb\nSuites: stable\n");
  struct Case {
    std::optional<std::string> kind;
    fs::path sources;
    std::optional<std::string> said;
  };
  // Addresses on continuation lines are joined by one space, and the line holding just a space
  // adds nothing. The sources file matters for "deb" alone: "rpm" gets a fixed text, and the other
  // kinds get no answer even with a valid file.
  const Case cases[] = {
      {"deb", installed,
       "the system's package manager (apt: https://packages.korvanta.test/apt/, suite stable)"},
      {"deb", commented,
       "the system's package manager (apt: https://a.test/apt/ https://b.test/apt/, suite stable beta)"},
      {"deb", broken, "the system's package manager (apt; no Korvanta source in " + broken.string() + ")"},
      {"deb", tmp.path() / "missing.sources",
       "the system's package manager (apt; no Korvanta source in " +
           (tmp.path() / "missing.sources").string() + ")"},
      {"rpm", installed, "the system's package manager (rpm)"},
      {"appimage", installed, std::nullopt},
      {std::nullopt, installed, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(package_update_source(c.kind, c.sources), c.said) << c.sources;
  }
}

TEST(Installation, RefusesBundlesThatThePackageManagerOwnsOrThatAreMissing) {
  TempDir tmp;
  struct Case {
    fs::path bundle;
    std::optional<std::string> kind;
    const char* message;
  };
  // The first two use a directory that exists, so the package kind alone causes the refusal. The
  // third has no kind and is refused for its location, with that message whether or not the
  // directory exists.
  const Case cases[] = {
      {tmp.path(), "deb", "was installed by the system's package manager (deb)"},
      {tmp.path(), "rpm", "was installed by the system's package manager (rpm)"},
      {"/usr/lib/korvanta", std::nullopt, "lives in a system location"},
      {tmp.path() / "missing", std::nullopt, "does not exist"},
  };
  for (const auto& c : cases) {
    auto replaceable = check_bundle_replaceable(c.bundle, c.kind);
    ASSERT_FALSE(replaceable) << c.bundle;
    EXPECT_THAT(replaceable.error().message(), HasSubstr(c.message));
  }
  // The same directory is accepted once no package manager owns it.
  EXPECT_TRUE(check_bundle_replaceable(tmp.path(), "appimage"));
  EXPECT_TRUE(check_bundle_replaceable(tmp.path(), std::nullopt));
}

}  // namespace
}  // namespace korvanta
