// The page tools of the hosted application's window, from the keyboard.
#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

// Runs the application twice on one fixture. Both runs get the same memory_ over the same store,
// so the zoom the first run leaves at 1.25 is what the second must start with.
TEST_F(RememberingToolkit, TheMainWindowZoomsFindsAndPrintsFromTheKeyboardAndKeepsItsZoom) {
  const std::string page = kHosted + "/find.html";
  const auto zoom = [] { return webkit_web_view_get_zoom_level(view_titled("main-app")); };
  expect_run(0, [&](Application& app) {
    open_main(app, page);
    wait_until([&] { return page_value("main-app", "return document.title;") == "Instances"; }, "the page");
    press("main-app", GDK_KEY_plus, GDK_CONTROL_MASK);
    press("main-app", GDK_KEY_equal, GDK_CONTROL_MASK);
    wait_until([&] { return zoom() == 1.25; }, "two steps of zoom");
    // The view's zoom and the stored one are waited for separately, and the second run relies on
    // the stored one.
    wait_until([&] { return remembered("main-app").value("zoom", 0.0) == 1.25; },
               "the zoom to be remembered");

    // Find: Ctrl+F opens the bar with the keyboard in its entry.
    press("main-app", GDK_KEY_f, GDK_CONTROL_MASK);
    // Read with no wait: press() hands the event to GTK directly, so the bar must open and take
    // the focus while the key is handled.
    GtkWidget* entry = gtk_window_get_focus(window_titled("main-app"));
    ASSERT_TRUE(GTK_IS_SEARCH_ENTRY(entry));
    gtk_entry_set_text(GTK_ENTRY(entry), "instance");
    GtkWidget* row = gtk_widget_get_parent(entry);
    GList* children = gtk_container_get_children(GTK_CONTAINER(row));
    // The match count is found by position, as the last child of the entry's row; a widget added
    // after it would break this.
    GtkLabel* matches = GTK_LABEL(g_list_last(children)->data);
    g_list_free(children);
    wait_until([&] { return std::string(gtk_label_get_text(matches)) == "4 matches"; }, "the matches");
    // The search text is lower case and the selection is "Instance", so the search ignores case.
    EXPECT_THAT(page_value("main-app", "return String(window.getSelection());"), HasSubstr("Instance"));
    capture("find-bar");
    gtk_entry_set_text(GTK_ENTRY(entry), "nowhere to be found");
    wait_until([&] { return std::string(gtk_label_get_text(matches)) == "No matches"; }, "no matches");
    // Escape closes the bar and gives the keyboard back to the page.
    press("main-app", GDK_KEY_Escape, static_cast<GdkModifierType>(0));
    wait_until(
        [&] {
          return gtk_window_get_focus(window_titled("main-app")) == GTK_WIDGET(view_titled("main-app"));
        },
        "the page to have the keyboard again");
    EXPECT_FALSE(
        gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(gtk_widget_get_ancestor(entry, GTK_TYPE_SEARCH_BAR))));

    // Print: Ctrl+P opens the print dialog, which the test cancels.
    bool dialog_seen = false;
    // Started before the key press, because a timer still fires if the dialog runs a nested main
    // loop and holds up press() until it closes.
    const guint watch = g_timeout_add(
        50,
        [](gpointer data) -> gboolean {
          GList* toplevels = gtk_window_list_toplevels();
          for (GList* item = toplevels; item != nullptr; item = item->next) {
            // Compared by type name, since gtk/gtk.h does not declare the Unix print dialog.
            if (std::string(G_OBJECT_TYPE_NAME(item->data)) == "GtkPrintUnixDialog" &&
                gtk_widget_get_visible(GTK_WIDGET(item->data))) {
              *static_cast<bool*>(data) = true;
              gtk_dialog_response(GTK_DIALOG(item->data), GTK_RESPONSE_CANCEL);
            }
          }
          g_list_free(toplevels);
          return G_SOURCE_CONTINUE;
        },
        &dialog_seen);
    press("main-app", GDK_KEY_p, GDK_CONTROL_MASK);
    wait_until([&] { return dialog_seen; }, "the print dialog");
    // The callback never ends itself and points at the local dialog_seen, so it must be removed
    // before this scope ends.
    g_source_remove(watch);

    // Spelling is checked in the user's languages that have a dictionary.
    const gchar* const* languages =
        webkit_web_context_get_spell_checking_languages(webkit_web_view_get_context(view_titled("main-app")));
    ASSERT_NE(languages, nullptr);
    // The test program sets LANGUAGE to en_US:xx_YY; xx_YY has no dictionary and must be dropped.
    EXPECT_EQ(std::vector<std::string>(languages, languages + g_strv_length(const_cast<gchar**>(languages))),
              std::vector<std::string>{"en_US"});
    app.request_exit(0);
  });
  expect_run(0, [&](Application& app) {
    open_main(app, page);
    EXPECT_EQ(zoom(), 1.25);
    // Ctrl+0 takes 1.25 back to 1.0 and Ctrl+minus then gives 0.9.
    press("main-app", GDK_KEY_0, GDK_CONTROL_MASK);
    press("main-app", GDK_KEY_minus, GDK_CONTROL_MASK);
    wait_until([&] { return zoom() == 0.9; }, "back to 100% and one step out");
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
