/*
 * Checks the installation of a Linux bundle into a user's data directory: rewriting the desktop
 * entry's Exec lines, copying icons, registering the link scheme and undoing it all. The first
 * tests feed strings to the rewriting functions; the fixture then builds a small bundle and a data
 * directory in a temporary place and runs the integration on them. Results are read back from the
 * files and also asked of desktop-file-validate and xdg-mime, so those tools must be installed for
 * the fixture's tests to pass.
 */
#include "platform/desktop_integration/desktop_integration.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "temp_dir.hpp"

namespace korvanta {
namespace {

namespace fs = std::filesystem;
using namespace korvanta::test_support;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kIdentifier = "cloud.korvanta.desktop";

// Runs a shell command line and returns what it printed, trailing newline removed.
std::string output_of(const std::string& command) {
  // A pipe that cannot be opened gives an empty string, the same as a command that prints nothing.
  // The exit status is dropped, so a caller that needs it has the command print it.
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return out;
  char buffer[4096];
  // Appends by the count read, so a short final chunk adds no stale bytes from the buffer.
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Collects the values in file order, across all groups of the entry, so tests can compare the main
// command and the actions as one list.
std::vector<std::string> exec_lines(const std::string& entry) {
  std::vector<std::string> lines;
  // With multiline, ^ and $ match at each line. The anchor also keeps TryExec= lines out of the
  // result.
  const std::regex exec("^Exec=(.*)$", std::regex::multiline);
  for (std::sregex_iterator it(entry.begin(), entry.end(), exec), end; it != end; ++it)
    lines.push_back((*it)[1]);
  return lines;
}

// Two layers of escaping add up here. Inside double quotes a $, a quote or a backslash gets a
// backslash before it, and the entry's string format then doubles each backslash: a$b becomes a\$b
// and then a\\$b, and a single backslash ends up as four. A percent sign is doubled because it
// would otherwise begin a field code, and that alone does not call for quotes.
TEST(DesktopExecProgram, QuotesAndEscapesAsTheDesktopEntrySpecificationSays) {
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/korvanta/bin/korvanta-desktop", "/opt/korvanta/bin/korvanta-desktop"},
      {"/home/u/My Apps/bin/korvanta-desktop", R"("/home/u/My Apps/bin/korvanta-desktop")"},
      {"/home/u/a$b/k", R"("/home/u/a\\$b/k")"},
      {"/home/u/say \"hi\"/k", R"("/home/u/say \\"hi\\"/k")"},
      {"/home/u/back\\slash/k", R"("/home/u/back\\\\slash/k")"},
      {"/home/u/100%/k", "/home/u/100%%/k"},
  };
  for (const auto& [path, expected] : cases) {
    auto exec = desktop_exec_program(path);
    ASSERT_TRUE(exec) << path;
    EXPECT_EQ(*exec, expected) << path;
  }
  // A relative path and a path with a line break are refused; a raw line break would end the Exec
  // line early.
  for (const char* bad : {"bin/korvanta-desktop", "/home/u/line\nbreak/k"}) {
    EXPECT_FALSE(desktop_exec_program(bad)) << bad;
  }
}

// The program part of an Exec line may itself be quoted: in the last action "old path/k" is
// replaced as one word and --b survives. The path /x y/bin/k contains a space, so each result is
// quoted.
TEST(DesktopEntryForProgram, PointsEveryExecAtTheProgramAndKeepsItsArguments) {
  const std::string entry =
      "[Desktop Entry]\nName=K\nExec=korvanta-desktop %u\nTryExec=x\n\n[Desktop Action a]\nName=A\n"
      "Exec=korvanta-desktop korvanta://a\n[Desktop Action b]\nExec=\"old path/k\" --b\n";
  auto rewritten = desktop_entry_for_program(entry, "/x y/bin/k");
  ASSERT_TRUE(rewritten) << rewritten.error().message();
  EXPECT_EQ(exec_lines(*rewritten),
            (std::vector<std::string>{R"("/x y/bin/k" %u)", R"("/x y/bin/k" korvanta://a)",
                                      R"("/x y/bin/k" --b)"}));
  EXPECT_THAT(*rewritten, HasSubstr("Name=K\n"));
  // An entry with no Exec line at all is an error, not an unchanged copy.
  EXPECT_FALSE(desktop_entry_for_program("[Desktop Entry]\nName=K\n", "/k"));
}

// A bundle as the packaging lays it out, under a path with a space, and a user's data directory that
// already holds another application's entry and icon.
class BundleIntegration : public ::testing::Test {
 protected:
  // Fills in the real entry template in the way a package build would, so the tests cover the
  // shipped entry and not a made-up one. The other application's files act as witnesses that
  // integration and removal leave foreign files alone.
  void SetUp() override {
    auto entry = read_text(KORVANTA_DESKTOP_ENTRY_TEMPLATE);
    for (const auto& [from, to] :
         {std::pair{"@KORVANTA_IDENTIFIER@", kIdentifier}, std::pair{"@KORVANTA_PRODUCT_NAME@", "Korvanta"},
          std::pair{"@KORVANTA_SCHEME@", "korvanta"}}) {
      // The placeholders hold no regex metacharacters, so they match literally. A replacement
      // value with a $ in it would be read as a group reference.
      entry = std::regex_replace(entry, std::regex(from), to);
    }
    make_bundle(bundle_, entry);
    write_text(
        data_ / "applications" / "other.desktop",
        "[Desktop Entry]\nType=Application\nName=Other\nExec=other %u\nMimeType=x-scheme-handler/other;\n");
    write_text(data_ / "icons" / "hicolor" / "32x32" / "apps" / "other.png", "other icon");
  }

