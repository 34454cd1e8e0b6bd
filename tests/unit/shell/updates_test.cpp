/*
 * Checks how the shell asks for updates and installs them, with the real updater service working
 * against a local HTTPS server. A test calls start() to build the updater, store and fake
 * application, places a manifest and perhaps a signed archive on the server, and runs the check or
 * install command. It then looks at the returned state, the last broadcast event, the server's
 * request log and the files of a bundle in its own temporary directory. Server, certificate
 * authority and signing keys are shared by the suite, so each test uses its own manifest path.
 */
#include "shell/updates.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "fakes.hpp"
#include "platform/store/json_file_store.hpp"
#include "platform/updater/linux_updater.hpp"
#include "shell/state.hpp"
#include "support.hpp"

namespace korvanta {
namespace {

using namespace korvanta::test_support;
using ::testing::HasSubstr;

TEST(UpdaterEndpointWithChannel, AppendsTheChannelPairAndKeepsTheRest) {
  // The pair goes behind an existing query and in front of a fragment, and a bare "?" gets no
  // stray "&". Parsing also normalizes the address: scheme and host become lower case and the
  // default port 443 is dropped. The channel is encoded as a form value, so "a b&c=d" becomes
  // "a+b%26c%3Dd" and cannot add a parameter of its own.
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"https://u.test/desktop/latest.json", "stable", "https://u.test/desktop/latest.json?channel=stable"},
      {"https://u.test/desktop/latest.json?target=linux&x=1", "beta",
       "https://u.test/desktop/latest.json?target=linux&x=1&channel=beta"},
      {"https://u.test/latest.json?", "beta", "https://u.test/latest.json?channel=beta"},
      {"https://u.test/latest.json#notes", "stable", "https://u.test/latest.json?channel=stable#notes"},
      {"HTTPS://U.TEST:443/latest.json", "stable", "https://u.test/latest.json?channel=stable"},
      {"https://u.test/latest.json", "a b&c=d", "https://u.test/latest.json?channel=a+b%26c%3Dd"},
  };
  for (const auto& [endpoint, channel, expected] : cases) {
    auto url = updater_endpoint_with_channel(endpoint, channel);
    ASSERT_TRUE(url) << endpoint;
    EXPECT_EQ(url->href(), expected);
  }
  // An address without a scheme and a host with a space in it are refused rather than repaired.
  for (const char* bad : {"", "releases.korvanta.test/latest.json", "https://exa mple.test/"}) {
    auto url = updater_endpoint_with_channel(bad, "stable");
    ASSERT_FALSE(url) << bad;
    EXPECT_EQ(url.error().message(), "failed to parse updater endpoint");
  }
}

