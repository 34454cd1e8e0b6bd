#include "app/desktop_case.hpp"

#include <gtest/gtest.h>

namespace korvanta {
namespace {

TEST(DesktopCase, FromTheSessionVariablesAndTheTrayHost) {
  struct Case {
    DesktopFacts facts;
    DesktopCase expected;
  };
  const Case cases[] = {
      // Stock GNOME (Debian, Fedora): no host. Ubuntu's names come in a list, in any case.
      {{"GNOME", true, true, false}, DesktopCase::GnomeWithoutTrayHost},
      {{"ubuntu:GNOME", true, true, true}, DesktopCase::GnomeWithTrayHost},
      {{"GNOME-Classic:GNOME", false, true, false}, DesktopCase::GnomeWithoutTrayHost},
      {{"KDE", true, true, true}, DesktopCase::KdePlasma},
      {{"KDE", false, true, false}, DesktopCase::KdePlasma},
      {{"sway", true, false, true}, DesktopCase::Wlroots},
      {{"Hyprland", true, true, false}, DesktopCase::Wlroots},
      // XFCE, MATE, Cinnamon, LXQt, or no name at all, on X11.
      {{"XFCE", false, true, true}, DesktopCase::X11Panel},
      {{"X-Cinnamon", false, true, false}, DesktopCase::X11Panel},
      {{"", false, true, false}, DesktopCase::X11Panel},
      // An unnamed Wayland compositor (weston); a GNOME name without any display.
      {{"", true, false, false}, DesktopCase::OtherWayland},
      {{"GNOME", false, false, true}, DesktopCase::None},
      // A name that merely contains another is not it.
      {{"NOTGNOME", false, true, false}, DesktopCase::X11Panel},
  };
  for (const auto& [facts, expected] : cases) {
    EXPECT_EQ(classify_desktop(facts), expected)
        << "XDG_CURRENT_DESKTOP=" << facts.current_desktop << " wayland=" << facts.wayland
        << " x11=" << facts.x11 << " host=" << facts.tray_host;
  }
}

TEST(DesktopCase, TheDoctorRowNotesAMissingTrayHost) {
  ::setenv("XDG_CURRENT_DESKTOP", "sway", 1);
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  const DoctorCheck host_ok{"tray host", DoctorCheck::Verdict::Ok, "registered"};
  const DoctorCheck host_missing{"tray host", DoctorCheck::Verdict::Warning, "none registered"};

  const auto shown = desktop_check({host_ok});
  EXPECT_EQ(shown.what, "desktop");
  EXPECT_EQ(shown.verdict, DoctorCheck::Verdict::Ok);
  EXPECT_EQ(shown.detail, describe_desktop(DesktopCase::Wlroots));

  const auto hidden = desktop_check({host_missing});
  EXPECT_EQ(hidden.verdict, DoctorCheck::Verdict::Note);
  EXPECT_NE(hidden.detail.find("closing minimises"), std::string::npos);

  ::setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  EXPECT_EQ(desktop_check({}).detail, describe_desktop(DesktopCase::GnomeWithoutTrayHost));
}

}  // namespace
}  // namespace korvanta