  // Each PNG's content is just its size name and the program is a three-letter text, as the tests
  // look at names and places, not at image data or a runnable binary.
  void make_bundle(const fs::path& bundle, const std::string& entry) {
    write_text(bundle / "bin" / "korvanta-desktop", "elf");
    write_text(bundle / "share" / "applications" / (std::string(kIdentifier) + ".desktop"), entry);
    for (const char* size : {"32x32", "128x128"}) {
      write_text(bundle / "share" / "icons" / "hicolor" / size / "apps" / (std::string(kIdentifier) + ".png"),
                 size);
    }
    write_text(
        bundle / "share" / "icons" / "hicolor" / "scalable" / "apps" / (std::string(kIdentifier) + ".svg"),
        "<svg/>");
  }

  std::string installed_entry() const {
    return read_text(data_ / "applications" / (std::string(kIdentifier) + ".desktop"));
  }

  // Our icons under the user's data directory, as paths relative to icons/.
  std::vector<std::string> installed_icons() const {
    std::vector<std::string> icons;
    for (const auto& entry : fs::recursive_directory_iterator(data_ / "icons")) {
      // stem() removes only the last extension, so cloud.korvanta.desktop.png compares equal to
      // the identifier while other.png is passed over.
      if (entry.is_regular_file() && entry.path().stem() == kIdentifier) {
        icons.push_back(entry.path().lexically_relative(data_ / "icons").string());
      }
    }
    // Directory iteration has no defined order; sorting makes the list comparable with a fixed
    // one.
    std::sort(icons.begin(), icons.end());
    return icons;
  }

  // The handler xdg-open would use for korvanta:// links, asked of the real xdg-mime with nothing but
  // this test's directories.
  std::string scheme_handler() const {
    // The desktop variables are unset so that xdg-mime does not turn to the tools of the session
    // running the tests. The system and config directories lie inside the temporary directory,
    // which keeps the machine's own associations out of the answer.
    return output_of(
        "env -u XDG_CURRENT_DESKTOP -u DESKTOP_SESSION -u KDE_FULL_SESSION -u GNOME_DESKTOP_SESSION_ID"
        " XDG_DATA_HOME='" +
        data_.string() + "' XDG_DATA_DIRS='" + (tmp_ / "system").string() + "' XDG_CONFIG_HOME='" +
        (tmp_ / "config").string() + "' xdg-mime query default x-scheme-handler/korvanta 2>/dev/null");
  }

  std::string desktop_database() const { return read_text(data_ / "applications" / "mimeinfo.cache"); }

