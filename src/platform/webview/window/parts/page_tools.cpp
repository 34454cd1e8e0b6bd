// The page tools part (page_tools.hpp): added by the application facade, driven by key presses and the
// window's signals; main thread only.
#include "platform/webview/window/parts/page_tools.hpp"

#include <array>
#include <cmath>
#include <string>

namespace korvanta::webview {
namespace {

// Keep the levels in ascending order: next_zoom_level takes the first one it meets past the
// current level from either end, and treats the first and last as the limits. The array's size is
// written out, so a level added or removed must change it too; a size left too large would fill
// the end with 0.0.
constexpr std::array<double, 13> kZoomLevels = {0.3,  0.5, 0.67, 0.8, 0.9, 1.0, 1.1,
                                                1.25, 1.5, 1.75, 2.0, 2.5, 3.0};
// Shared by the search and the count, so that the number shown follows the same matching rules as
// the highlights. Combining the two flags gives an integer in C++, hence the cast.
constexpr WebKitFindOptions kFindOptions =
    static_cast<WebKitFindOptions>(WEBKIT_FIND_OPTIONS_CASE_INSENSITIVE | WEBKIT_FIND_OPTIONS_WRAP_AROUND);
constexpr guint kMaxMatches = 1000;

// The zoom shortcuts all go through here, so the view and the remembered record change together.
// view_made sets the view directly instead, as its level has just come from that record.
void set_zoom(PageTools& tools, double level) {
  webkit_web_view_set_zoom_level(tools.window.view, level);
  tools.place.remember_zoom(level);
}

WebKitFindController* finder(PageTools& tools) {
  return webkit_web_view_get_find_controller(tools.window.view);
}

void find(PageTools& tools) {
  const char* text = gtk_entry_get_text(GTK_ENTRY(tools.find_entry));
  // An emptied entry ends the search, which removes the highlights, and clears the count left by
  // the previous text.
  if (text == nullptr || *text == '\0') {
    webkit_find_controller_search_finish(finder(tools));
    gtk_label_set_text(GTK_LABEL(tools.find_matches), "");
    return;
  }
  webkit_find_controller_search(finder(tools), text, kFindOptions, kMaxMatches);
  // The count is not returned here: it arrives later through "counted-matches", in on_counted.
  webkit_find_controller_count_matches(finder(tools), text, kFindOptions, kMaxMatches);
}

void open_find_bar(PageTools& tools) {
  gtk_search_bar_set_search_mode(GTK_SEARCH_BAR(tools.find_bar), TRUE);
  gtk_widget_grab_focus(tools.find_entry);
  // With the old text selected, typing replaces it; Ctrl+F in a bar that is already open does the
  // same.
  gtk_editable_select_region(GTK_EDITABLE(tools.find_entry), 0, -1);
}

void print(PageTools& tools) {
  WebKitPrintOperation* operation = webkit_print_operation_new(tools.window.view);
  // Modal: the dialog runs until the user prints or cancels.
  webkit_print_operation_run_dialog(operation, tools.window.gtk_window);
  // The reference from webkit_print_operation_new is ours, and is dropped whether the user printed
  // or cancelled.
  g_object_unref(operation);
}

// Connected to the top-level window, so it sees a key before the focused widget does. TRUE keeps
// the key from the page; FALSE lets it travel on.
gboolean on_key(GtkWidget*, GdkEventKey* event, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  // The mask drops lock keys such as Caps Lock and Num Lock, which would otherwise count as
  // modifiers.
  const auto modifiers = event->state & gtk_accelerator_get_default_mod_mask();
  // Shift is let through, because many keyboard layouts need it to type a plus. Ctrl with Alt or
  // Super is left to others.
  if ((modifiers & GDK_CONTROL_MASK) == 0 || (modifiers & (GDK_MOD1_MASK | GDK_SUPER_MASK)) != 0)
    return FALSE;
  // Lowercased so that Ctrl+F still matches when Shift or Caps Lock makes the key arrive as a
  // capital.
  switch (gdk_keyval_to_lower(event->keyval)) {
    case GDK_KEY_plus:
    case GDK_KEY_equal:
    case GDK_KEY_KP_Add:
      set_zoom(tools, next_zoom_level(webkit_web_view_get_zoom_level(tools.window.view), +1));
      return TRUE;
    case GDK_KEY_minus:
    case GDK_KEY_underscore:
    case GDK_KEY_KP_Subtract:
      set_zoom(tools, next_zoom_level(webkit_web_view_get_zoom_level(tools.window.view), -1));
      return TRUE;
    case GDK_KEY_0:
    case GDK_KEY_KP_0:
      set_zoom(tools, 1.0);
      return TRUE;
    case GDK_KEY_f:
      open_find_bar(tools);
      return TRUE;
    case GDK_KEY_p:
      print(tools);
      return TRUE;
    default:
      return FALSE;
  }
}

void on_search_changed(GtkSearchEntry*, gpointer data) { find(*static_cast<PageTools*>(data)); }

// Serves the button, Enter in the entry and the entry's "next-match" signal. With an empty entry
// find() has ended the search, so there is nothing to step through.
void on_next(GtkWidget*, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  if (*gtk_entry_get_text(GTK_ENTRY(tools.find_entry)) != '\0')
    webkit_find_controller_search_next(finder(tools));
}

void on_previous(GtkWidget*, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  if (*gtk_entry_get_text(GTK_ENTRY(tools.find_entry)) != '\0') {
    webkit_find_controller_search_previous(finder(tools));
  }
}

void on_counted(WebKitFindController*, guint count, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  const std::string text = count == 1 ? "1 match" : std::to_string(count) + " matches";
  gtk_label_set_text(GTK_LABEL(tools.find_matches), count == 0 ? "No matches" : text.c_str());
}

void on_not_found(WebKitFindController*, gpointer data) {
  gtk_label_set_text(GTK_LABEL(static_cast<PageTools*>(data)->find_matches), "No matches");
}

// The bar closed (Escape, its close button): the highlights go and the page has the keyboard again.
void on_search_mode(GObject* bar, GParamSpec*, gpointer data) {
  auto& tools = *static_cast<PageTools*>(data);
  // The property also changes when the bar opens; only closing has anything to undo.
  if (gtk_search_bar_get_search_mode(GTK_SEARCH_BAR(bar))) return;
  webkit_find_controller_search_finish(finder(tools));
  gtk_widget_grab_focus(GTK_WIDGET(tools.window.view));
}

// The name a screen reader says: a tooltip or a placeholder is not one.
void name_for_screen_readers(GtkWidget* widget, const char* name) {
  atk_object_set_name(gtk_widget_get_accessible(widget), name);
}

// The search bar's own close button has only an icon.
void name_close_button(GtkWidget* widget, gpointer) {
  if (GTK_IS_BUTTON(widget)) {
    const char* name = atk_object_get_name(gtk_widget_get_accessible(widget));
    if (name == nullptr || *name == '\0') name_for_screen_readers(widget, "Close find bar");
  } else if (GTK_IS_CONTAINER(widget)) {
    // forall, unlike foreach, also visits a container's internal children, which is where the
    // search bar keeps its close button.
    gtk_container_forall(GTK_CONTAINER(widget), name_close_button, nullptr);
  }
}

GtkWidget* icon_button(const char* icon, const char* tooltip, GCallback callback, PageTools& tools) {
  GtkWidget* button = gtk_button_new_from_icon_name(icon, GTK_ICON_SIZE_BUTTON);
  gtk_widget_set_tooltip_text(button, tooltip);
  name_for_screen_readers(button, tooltip);
  g_signal_connect(button, "clicked", callback, &tools);
  return button;
}

}  // namespace

// Steps to the nearest listed level beyond `current`, which need not be listed itself: from 1.2,
// up gives 1.25 and down gives 1.1. The 0.001 margin absorbs rounding: a 0.9 read back as
// 0.8999999 steps up to 1.0, not to 0.9 again. Past either end the limit is returned, so 3.0 stays
// 3.0 going up. A direction of 0 counts as down.
double next_zoom_level(double current, int direction) {
  if (direction > 0) {
    for (const double level : kZoomLevels) {
      if (level > current + 0.001) return level;
    }
    return kZoomLevels.back();
  }
  for (auto it = kZoomLevels.rbegin(); it != kZoomLevels.rend(); ++it) {
    if (*it < current - 0.001) return *it;
  }
  return kZoomLevels.front();
}

PageTools::PageTools(WebWindow& owner, RememberedPlace& remembered) : window(owner), place(remembered) {}

// Ignores the content handed in and packs the web view itself, so no earlier part may have put the
// view in a container of its own. The vertical box it returns is what the next part receives.
GtkWidget* PageTools::view_made(GtkWidget*) {
  PageTools& tools = *this;
  tools.find_entry = gtk_search_entry_new();
  gtk_entry_set_placeholder_text(GTK_ENTRY(tools.find_entry), "Find in page");
  name_for_screen_readers(tools.find_entry, "Find in page");
  gtk_entry_set_width_chars(GTK_ENTRY(tools.find_entry), 28);
  tools.find_matches = gtk_label_new("");
  gtk_widget_set_size_request(tools.find_matches, 90, -1);
  GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
  gtk_box_pack_start(GTK_BOX(row), tools.find_entry, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row),
                     icon_button("go-up-symbolic", "Previous match", G_CALLBACK(on_previous), tools), FALSE,
                     FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), icon_button("go-down-symbolic", "Next match", G_CALLBACK(on_next), tools),
                     FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(row), tools.find_matches, FALSE, FALSE, 0);

  tools.find_bar = gtk_search_bar_new();
  gtk_search_bar_set_show_close_button(GTK_SEARCH_BAR(tools.find_bar), TRUE);
  gtk_container_add(GTK_CONTAINER(tools.find_bar), row);
  // Its own children, the close button among them, sit around `row`, whose buttons are named already.
  gtk_container_forall(GTK_CONTAINER(tools.find_bar), name_close_button, nullptr);
  // The entry sits inside `row` rather than directly in the search bar, so the bar has to be told
  // which entry is its own.
  gtk_search_bar_connect_entry(GTK_SEARCH_BAR(tools.find_bar), GTK_ENTRY(tools.find_entry));
  g_signal_connect(tools.find_bar, "notify::search-mode-enabled", G_CALLBACK(on_search_mode), &tools);
  g_signal_connect(tools.find_entry, "search-changed", G_CALLBACK(on_search_changed), &tools);
  g_signal_connect(tools.find_entry, "activate", G_CALLBACK(on_next), &tools);
  g_signal_connect(tools.find_entry, "next-match", G_CALLBACK(on_next), &tools);
  g_signal_connect(tools.find_entry, "previous-match", G_CALLBACK(on_previous), &tools);
  g_signal_connect(finder(tools), "counted-matches", G_CALLBACK(on_counted), &tools);
  g_signal_connect(finder(tools), "failed-to-find-text", G_CALLBACK(on_not_found), &tools);

  GtkWidget* content = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_box_pack_start(GTK_BOX(content), tools.find_bar, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), GTK_WIDGET(tools.window.view), TRUE, TRUE, 0);
  gtk_widget_show_all(content);

  // ensure_web_view starts the load after the parts have run, so the first page already opens at
  // this zoom. With none remembered, the view keeps its own level.
  if (const auto zoom = tools.place.zoom()) webkit_web_view_set_zoom_level(tools.window.view, *zoom);
  g_signal_connect(tools.window.gtk_window, "key-press-event", G_CALLBACK(on_key), &tools);
  return content;
}

// release_web_view calls this before it clears window.view, which the first disconnect still
// needs. The find controller belongs to the view, not to the find bar, so it is handled apart from
// the widgets.
void PageTools::view_released() {
  PageTools& tools = *this;
  g_signal_handlers_disconnect_by_data(webkit_web_view_get_find_controller(tools.window.view), &tools);
  if (tools.find_bar == nullptr) return;
  g_signal_handlers_disconnect_by_data(tools.find_bar, &tools);
  g_signal_handlers_disconnect_by_data(tools.find_entry, &tools);
  // The window can outlive its view: replace_web_view calls view_made again on the same window,
  // and a leftover handler would make each shortcut act twice.
  g_signal_handlers_disconnect_by_func(tools.window.gtk_window, reinterpret_cast<gpointer>(on_key), &tools);
  // A null find_bar marks the widgets as released, so a second call stops at the check above.
  tools.find_bar = nullptr;
  tools.find_entry = nullptr;
  tools.find_matches = nullptr;
}

}  // namespace korvanta::webview