class UpdateCommands : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The order matters: the directory must exist
  // before the certificate authority and the keys are written into it, and the server needs both
  // the directory and the authority.
  static void SetUpTestSuite() {
    shared_ = new TempDir;
    fs::create_directories(shared_->path() / "www");
    ca_ = new TestCa(shared_->path());
    server_ = new LocalServer("https", shared_->path() / "www", ca_);
    key_ = new MinisignKey(shared_->path() / "key");
    other_key_ = new MinisignKey(shared_->path() / "other");
  }
  // Reverse order of creation, so the server goes before the authority it was given and the
  // directory goes last.
  static void TearDownTestSuite() {
    delete other_key_;
    delete key_;
    delete server_;
    delete ca_;
    delete shared_;
  }

  void SetUp() override {
    fs::create_directories(bundle_ / "bin");
    // The text stands in for a program and tells which version is installed; installed_binary()
    // reads it back.
    write_file(bundle_ / "bin" / "korvanta-desktop", "version 1.0.0");
    // The counter gives a path such as /1/desktop/latest.json, so neither the routes nor the
    // logged requests of an earlier test are mistaken for this one's.
    manifest_path_ = "/" + std::to_string(++counter_) + "/desktop/latest.json";
  }

  // Starts the shell with `endpoint` (default: this test's manifest path on the local server), as an
  // installation of package `kind` (default: a bundle that updates itself).
  void start(std::optional<std::string> endpoint = std::nullopt,
             std::optional<std::string> kind = std::nullopt) {
    LinuxUpdaterOptions options;
    options.current_version = "1.0.0";
    options.public_key = key_->public_key();
    options.http = HttpOptions{};
    // The server's certificate comes from the suite's own authority, which no system store knows,
    // so the client has to be given its certificate file.
    options.http.ca_file = ca_->ca_file.string();
    options.target = UpdateTarget{"linux", "x86_64", std::move(kind)};
    options.bundle = bundle_;
    // The application with the real updater service, pointed at a bundle of the test's own.
    updater_ = std::make_unique<LinuxUpdaterService>(options);
    DesktopShellConfig config;
    config.remote_origin = "https://app.korvanta.test";
    config.dev_origin = "http://localhost:3000";
    config.updater_endpoint = endpoint.value_or(server_->url(manifest_path_));
    config.bundle_id = "cloud.korvanta.desktop";
    config.deep_link_scheme = "korvanta";
    config.bundle_targets = {"appimage"};
    auto store = JsonFileStore::open(tmp_.path() / "data", "desktop-shell.json");
    // A failed ASSERT in a helper returns from the helper alone. The test is marked as failed but
    // goes on after the call to start().
    ASSERT_TRUE(store);
    store_ = std::move(*store);
    app_ = std::make_unique<fakes::FakeApp>(config);
    // A plain pointer, so the updater stays owned by the fixture. It is set before create_shell,
    // so the shell is built with the updater already in place.
    app_->updates = updater_.get();
    app_->running_version = "1.0.0";
    auto created = app_->create_shell(store_.get());
    ASSERT_TRUE(created) << created.error().chain();
  }

  // Publishes a release whose archive holds `archive_entries`, signed by `signer`.
  void publish(const std::string& version, const std::string& archive, const MinisignKey& signer) {
    // The archive path extends the manifest path, for example /1/desktop/latest.json-1.2.0.tar.gz.
    // requested_paths() therefore counts downloads too, and a test can replace the archive after
    // publishing by building the same path.
    const auto archive_path = manifest_path_ + "-" + version + ".tar.gz";
    server_->route(archive_path, 200, archive);
    // The signature covers the archive's bytes and not the manifest, so the version announced here
    // can disagree with the signed content. One of the install cases relies on that.
    const nlohmann::json manifest = {
        {"version", version},
        {"platforms",
         {{"linux-x86_64", {{"url", server_->url(archive_path)}, {"signature", signer.sign(archive)}}}}}};
    server_->route(manifest_path_, 200, manifest.dump());
  }

  static std::string new_bundle_archive() {
    // The extra file is absent from the installed bundle, so finding it later shows that the whole
    // bundle was replaced and not just the binary.
    return make_bundle_archive("1.2.0", std::nullopt, {{"korvanta/share/notes.txt", TarEntry::File, "new"}});
  }

  std::vector<std::string> requested_paths() const {
    std::vector<std::string> paths;
    for (const auto& line : server_->requests()) {
      // The log holds one JSON object per request. It belongs to the shared server, hence the
      // filter on this test's own prefix.
      auto path = nlohmann::json::parse(line)["path"].get<std::string>();
      if (path.starts_with(manifest_path_)) paths.push_back(path);
    }
    return paths;
  }

  nlohmann::json last_event() const {
    const auto sent = app_->events_.sent();
    // Gives JSON null when nothing was sent, so a missing broadcast makes the caller's comparison
    // fail instead of reading past the end of an empty list.
    if (sent.empty()) return {};
    EXPECT_EQ(sent.back().first, "korvanta://state-changed");
    return nlohmann::json::parse(sent.back().second);
  }

  std::string installed_binary() const { return read_file(bundle_ / "bin" / "korvanta-desktop"); }

  static inline TempDir* shared_;
  static inline TestCa* ca_;
  static inline LocalServer* server_;
  static inline MinisignKey* key_;
  static inline MinisignKey* other_key_;
  static inline int counter_ = 0;

  TempDir tmp_;
  fs::path bundle_ = tmp_.path() / "apps" / "korvanta";
  std::string manifest_path_;
  // Declared before app_, which holds a plain pointer to it: members are destroyed in reverse
  // order, so the application goes first.
  std::unique_ptr<LinuxUpdaterService> updater_;
  std::shared_ptr<Store> store_;
  std::unique_ptr<fakes::FakeApp> app_;
};