  // The two paths below are initialised from this member, so it must stay declared before them.
  TempDir tmp_;
  fs::path bundle_ = tmp_ / "My Apps" / "korvanta-desktop-0.1.0-linux-x86_64";
  fs::path data_ = tmp_ / "data";
};

TEST_F(BundleIntegration, RegistersTheEntryIconsAndLinkHandlerForTheBundle) {
  const auto program = bundle_ / "bin" / "korvanta-desktop";
  ASSERT_TRUE(integrate_bundle(bundle_, program, data_, kIdentifier));

  const auto entry = installed_entry();
  // The bundle path contains the space of "My Apps", hence the quotes around the program in all
  // four commands.
  const std::string quoted = "\"" + program.string() + "\"";
  EXPECT_EQ(exec_lines(entry),
            (std::vector<std::string>{quoted + " %u", quoted + " korvanta://dashboard/marketplace",
                                      quoted + " korvanta://dashboard/instances",
                                      quoted + " korvanta://dashboard/notifications"}));
  // The shell appends the validator's exit status to its output. The result is exactly 0 only if
  // it succeeded and printed nothing; a mere warning would put text before the digit.
  EXPECT_EQ(
      output_of("desktop-file-validate '" +
                (data_ / "applications" / "cloud.korvanta.desktop.desktop").string() + "' 2>&1; echo $?"),
      "0")
      << "the written entry is valid and draws no remarks";
  EXPECT_EQ(installed_icons(),
            (std::vector<std::string>{"hicolor/128x128/apps/cloud.korvanta.desktop.png",
                                      "hicolor/32x32/apps/cloud.korvanta.desktop.png",
                                      "hicolor/scalable/apps/cloud.korvanta.desktop.svg"}));
  EXPECT_EQ(scheme_handler(), "cloud.korvanta.desktop.desktop");
  EXPECT_THAT(desktop_database(), HasSubstr("x-scheme-handler/korvanta=cloud.korvanta.desktop.desktop;"))
      << "GIO finds scheme handlers only through the desktop database";
}

// The second run must replace the first run's result, not add to it: commands follow the new
// location, and an icon size missing from the bundle disappears from the data directory.
TEST_F(BundleIntegration, RunsAgainAfterTheBundleMovedAndChangedAndUndoesOnlyItsOwnFiles) {
  ASSERT_TRUE(integrate_bundle(bundle_, bundle_ / "bin" / "korvanta-desktop", data_, kIdentifier));
  const auto moved = tmp_ / "elsewhere";
  fs::rename(bundle_, moved);
  fs::remove_all(moved / "share" / "icons" / "hicolor" / "32x32");

  ASSERT_TRUE(integrate_bundle(moved, moved / "bin" / "korvanta-desktop", data_, kIdentifier));
  // The new location has no space, so the commands begin with the bare path, without a quote.
  for (const auto& exec : exec_lines(installed_entry()))
    EXPECT_TRUE(exec.starts_with(moved.string() + "/bin/")) << exec;
  EXPECT_EQ(installed_icons(), (std::vector<std::string>{"hicolor/128x128/apps/cloud.korvanta.desktop.png",
                                                         "hicolor/scalable/apps/cloud.korvanta.desktop.svg"}))
      << "the icon the bundle no longer has is gone";

  ASSERT_TRUE(remove_integration(data_, kIdentifier));
  EXPECT_FALSE(fs::exists(data_ / "applications" / "cloud.korvanta.desktop.desktop"));
  EXPECT_TRUE(installed_icons().empty());
  // With the entry gone xdg-mime finds no handler and prints nothing, which output_of turns into
  // an empty string.
  EXPECT_EQ(scheme_handler(), "");
  EXPECT_THAT(desktop_database(), Not(HasSubstr("korvanta")));
  EXPECT_TRUE(fs::exists(data_ / "applications" / "other.desktop"));
  EXPECT_EQ(read_text(data_ / "icons" / "hicolor" / "32x32" / "apps" / "other.png"), "other icon");
  EXPECT_TRUE(remove_integration(data_, kIdentifier)) << "removing twice is fine";
}

// The failure has to leave no entry behind, which the last check confirms.
TEST_F(BundleIntegration, RefusesABundleWithoutADesktopEntry) {
  fs::remove_all(bundle_ / "share" / "applications");
  auto done = integrate_bundle(bundle_, bundle_ / "bin" / "korvanta-desktop", data_, kIdentifier);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "the bundle holds no desktop entry");
  EXPECT_FALSE(fs::exists(data_ / "applications" / "cloud.korvanta.desktop.desktop"));
}

}  // namespace
}  // namespace korvanta
