// The error page of the hosted application's window, with a real server that goes down and comes back.
#include "gui/toolkit_fixture.hpp"

namespace korvanta::webview {
namespace {

// ---- the error page ----------------------------------------------------------------------------------

TEST_F(Toolkit, APageThatCannotBeReachedIsReplacedByAnErrorPageWithoutBridgeRightsThatLoadsItAgain) {
  const std::string offline = probe(kHosted, json::array(), "/offline");
  const auto error_page_shown = [&] {
    return page_value("main-app", "return document.getElementById('retry') ? 'yes' : 'no';") == "yes";
  };
  const auto reason = [&] {
    return page_value("main-app", "return document.getElementById('reason').textContent;");
  };
  web->send("down app.korvanta.test");
  expect_run(0, [&](Application& app) {
    EXPECT_EQ(app.windows().create_if_absent({.label = "main-app", .title = "main-app", .url = offline}),
              true);
    if (!wait_until(error_page_shown, "the error page")) {
      ADD_FAILURE() << app.current_url("main-app").value_or("") << ": "
                    << page_value("main-app", "return document.documentElement.outerHTML;");
      app.request_exit(0);
      return;
    }
    EXPECT_THAT(reason(), HasSubstr("app.korvanta.test closed the connection without answering"));
    EXPECT_EQ(app.current_url("main-app").value_or(""), "about:blank");
    EXPECT_THAT(page_value("main-app",
                           "return await window.korvantaDesktop.invoke('desktop_get_state')"
                           ".then(() => 'answered', (e) => String(e));"),
                HasSubstr("not allowed"));
    EXPECT_TRUE(calls().empty());
    capture("offline-page");

    // The server is back: Retry loads the page.
    web->send("up app.korvanta.test");
    const std::size_t before = reports("done", kHosted + "/offline").size();
    (void)page_value("main-app", "document.getElementById('retry').click(); return '';");
    wait_until([&] { return reports("done", kHosted + "/offline").size() > before; }, "the retried page");

    // Down again, then the network monitor reports a network: the page loads by itself.
    web->send("down app.korvanta.test");
    ASSERT_TRUE(app.windows().navigate("main-app", offline).has_value());
    wait_until(error_page_shown, "the error page again");
    web->send("up app.korvanta.test");
    const std::size_t again = reports("done", kHosted + "/offline").size();
    g_signal_emit_by_name(g_network_monitor_get_default(), "network-changed", TRUE);
    wait_until([&] { return reports("done", kHosted + "/offline").size() > again; },
               "the page after the network came back");

    // A certificate that does not hold is never accepted: the page says why and offers only Retry.
    ASSERT_TRUE(app.windows()
                    .navigate("main-app", probe("https://untrusted.korvanta.test", json::array()))
                    .has_value());
    wait_until(error_page_shown, "the certificate error page");
    EXPECT_THAT(reason(), HasSubstr("The certificate of untrusted.korvanta.test"));
    EXPECT_EQ(page_value("main-app", "return String(document.querySelectorAll('button').length);"), "1");
    app.request_exit(0);
  });
}

}  // namespace
}  // namespace korvanta::webview
