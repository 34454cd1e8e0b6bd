// Windows come back where they were, kept in a real store.
#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

TEST_F(RememberingToolkit, WindowsComeBackWhereTheyWereAndOnScreenWhenThatPlaceIsGone) {
  const std::string page = kHosted + "/find.html";
  const json moved = {{"x", 140}, {"y", 90}, {"width", 1250}, {"height", 820}, {"maximized", false}};
  expect_run(0, [&](Application& app) {
    GtkWindow* window = open_main(app, page);
    gtk_window_move(window, 140, 90);
    gtk_window_resize(window, 1250, 820);
    wait_until([&] { return remembered("main-app") == moved; }, "the new place to be remembered");
    app.request_exit(0);
  });
  expect_run(0, [&](Application& app) {
    GtkWindow* window = open_main(app, page);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    EXPECT_EQ((std::array{x, y, width, height}), (std::array{140, 90, 1250, 820}));
    app.request_exit(0);
  });

  // The monitor it was on is gone. (Without a window manager on this display nothing can be maximised,
  // so the maximised state is not checked here.)
  store_->set(
      kWindowsStoreKey,
      {{"main-app", {{"x", 5000}, {"y", 4000}, {"width", 1250}, {"height", 820}, {"maximized", false}}}});
  expect_run(0, [&](Application& app) {
    GtkWindow* window = open_main(app, page);
    int x = 0, y = 0, width = 0, height = 0;
    gtk_window_get_position(window, &x, &y);
    gtk_window_get_size(window, &width, &height);
    EXPECT_TRUE(x >= 0 && y >= 0 && x + width <= 1920 && y + height <= 1080) << x << "," << y;
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
