// The bar over a page of another site in the hosted application's window.
#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

TEST_F(Toolkit, APageOfAnotherSiteInTheMainWindowGetsABarThatNamesItsSiteAndLeadsBack) {
  const auto landing = [](const std::string& origin) { return probe(origin, json::array(), "/landed"); };
  const std::string evil = "https://evil.test";
  const std::string idn = "https://xn--bcher-kva.korvanta.test";
  struct Case {
    std::string how;
    json step;         // what the hosted page does
    std::string page;  // where it lands
    std::string site;  // what the bar names
  };
  const std::vector<Case> cases = {
      {"a redirect", {{"go", kHosted + "/redirect?to=" + encode(landing(evil))}}, landing(evil), evil},
      {"a scripted load",
       {{"go", landing("http://evil.test:8080")}},
       landing("http://evil.test:8080"),
       "http://evil.test:8080"},
      {"a form post", {{"post", landing(evil)}}, landing(evil), evil},
      {"an international host",
       {{"go", landing("https://bücher.korvanta.test")}},
       landing(idn),
       "https://\u2068bücher.korvanta.test\u2069 (xn--bcher-kva.korvanta.test)"},
  };
  const std::string home = kHosted + "/settings";
  expect_run(0, [&](Application& app) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.how);
      // The hosted application, loaded, moves to a route of its own, then leaves for the other site.
      run_probe(app, "main-app", probe(kHosted, {{{"pause", 1000}}, {{"route", "/settings"}}, c.step}),
                c.page);
      const std::string message = "This page is not part of Korvanta. It comes from " + c.site + ".";
      if (!wait_until(
              [&] { return foreign_bar("main-app").shown() && foreign_bar("main-app").text() == message; },
              "the bar")) {
        ADD_FAILURE() << foreign_bar("main-app").text();
        break;
      }
      const ForeignBar bar = foreign_bar("main-app");
      if (c.how == "an international host") capture("foreign-page-bar");

      // With the keyboard alone: Tab leaves the page for the bar, Shift+Tab and Tab move between its
      // buttons, and Space and Enter press them.
      [&] {
        gtk_widget_grab_focus(GTK_WIDGET(view_titled("main-app")));
        press("main-app", GDK_KEY_Tab, GdkModifierType(0));
        GtkWidget* reached = nullptr;
        ASSERT_TRUE(wait_until(
            [&] {
              reached = settled_focus("main-app");
              return reached == bar.open || reached == bar.back;
            },
            "focus on the bar"));
        if (reached == bar.back) press("main-app", GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
        ASSERT_EQ(gtk_window_get_focus(window_titled("main-app")), bar.open);
        const std::size_t opened = opener_->opened.size();
        press("main-app", GDK_KEY_space, GdkModifierType(0));
        ASSERT_TRUE(wait_until([&] { return opener_->opened.size() > opened; }, "the browser"));
        EXPECT_EQ(opener_->opened.back(), c.page);
        press("main-app", GDK_KEY_Tab, GdkModifierType(0));
        ASSERT_EQ(gtk_window_get_focus(window_titled("main-app")), bar.back);
        const std::size_t before = reports("done", home).size();
        press("main-app", GDK_KEY_Return, GdkModifierType(0));
        wait_until([&] { return reports("done", home).size() > before; }, "the hosted route");
        wait_until([&] { return !foreign_bar("main-app").shown(); }, "the bar to go");
      }();
    }

    // What a screen reader is told: an alert that says where the page is from, and two named buttons.
    run_probe(app, "main-app", landing(evil), evil);
    wait_until([&] { return foreign_bar("main-app").shown(); }, "the bar");
    const ForeignBar bar = foreign_bar("main-app");
    AtkObject* accessible = gtk_widget_get_accessible(bar.bar);
    EXPECT_EQ(atk_object_get_role(accessible), ATK_ROLE_ALERT);
    EXPECT_EQ(accessible_name(bar.bar),
              "This page is not part of Korvanta. It comes from https://evil.test.");
    EXPECT_EQ(accessible_name(bar.open), "Open in Browser");
    EXPECT_EQ(accessible_name(bar.back), "Back to Korvanta");

    // Alt+B from inside the page; the www. variant of the hosted origin is no other site.
    gtk_widget_grab_focus(GTK_WIDGET(view_titled("main-app")));
    const std::size_t before = reports("done", home).size();
    press("main-app", GDK_KEY_b, GDK_MOD1_MASK);
    wait_until([&] { return reports("done", home).size() > before; }, "the hosted route");
    EXPECT_FALSE(foreign_bar("main-app").shown());
    run_probe(app, "main-app", landing("https://www.app.korvanta.test"), "https://www.app.korvanta.test");
    EXPECT_FALSE(foreign_bar("main-app").shown());
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