TEST_F(UpdateCommands, CheckRecordsWhatTheServerOffersAndBroadcastsIt) {
  start();
  struct Case {
    const char* name;
    int status;
    std::string body;
    bool available;
    nlohmann::json version;
  };
  // The signature is no real one and nothing is served at the url for this test. The check
  // succeeds all the same, because it reads the manifest and leaves download and verification to
  // the install.
  const std::string platform =
      R"("platforms": {"linux-x86_64": {"url": "https://127.0.0.1/a.tgz", "signature": "s"}})";
  // The leading v is dropped, so "v1.2.0" is offered as "1.2.0". Build metadata counts here:
  // 1.0.0+build.1 is offered to a running 1.0.0, although Semantic Versioning gives both the same
  // precedence. The second and fourth rows also show that an offer recorded by the row before is
  // cleared again.
  const Case cases[] = {
      {"a newer release with a leading v", 200, R"({"version": "v1.2.0", )" + platform + "}", true, "1.2.0"},
      {"no content", 204, "", false, nullptr},
      {"a greater build of the same version", 200, R"({"version": "1.0.0+build.1", )" + platform + "}", true,
       "1.0.0+build.1"},
      {"the running version", 200, R"({"version": "1.0.0", "notes": "again", )" + platform + "}", false,
       nullptr},
  };
  for (const auto& c : cases) {
    // Setting the route again replaces the answer of the previous row; the application and its
    // state carry over.
    server_->route(manifest_path_, c.status, c.body);
    auto state = desktop_check_for_updates(*app_);
    ASSERT_TRUE(state) << c.name << ": " << state.error().message();
    EXPECT_EQ(state->update_available, c.available) << c.name;
    // The table keeps the version as JSON so that one value serves both comparisons: null means an
    // empty optional in the state and a null in the event.
    EXPECT_EQ(state->update_version,
              c.version.is_null() ? std::nullopt : std::optional(c.version.get<std::string>()))
        << c.name;
    EXPECT_EQ(last_event()["updateAvailable"], c.available) << c.name;
    EXPECT_EQ(last_event()["updateVersion"], c.version) << c.name;
    EXPECT_EQ(last_event()["updateSource"], nullptr) << c.name << ": the bundle updates itself";
    EXPECT_EQ(app_->holder().snapshot().current_version, "1.0.0") << c.name;
  }
}

