/*
 * Tests launch at login through XDG autostart entries. Most of it works on real files: a fixture
 * points an XdgAutostart at a fresh temporary directory, and the tests enable, disable and query
 * it while reading or replacing the entry on disk. The quoting of the command line is checked on
 * its own first. The last test sets environment variables to check which program and directory are
 * chosen, and puts XDG_CONFIG_HOME back at the end.
 */
#include <gtest/gtest.h>

#include "platform/autostart/xdg_autostart.hpp"
#include "temp_dir.hpp"

namespace korvanta {
namespace {

using test_support::read_text;
using test_support::TempDir;
using test_support::write_text;

TEST(DesktopEntryExec, QuotesThePathByTheDesktopEntryRules) {
  struct Case {
    const char* path;
    const char* exec;  // as written in the file
  };
  // The two layers add up: one backslash in the path becomes two by quoting and four by string
  // escaping. A newline is touched by string escaping alone, so it ends up as \n with a single
  // backslash.
  const Case cases[] = {
      {"/opt/korvanta/korvanta-desktop", R"("/opt/korvanta/korvanta-desktop" "--minimized")"},
      {"/home/a b/Korvanta.AppImage", R"("/home/a b/Korvanta.AppImage" "--minimized")"},
      // Inside quotes `"`, backquote, `$` and `\` take a backslash; the string escaping then doubles
      // every backslash; "%" is doubled so it is not a field code.
      {"/x/\"q\"", R"("/x/\\"q\\"" "--minimized")"},
      {"/x/$HOME`id`", R"("/x/\\$HOME\\`id\\`" "--minimized")"},
      {"/x/back\\slash", R"("/x/back\\\\slash" "--minimized")"},
      {"/x/100%/%u", R"("/x/100%%/%%u" "--minimized")"},
      {"/x/line\nbreak", R"("/x/line\nbreak" "--minimized")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(desktop_entry_exec(c.path, {"--minimized"}), c.exec) << c.path;
  }
}

class XdgAutostartTest : public ::testing::Test {
 protected:
  // Declared first because members are initialised in order of declaration, and both members below
  // build their paths from it.
  TempDir dir;
  XdgAutostart autostart{dir / "autostart", "cloud.korvanta.desktop", "Korvanta",
                         "/opt/Korvanta/korvanta-desktop"};
  // The id already ends in .desktop and the file name adds the suffix again, so the doubled ending
  // is intended.
  std::filesystem::path entry = dir / "autostart" / "cloud.korvanta.desktop.desktop";
};

TEST_F(XdgAutostartTest, EnableWritesAnEntryThatStartsMinimizedAndDisableRemovesIt) {
  // Compared with false rather than negated, because is_enabled() can also fail, and a failed
  // result would pass a plain negation. A missing entry must mean disabled, not an error.
  EXPECT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(read_text(entry),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Version=1.0\n"
            "Name=Korvanta\n"
            "Exec=\"/opt/Korvanta/korvanta-desktop\" \"--minimized\"\n"
            "Icon=cloud.korvanta.desktop\n"
            "Terminal=false\n"
            "X-GNOME-Autostart-enabled=true\n");
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable());  // again: still one entry
  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable());  // nothing to remove is fine
}

TEST_F(XdgAutostartTest, AnEntryMarkedHiddenIsNotEnabled) {
  struct Case {
    const char* text;
    bool enabled;
  };
  // Hidden counts only inside the [Desktop Entry] group, so the one under a desktop action changes
  // nothing. Spaces around = and a trailing carriage return are tolerated, and an entry without
  // the key, even an empty file, is enabled.
  const Case cases[] = {
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nHidden = true\r\n", false},
      {"[Desktop Entry]\nHidden=false\n", true},
      {"[Desktop Entry]\nExec=x\n[Desktop Action x]\nHidden=true\n", true},
      {"", true},
  };
  for (const auto& c : cases) {
    write_text(entry, c.text);
    EXPECT_EQ(autostart.is_enabled(), c.enabled) << c.text;
  }
  ASSERT_TRUE(autostart.enable());  // enabling replaces a hidden entry
  EXPECT_EQ(autostart.is_enabled(), true);
}

TEST_F(XdgAutostartTest, ReportsFailuresWithClearMessages) {
  // The path exists but cannot be read as a file, so both calls must report an error instead of
  // treating the entry as absent.
  std::filesystem::create_directories(entry);  // the entry's path is taken by a directory
  auto enabled = autostart.is_enabled();
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error().message(), "failed to read the launch-at-login entry");
  auto disabled = autostart.disable();
  ASSERT_FALSE(disabled);
  EXPECT_EQ(disabled.error().message(), "failed to disable launch at login");

  TempDir other;
  write_text(other / "autostart", "a file where the directory belongs");
  XdgAutostart blocked(other / "autostart", "cloud.korvanta.desktop", "Korvanta", "/x");
  auto enable = blocked.enable();
  ASSERT_FALSE(enable);
  EXPECT_EQ(enable.error().message(), "failed to enable launch at login");
  // The message is fixed text, so the path that caused the trouble has to be found in the chain of
  // causes.
  EXPECT_NE(enable.error().chain().find((other / "autostart").string()), std::string::npos);
}

// $APPIMAGE is inherited by whatever an AppImage starts: only one naming this very executable counts.
TEST(XdgAutostartForThisExecutable, StartsTheAppImageOnlyWhenItIsThisProgram) {
  TempDir dir;
  const auto self = std::filesystem::read_symlink("/proc/self/exe");
  write_text(dir / "Other.AppImage", "another program");
  // A link to the running test binary stands in for the real AppImage: it has another path but
  // resolves to this same executable.
  std::filesystem::create_symlink(self, dir / "Korvanta.AppImage");
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied before the variable is changed, since setenv may invalidate the pointer from getenv.
  // After that, saved only tells whether the variable was set at all.
  const std::string saved_value = saved ? saved : "";
  ::setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
  // The matching AppImage must be started by its own path, not by the file it resolves to. One
  // that is another program, or no longer exists, falls back to the running executable.
  const std::pair<std::optional<std::filesystem::path>, std::filesystem::path> cases[] = {
      {std::nullopt, self},
      {dir / "Korvanta.AppImage", dir / "Korvanta.AppImage"},
      {dir / "Other.AppImage", self},
      {dir / "Gone.AppImage", self},
  };
  for (const auto& [appimage, started] : cases) {
    if (appimage) {
      ::setenv("APPIMAGE", appimage->c_str(), 1);
    } else {
      ::unsetenv("APPIMAGE");
    }
    // The environment is read during this call, so both variables have to be set before it.
    auto autostart = XdgAutostart::for_this_executable("cloud.korvanta.desktop", "Korvanta");
    ASSERT_TRUE(autostart);
    EXPECT_EQ(autostart->entry_path(), dir / "autostart" / "cloud.korvanta.desktop.desktop");
    EXPECT_NE(autostart->entry_text().find("Exec=\"" + started.string() + "\" \"--minimized\"\n"),
              std::string::npos)
        << appimage.value_or("unset") << "\n"
        << autostart->entry_text();
  }
  ::unsetenv("APPIMAGE");
  if (saved) {
    ::setenv("XDG_CONFIG_HOME", saved_value.c_str(), 1);
  } else {
    ::unsetenv("XDG_CONFIG_HOME");
  }
}

}  // namespace
}  // namespace korvanta
