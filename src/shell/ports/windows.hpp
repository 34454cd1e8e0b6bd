// The web-view windows the shell opens, shows and hides, by label. Every operation may be called from
// any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace korvanta {

// A web-view window to create.
struct WebViewWindowOptions {
  std::string label;
  std::string title;
  std::string url;
  int width = 800;
  int height = 600;
  int min_width = 0;
  int min_height = 0;
  bool center = true;
  bool resizable = true;
  bool visible = true;
  bool focused = true;
};

class Windows {
 public:
  virtual ~Windows() = default;
  virtual bool exists(std::string_view label) = 0;
  virtual std::vector<std::string> labels() = 0;
  // Creates the window unless one with its label exists, in one step on the main thread, so that callers
  // on several threads never both try to create it. True when this call created the window. A window
  // created hidden loads its page only when it is first shown or navigated.
  virtual Result<bool> create_if_absent(const WebViewWindowOptions& options) = 0;
  virtual Status navigate(std::string_view label, std::string_view url) = 0;
  virtual Status show(std::string_view label) = 0;
  virtual Status unminimize(std::string_view label) = 0;
  virtual Status focus(std::string_view label) = 0;
  virtual Status hide(std::string_view label) = 0;
  // On a window not shown yet: it appears minimised when it is shown.
  virtual Status minimize(std::string_view label) = 0;
  virtual Result<bool> is_visible(std::string_view label) = 0;
  // Loads the page of the hidden window `label` in the background once the page of window `after` has
  // loaded and the main loop has been quiet for a few seconds, so that its first show finds the page
  // there. The window stays hidden (and counts as hidden); nothing is done when by then it was shown.
  virtual void prepare_when_idle(std::string_view label, std::string_view after) = 0;
  // Registers a handler for close requests of the window `label`; the handler returns true to cancel
  // the close. Runs on the main thread.
  virtual void on_close_requested(std::string_view label, std::function<bool()> handler) = 0;
};

}  // namespace korvanta
