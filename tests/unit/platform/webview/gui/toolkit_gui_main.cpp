// Runs every GUI test of the toolkit against one test server, in a private XDG tree.
#include "gui/toolkit_fixture.hpp"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // A private XDG tree, so the web data of these runs never mixes with a user's.
  char base[] = "/tmp/korvanta-gui-XXXXXX";
  const std::string root = mkdtemp(base);
  std::filesystem::create_directories(root + "/data");
  std::filesystem::create_directories(root + "/cache");
  setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
  setenv("XDG_CACHE_HOME", (root + "/cache").c_str(), 1);
  // A language with a dictionary (hunspell-en-us) and one without.
  setenv("LANGUAGE", "en_US:xx_YY", 1);
  korvanta::webview::WebServer server;
  korvanta::webview::web = &server;
  server.start();
  const int result = RUN_ALL_TESTS();
  server.stop();
  std::filesystem::remove_all(root);
  return result;
}