TEST_F(UpdateCommands, ACheckOfAPackageManagedInstallationSaysWhereNewVersionsComeFrom) {
  // With a package kind the offer is still recorded and broadcast, and the source text tells the
  // user where to get it.
  start(std::nullopt, "rpm");
  publish("1.2.0", new_bundle_archive(), *key_);
  auto state = desktop_check_for_updates(*app_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_EQ(state->update_source, "the system's package manager (rpm)");
  EXPECT_EQ(last_event()["updateSource"], "the system's package manager (rpm)");
  EXPECT_EQ(last_event()["updateVersion"], "1.2.0");
}

TEST_F(UpdateCommands, CheckAsksForTheUsersChannelAndKeepsTheEndpointsQuery) {
  start(server_->url(manifest_path_ + "?target=linux"));
  // The route is given without a query and still answers requests that carry one, so both checks
  // below succeed.
  server_->route(manifest_path_, 204);
  ASSERT_TRUE(desktop_check_for_updates(*app_));
  // The channel is read from the state at each check, so changing it needs neither a restart nor a
  // new updater.
  app_->holder().update([](DesktopRuntimeState& s) { s.updater_channel = "beta"; });
  ASSERT_TRUE(desktop_check_for_updates(*app_));
  EXPECT_EQ(requested_paths(), (std::vector<std::string>{manifest_path_ + "?target=linux&channel=stable",
                                                         manifest_path_ + "?target=linux&channel=beta"}));
}

TEST_F(UpdateCommands, AFailedCheckReturnsTheServicesMessageAndKeepsThePreviousResult) {
  start();
  publish("1.2.0", new_bundle_archive(), *key_);
  ASSERT_TRUE(desktop_check_for_updates(*app_));
  // Taken after the successful check, whose own broadcast must not be counted against the failed
  // one.
  const auto events = app_->events_.sent().size();

  // Takes the place of the good manifest, so the offer of 1.2.0 asserted below can come only from
  // the earlier check.
  server_->route(manifest_path_, 500, "down");
  auto state = desktop_check_for_updates(*app_);
  ASSERT_FALSE(state);
  EXPECT_EQ(state.error().message(), "Could not fetch a valid release JSON from the remote");
  EXPECT_TRUE(app_->holder().snapshot().update_available);
  EXPECT_EQ(app_->holder().snapshot().update_version, "1.2.0");
  EXPECT_EQ(app_->events_.sent().size(), events) << "nothing is broadcast";
}

TEST_F(UpdateCommands, EndpointFailuresComeBackAsTheirMessages) {
  // The second address is well formed but uses http. Its message is about the protocol and not
  // about a failed connection, so the scheme is judged before anything is requested.
  const std::pair<const char*, const char*> cases[] = {
      {"not a url", "failed to parse updater endpoint"},
      {"http://127.0.0.1:1/desktop/latest.json",
       "The configured updater endpoint must use a secure protocol like `https`."},
  };
  for (const auto& [endpoint, message] : cases) {
    start(endpoint);
    // Both commands have the same signature and build the endpoint alike, so one loop can hold
    // them to the same messages.
    for (auto* command : {&desktop_check_for_updates, &desktop_install_update}) {
      auto state = command(*app_);
      ASSERT_FALSE(state) << endpoint;
      EXPECT_EQ(state.error().message(), message);
    }
    EXPECT_TRUE(app_->events_.sent().empty());
  }
}

TEST_F(UpdateCommands, InstallPutsTheNewBundleInPlaceAndClearsTheOffer) {
  start();
  publish("1.2.0", new_bundle_archive(), *key_);
  ASSERT_TRUE(desktop_check_for_updates(*app_));
  ASSERT_TRUE(app_->holder().snapshot().update_available);

  auto state = desktop_install_update(*app_);
  ASSERT_TRUE(state) << state.error().chain();
  EXPECT_FALSE(state->update_available);
  EXPECT_EQ(state->update_version, std::nullopt);
  // The files on disk are new, but the running process is not, so the version it reports changes
  // with the next start at the earliest.
  EXPECT_EQ(state->current_version, "1.0.0") << "this process still runs the old version";
  EXPECT_EQ(last_event()["updateAvailable"], false);
  EXPECT_EQ(installed_binary(), "version 1.2.0");
  EXPECT_EQ(read_file(bundle_ / "share" / "notes.txt"), "new");
}

TEST_F(UpdateCommands, InstallWithNothingNewerClearsTheOfferAndInstallsNothing) {
  start();
  // The offer is written by hand because the server has nothing to offer. It is out of date by the
  // time of the install, which asks the server again instead of trusting the recorded version.
  app_->holder().update([](DesktopRuntimeState& s) {
    s.update_available = true;
    s.update_version = "1.1.0";
  });
  server_->route(manifest_path_, 204);
  auto state = desktop_install_update(*app_);
  ASSERT_TRUE(state) << state.error().message();
  EXPECT_FALSE(state->update_available);
  EXPECT_EQ(state->update_version, std::nullopt);
  EXPECT_EQ(installed_binary(), "version 1.0.0");
  // A single request also shows that no archive was downloaded.
  EXPECT_EQ(requested_paths().size(), 1u) << "only the manifest was fetched";
}

TEST_F(UpdateCommands, InstallRefusesWhatDoesNotVerifyOrIsUnsafeAndLeavesTheApplicationAlone) {
  start();
  const auto good = new_bundle_archive();
  struct Case {
    const char* name;
    // Called in the loop just before the install, since all rows share the same manifest and
    // archive paths and each has to overwrite the one before.
    std::function<void()> serve;
    const char* message;
  };
  const Case cases[] = {
      {"a signature by another key", [&] { publish("1.2.0", good, *other_key_); },
       "The signature was created with a different key than the one provided"},
      {"a tampered archive",
       [&] {
         publish("1.2.0", good, *key_);
         auto tampered = good;
         // Flips the lowest bit of the middle byte. The length stays the same and the signature,
         // made from the good archive a moment earlier, no longer fits.
         tampered[tampered.size() / 2] ^= 0x01;
         server_->route(manifest_path_ + "-1.2.0.tar.gz", 200, tampered);
       },
       "The signature verification failed"},
      {"an old signed release announced as the new one",
       [&] { publish("1.2.0", make_bundle_archive("0.9.0"), *key_); },
       "the update archive holds version 0.9.0, but the release manifest names 1.2.0"},
      {"a signed archive that climbs out of the bundle",
       [&] {
         // Unpacked beside the bundle in apps, the entry korvanta/../../escaped would end up as
         // "escaped" in the test's temporary directory, which is the path checked below. The
         // archive is properly signed, so the signature check alone would let it through.
         publish(
             "1.2.0",
             make_bundle_archive("1.2.0", std::nullopt, {{"korvanta/../../escaped", TarEntry::File, "evil"}}),
             *key_);
       },
       "the update archive holds a path with \"..\""},
      {"a missing archive",
       [&] {
         publish("1.2.0", good, *key_);
         // The manifest stays valid and just the archive is gone, so the failure comes from the
         // download step.
         server_->route(manifest_path_ + "-1.2.0.tar.gz", 404);
       },
       "Download request failed with status: 404"},
  };
  for (const auto& c : cases) {
    c.serve();
    // Set again for every row, so that the last check can tell an offer left in place from one
    // cleared by the failed install.
    app_->holder().update([](DesktopRuntimeState& s) {
      s.update_available = true;
      s.update_version = "1.2.0";
    });
    auto state = desktop_install_update(*app_);
    ASSERT_FALSE(state) << c.name;
    // A part of the message is enough, which leaves room for details around it.
    EXPECT_THAT(state.error().message(), HasSubstr(c.message)) << c.name;
    EXPECT_EQ(installed_binary(), "version 1.0.0") << c.name;
    EXPECT_FALSE(fs::exists(tmp_.path() / "escaped")) << c.name;
    EXPECT_EQ(app_->holder().snapshot().update_version, "1.2.0") << c.name << ": the offer stays";
  }
}

}  // namespace
}  // namespace korvanta
