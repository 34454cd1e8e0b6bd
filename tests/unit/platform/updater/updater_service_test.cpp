/*
 * Runs LinuxUpdaterService against a local HTTPS server whose answers the tests set with route(),
 * then examines the result and, where it matters, the server's request log. The suite shares one
 * server, certificate authority and signing key, and paths are numbered so that tests do not meet
 * each other's routes. The sequence under test is check, download, install: check reads a manifest
 * and may offer an update, download fetches and verifies the archive, install puts it in place of
 * the bundle. A last test, without the fixture, covers how HttpOptions are read from environment
 * variables.
 */
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/updater/linux_updater.hpp"
#include "support.hpp"

namespace korvanta {
namespace {

using namespace korvanta::test_support;
using ::testing::HasSubstr;

// The desktop's proxy settings for this process alone: GSettings held in memory and read by GIO's GNOME
// proxy resolver, as on a GNOME desktop. Set before main, ahead of the first request, which makes GIO pick
// its default resolver once and for all.
const bool desktop_settings_in_memory = [] {
  // The final 1 overwrites values inherited from the session, so a developer's own desktop
  // settings are neither read nor changed.
  setenv("GSETTINGS_BACKEND", "memory", 1);
  setenv("GIO_USE_PROXY_RESOLVER", "gnome", 1);
  setenv("XDG_CURRENT_DESKTOP", "GNOME", 1);
  return true;
}();

// One HTTPS update server, certificate authority and signing key for the whole suite.
class UpdaterService : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TempDir;
    // LocalServer writes routes.json into this directory at once, so it has to exist first.
    fs::create_directories(dir_->path() / "www");
    ca_ = new TestCa(dir_->path());
    server_ = new LocalServer("https", dir_->path() / "www", ca_);
    key_ = new MinisignKey(dir_->path() / "key");
  }
  static void TearDownTestSuite() {
    // Reverse order of creation: the server must have stopped before its directory goes.
    delete key_;
    delete server_;
    delete ca_;
    delete dir_;
  }

  static LinuxUpdaterOptions options(std::string version = "1.0.0") {
    LinuxUpdaterOptions o;
    o.current_version = std::move(version);
    o.public_key = key_->public_key();
    // Plain defaults instead of from_environment(), so proxy variables in the shell do not steer
    // the tests.
    o.http = HttpOptions{};
    o.http.ca_file = ca_->ca_file.string();
    // Short, because the stall tests wait for it in full; their expected text "1 s" comes from
    // this value.
    o.http.stall_timeout = std::chrono::milliseconds(1000);
    // Fixed rather than taken from the machine, because the manifests and messages below name
    // linux-x86_64.
    o.target = UpdateTarget{"linux", "x86_64", std::nullopt};
    // No test creates this directory; tests that get as far as installing set a bundle of their
    // own or clear it.
    o.bundle = dir_->path() / "no-bundle";
    return o;
  }

  // A unique path per test, so the request log can be searched for it.
  static std::string unique_path(const std::string& name) {
    // The number grows with every call, so two calls with the same name differ too:
    // "/1/latest.json", then "/2/latest.json".
    return "/" + std::to_string(++counter_) + "/" + name;
  }

  // Finds the newest logged request whose path begins with `path`, or null when there is none. A
  // prefix match finds requests with a query as well, and the slash after the number keeps "/1/"
  // from matching "/12/".
  static nlohmann::json last_request_for(const std::string& path) {
    nlohmann::json found;
    for (const auto& line : server_->requests()) {
      auto request = nlohmann::json::parse(line);
      if (request["path"].get<std::string>().starts_with(path)) found = request;
    }
    return found;
  }

  static inline TempDir* dir_;
  static inline TestCa* ca_;
  static inline LocalServer* server_;
  static inline MinisignKey* key_;
  static inline int counter_ = 0;
};

// A bundle archive whose marker names its architecture too, as releases make it.
std::string bundle_archive_for(const std::string& version, const std::string& arch) {
  // For 2.0.0 and aarch64 the marker reads {"version": "2.0.0", "arch": "aarch64"};
  // make_bundle_archive writes no arch.
  return make_tar_gz({{"korvanta/bin/korvanta-desktop", TarEntry::File, "version " + version, 0755},
                      {"korvanta/.korvanta-bundle", TarEntry::File,
                       R"({"version": ")" + version + R"(", "arch": ")" + arch + "\"}\n"}});
}

// An empty `error` means check() must succeed, and then an unset `offered` means it must find no
// update. With an error set, `offered` is not looked at.
struct CheckCase {
  const char* name;
  int status;
  std::string body;
  std::string current_version;
  std::optional<std::string> offered;  // the version offered, when an update is expected
  std::string error;                   // a part of the message, when an error is expected
};

TEST_F(UpdaterService, ChecksTheManifestAgainstTheRunningVersion) {
  // A fragment without the outer braces; each manifest that uses it adds its own closing one.
  const std::string platform =
      R"("platforms": {"linux-x86_64": {"url": "https://127.0.0.1/a.tgz", "signature": "s"}})";
  // Semantic versioning ranks 1.0.0-rc.1 below 1.0.0 but gives build metadata no rank; here
  // build.2 over build.1 does count as newer. The 0.5.0 row shows that a missing platform is
  // reported even though the version alone would already mean no update.
  const CheckCase cases[] = {
      {"204 means no update", 204, "", "1.0.0", std::nullopt, ""},
      {"500 is not a manifest", 500, "oops", "1.0.0", std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"404 is not a manifest", 404, "", "1.0.0", std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"an equal version is no update, whatever its notes", 200,
       R"({"version": "1.0.0", "notes": "other", "pub_date": "2025-01-01T00:00:00Z", )" + platform + "}",
       "1.0.0", std::nullopt, ""},
      {"a greater version is offered", 200, R"({"version": "1.2.0", )" + platform + "}", "1.0.0", "1.2.0",
       ""},
      {"a leading v is dropped", 200, R"({"version": "v1.2.0", )" + platform + "}", "1.0.0", "1.2.0", ""},
      {"greater build metadata counts as newer", 200, R"({"version": "1.0.0+build.2", )" + platform + "}",
       "1.0.0+build.1", "1.0.0+build.2", ""},
      {"a pre-release of the running version is older", 200, R"({"version": "1.0.0-rc.1", )" + platform + "}",
       "1.0.0", std::nullopt, ""},
      {"a release of a running pre-release is newer", 200, R"({"version": "1.0.0", )" + platform + "}",
       "1.0.0-beta.3", "1.0.0", ""},
      {"a top-level url and signature serve every platform", 200,
       R"({"version": "2.0.0", "url": "https://127.0.0.1/any.tgz", "signature": "s"})", "1.0.0", "2.0.0", ""},
      {"a missing platform fails even for an older release", 200,
       R"({"version": "0.5.0", "platforms": {"darwin-aarch64-app": {"url": "https://x/a", "signature": "s"}}})",
       "1.0.0", std::nullopt, "none of the platform keys `linux-x86_64` was found"},
      {"a body that is not JSON", 200, "<html>", "1.0.0", std::nullopt, "syntax error"},
      {"an unparsable pub_date", 200, R"({"version": "2.0.0", "pub_date": "soon", )" + platform + "}",
       "1.0.0", std::nullopt, "invalid value for `pub_date`: "},
  };
  for (const auto& c : cases) {
    const auto path = unique_path("latest.json");
    server_->route(path, c.status, c.body);
    LinuxUpdaterService updater(options(c.current_version));
    auto result = updater.check(server_->url(path));
    if (!c.error.empty()) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_THAT(result.error().message(), HasSubstr(c.error)) << c.name;
    } else {
      // Two layers: the outer says whether the check worked, the inner whether it found an update.
      ASSERT_TRUE(result) << c.name << ": " << result.error().message();
      EXPECT_EQ(result->has_value(), c.offered.has_value()) << c.name;
      if (*result && c.offered) {
        EXPECT_EQ((*result)->version, *c.offered) << c.name;
      }
    }
  }
}

TEST_F(UpdaterService, SendsOneJsonRequestToTheEndpointWithItsQueryAndPlaceholdersFilled) {
  const auto path = unique_path("latest.json");
  server_->route(path, 204);
  LinuxUpdaterService updater(options("0.3.0"));
  // {{current_version}} and {{target}} are replaced inside the query, here by 0.3.0 and linux.
  ASSERT_TRUE(updater.check(server_->url(path + "?channel=beta&v={{current_version}}&os={{target}}")));
  const auto request = last_request_for(path);
  ASSERT_FALSE(request.is_null());
  EXPECT_EQ(request["path"], path + "?channel=beta&v=0.3.0&os=linux");
  EXPECT_EQ(request["headers"]["accept"], "application/json");
  EXPECT_EQ(request["headers"]["user-agent"], "korvanta-desktop/0.3.0");
}

TEST_F(UpdaterService, OffersThePackageKindsEntryBeforeTheGenericOne) {
  const auto path = unique_path("latest.json");
  server_->route(path, 200, R"({"version": "9.0.0", "notes": "n", "platforms": {
      "linux-x86_64": {"url": "https://127.0.0.1/generic.tgz", "signature": "g"},
      "linux-x86_64-appimage": {"url": "https://127.0.0.1/app.tgz", "signature": "a"}}})");
  auto o = options();
  // With a kind set, linux-x86_64-appimage is preferred to linux-x86_64. Both entries are present
  // and differ in url and signature, so the test can tell which one was used.
  o.target->kind = "appimage";
  LinuxUpdaterService updater(o);
  auto result = updater.check(server_->url(path));
  ASSERT_TRUE(result && *result) << (result ? "no update" : result.error().message());
  EXPECT_EQ((*result)->download_url, "https://127.0.0.1/app.tgz");
  EXPECT_EQ((*result)->signature, "a");
  EXPECT_EQ((*result)->notes, "n");
}

TEST_F(UpdaterService, RefusesInsecureEndpointsUnlessTheConfigurationAllowsThem) {
  // Declared before the server, so that it is destroyed after the server has stopped.
  TempDir proxy_root;
  LocalServer plain("proxy", proxy_root.path());  // answers a plain GET with 501
  // A server does listen here, so the empty log below shows a refusal and not merely a failed
  // connection.
  const auto http_url = "http://127.0.0.1:" + std::to_string(plain.port()) + "/latest.json";
  for (const std::string& endpoint :
       {http_url, std::string("ftp://127.0.0.1/latest.json"), std::string("latest.json")}) {
    LinuxUpdaterService updater(options());
    auto result = updater.check(endpoint);
    ASSERT_FALSE(result) << endpoint;
    EXPECT_EQ(result.error().message(),
              "The configured updater endpoint must use a secure protocol like `https`.");
  }
  EXPECT_TRUE(plain.requests().empty()) << "nothing is requested over an insecure endpoint";

  auto insecure = options();
  insecure.allow_insecure_transport = true;
  // The 501 gives the same message as 404 and 500 in the manifest test, which needs an answer from
  // the server.
  auto result = LinuxUpdaterService(insecure).check(http_url);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Could not fetch a valid release JSON from the remote")
      << "the request went out and got the server's answer";
}

TEST_F(UpdaterService, ReportsTransportFailuresWithTheTransportsMessage) {
  const auto hang = unique_path("hang.json");
  const auto trickle = unique_path("trickle.json");
  // One stall comes before any header, the other after part of the body; both must run into the
  // 1000 ms stall timeout of options().
  server_->route(hang, 200, "{}", "before-headers");
  server_->route(trickle, 200, std::string(100, ' '), "mid-body");
  auto untrusted = options();
  untrusted.http.ca_file.reset();  // the system's trust store does not know the test CA
  struct Case {
    const char* name;
    LinuxUpdaterOptions options;
    std::string url;
    const char* message;
  };
  // The unknown-authority row needs no route, since the TLS handshake fails before a request is
  // sent. The closed-port row relies on nothing listening on port 1.
  const Case cases[] = {
      {"a server that never answers", options(), server_->url(hang),
       "Operation timed out: the server sent no data for 1 s"},
      {"a server that stalls mid-body", options(), server_->url(trickle),
       "Operation timed out: the server sent no data for 1 s"},
      {"a certificate from an unknown authority", untrusted, server_->url(unique_path("x")),
       "SSL certificate problem"},
      {"a closed port", options(), "https://127.0.0.1:1/latest.json", "Failed to connect"},
  };
  for (const auto& c : cases) {
    LinuxUpdaterService updater(c.options);
    auto result = updater.check(c.url);
    ASSERT_FALSE(result) << c.name;
    EXPECT_THAT(result.error().message(), HasSubstr(c.message)) << c.name;
  }
  // Downloads stall the same way.
  LinuxUpdaterService updater(options());
  // The transfer fails first, so the signature "s" plays no part.
  auto download = updater.download(AvailableUpdate{"2.0.0", server_->url(trickle), "s"});
  ASSERT_FALSE(download);
  EXPECT_THAT(download.error().message(), HasSubstr("Operation timed out: the server sent no data for 1 s"));
}

// At exit the shell stops the updater, so that background update work ends in a bounded time: a transfer
// waiting on a silent server ends at once, and nothing new begins.
TEST_F(UpdaterService, StoppingEndsTransfersInProgressAndRefusesNewWork) {
  const auto hang = unique_path("hang.json");
  server_->route(hang, 200, "{}", "before-headers");
  auto o = options();
  o.http.stall_timeout = std::chrono::minutes(5);  // only the stop can end this request in time
  LinuxUpdaterService updater(o);

  // check() blocks this thread, so stop() has to come from another. It waits until the request is
  // in the server's log, so that a transfer is really under way, but no longer than 3000 times 10
  // ms, about 30 s, and then stops the updater either way.
  std::thread stopper([&] {
    for (int i = 0; i < 3000 && last_request_for(hang).is_null(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    updater.stop();
  });
  auto checked = updater.check(server_->url(hang));
  // Joined before the first ASSERT: a failing one returns at once, and destroying a thread that is
  // still joinable ends the whole program.
  stopper.join();
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "the transfer was cancelled");

  const auto later = unique_path("later.json");
  // The route exists, so a request that did go out would find an answer and show in the log.
  server_->route(later, 200, "{}");
  auto check = updater.check(server_->url(later));
  auto download = updater.download(AvailableUpdate{"2.0.0", server_->url(later), "s"});
  // These bytes are no archive; the expected message shows that the stop is noticed before they
  // are read.
  auto install = updater.install("archive");
  ASSERT_FALSE(check);
  ASSERT_FALSE(download);
  ASSERT_FALSE(install);
  for (const auto& error : {check.error(), download.error(), install.error()}) {
    EXPECT_EQ(error.message(), "the updater has stopped");
  }
  EXPECT_TRUE(last_request_for(later).is_null()) << "nothing went out after the stop";
}

TEST_F(UpdaterService, DownloadsTheWholeArchiveOrReportsTheStatus) {
  std::string blob(3 << 20, '\0');
  // i * 7 alone repeats every 256 bytes; adding i / 1000 moves the pattern on, so a lost or
  // misplaced block is far likelier to show. At i = 1000 the sum is 7001, which leaves 89 as a
  // byte.
  for (std::size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 + i / 1000);
  // The marker must name 2.0.0 as well, since download() compares it with the offered version.
  const auto archive =
      make_bundle_archive("2.0.0", std::nullopt, {{"korvanta/share/blob", TarEntry::File, blob}});
  const auto path = unique_path("release.tar.gz");
  server_->route(path, 200, archive);
  LinuxUpdaterService updater(options());
  auto downloaded = updater.download(AvailableUpdate{"2.0.0", server_->url(path), key_->sign(archive)});
  ASSERT_TRUE(downloaded) << downloaded.error().message();
  // Compared inside EXPECT_TRUE, so that a failure does not print megabytes of binary data.
  EXPECT_TRUE(*downloaded == archive) << "the bytes arrive unchanged";
  EXPECT_EQ(last_request_for(path)["headers"]["accept"], "application/octet-stream");

  const auto missing = unique_path("missing.tar.gz");
  server_->route(missing, 404);
  auto not_found = updater.download(AvailableUpdate{"2.0.0", server_->url(missing), "s"});
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().message(), "Download request failed with status: 404");

  auto insecure = updater.download(AvailableUpdate{"2.0.0", "http://127.0.0.1:1/a.tgz", "s"});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().message(), "The update download URL must use a secure protocol like `https`.");
}

// The manifest's version is a claim; the signed archive's marker is the fact. Every row is an archive
// signed with the right key that the manifest offers as 2.0.0.
TEST_F(UpdaterService, DownloadAcceptsOnlyTheSignedArchiveOfTheOfferedVersion) {
  struct Case {
    const char* name;
    std::string archive;
    std::string message;
  };
  // 3.0.0 is refused like 1.0.0: the marker must equal the offered version, not just reach it. An
  // empty second argument leaves the marker out, while "two" puts an invalid version into it.
  const Case cases[] = {
      {"an older signed release", make_bundle_archive("1.0.0"),
       "the update archive holds version 1.0.0, but the release manifest names 2.0.0"},
      {"a newer signed release", make_bundle_archive("3.0.0"),
       "the update archive holds version 3.0.0, but the release manifest names 2.0.0"},
      {"an archive without a marker", make_bundle_archive("2.0.0", ""),
       "holds no bundle marker (.korvanta-bundle)"},
      {"a marker without a version", make_tar_gz({{"korvanta/.korvanta-bundle", TarEntry::File, "{}"}}),
       "the bundle marker .korvanta-bundle names no version"},
      {"a marker with a bad version", make_bundle_archive("2.0.0", "two"),
       "the bundle marker .korvanta-bundle names no valid version"},
      {"a release for another architecture", bundle_archive_for("2.0.0", "aarch64"),
       "the update archive is built for aarch64, but this installation runs on x86_64"},
  };
  for (const auto& c : cases) {
    const auto path = unique_path("release.tar.gz");
    server_->route(path, 200, c.archive);
    // Signed afresh for each archive with the suite's key, so that the marker is the only thing
    // wrong.
    auto downloaded = LinuxUpdaterService(options()).download(
        AvailableUpdate{"2.0.0", server_->url(path), key_->sign(c.archive)});
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_THAT(downloaded.error().message(), HasSubstr(c.message)) << c.name;
  }
  // The signature is checked before anything reads the archive.
  const auto path = unique_path("release.tar.gz");
  // Two things are wrong here, the key and the version 1.0.0. The message about the key shows
  // which check runs first.
  const auto old = make_bundle_archive("1.0.0");
  server_->route(path, 200, old);
  TempDir other_dir;
  MinisignKey other(other_dir.path());
  auto downloaded =
      LinuxUpdaterService(options()).download(AvailableUpdate{"2.0.0", server_->url(path), other.sign(old)});
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error().message(),
            "The signature was created with a different key than the one provided");
}

TEST_F(UpdaterService, InstallsOnlyAVersionNewerThanTheRunningOne) {
  TempDir apps;
  const auto bundle = apps.path() / "korvanta";
  auto o = options("1.0.0");
  o.bundle = bundle;
  // The third is a pre-release of the running 1.0.0 and so ranks below it.
  for (const char* version : {"1.0.0", "0.9.9", "1.0.0-rc.1"}) {
    // Puts the bundle back to its starting state, so that each version meets the same program.
    fs::create_directories(bundle / "bin");
    write_file(bundle / "bin" / "korvanta-desktop", "version 1.0.0");
    auto installed = LinuxUpdaterService(o).install(make_bundle_archive(version));
    ASSERT_FALSE(installed) << version;
    EXPECT_EQ(installed.error().message(), "the update archive holds version " + std::string(version) +
                                               ", which is not newer than the running version 1.0.0");
    EXPECT_EQ(read_file(bundle / "bin" / "korvanta-desktop"), "version 1.0.0") << version;
  }
  ASSERT_TRUE(LinuxUpdaterService(o).install(make_bundle_archive("1.0.1")));
  EXPECT_EQ(read_file(bundle / "bin" / "korvanta-desktop"), "version 1.0.1");
}

// A hostile server must not be able to install a bundle that cannot run here. Markers without an
// architecture, from earlier releases of this line, are still read.
TEST_F(UpdaterService, InstallsOnlyABundleBuiltForThisArchitecture) {
  TempDir apps;
  const auto bundle = apps.path() / "korvanta";
  fs::create_directories(bundle / "bin");
  write_file(bundle / "bin" / "korvanta-desktop", "version 1.0.0");
  auto o = options("1.0.0");
  o.bundle = bundle;
  for (const char* foreign : {"aarch64", "x86", "riscv64"}) {
    auto installed = LinuxUpdaterService(o).install(bundle_archive_for("2.0.0", foreign));
    ASSERT_FALSE(installed) << foreign;
    EXPECT_EQ(installed.error().message(), "the update archive is built for " + std::string(foreign) +
                                               ", but this installation runs on x86_64");
    EXPECT_EQ(read_file(bundle / "bin" / "korvanta-desktop"), "version 1.0.0") << foreign;
    // apps holds the bundle directory alone, so a count of 1 means that no other entry was left
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(apps.path()), fs::directory_iterator()), 1)
        << "nothing was staged for " << foreign;
  }
  ASSERT_TRUE(LinuxUpdaterService(o).install(bundle_archive_for("2.0.0", "x86_64")));
  EXPECT_EQ(read_file(bundle / "bin" / "korvanta-desktop"), "version 2.0.0");
  // This marker has no arch. The version differs from the last one, so the file shows that this
  // second install took place; the updater itself still counts as 1.0.0.
  ASSERT_TRUE(LinuxUpdaterService(o).install(make_bundle_archive("2.0.1")));
  EXPECT_EQ(read_file(bundle / "bin" / "korvanta-desktop"), "version 2.0.1");
}

TEST_F(UpdaterService, BoundsTheSizeAndTheDurationOfATransfer) {
  // 512 << 20 is 536870912 bytes, or 512 MiB, the cap when nothing else is set.
  EXPECT_EQ(HttpOptions{}.max_body_bytes, std::size_t{512} << 20);
  // 100 << 10 is 102400 bytes, above the 65536 of the small cap set below.
  const std::string body(100 << 10, 'x');
  const auto announced = unique_path("announced.tar.gz");
  const auto unannounced = unique_path("unannounced.tar.gz");
  const auto trickle = unique_path("trickle.tar.gz");
  server_->route(announced, 200, body);
  // Sent without a length, so the cap has to act on the bytes as they arrive, not on a header.
  server_->route(unannounced, 200, body, std::nullopt, "unannounced");
  // Data keeps coming, so the 1000 ms stall timeout does not fire; the total of 500 ms below has
  // to end it.
  server_->route(trickle, 200, std::string(200, 'x'), std::nullopt, "trickle");
  auto small = options();
  small.http.max_body_bytes = 64 << 10;
  auto brief = options();
  brief.http.total_timeout = std::chrono::milliseconds(500);
  struct Case {
    const char* name;
    LinuxUpdaterOptions options;
    std::string path;
    const char* message;
  };
  const Case cases[] = {
      {"a body announced over the cap", small, announced, "the server sent more than the limit of 64 KiB"},
      {"a body sent over the cap without a length", small, unannounced,
       "the server sent more than the limit of 64 KiB"},
      {"a body that keeps coming, too slowly to stall", brief, trickle,
       "Operation timed out: the transfer took longer than 500 ms"},
  };
  for (const auto& c : cases) {
    LinuxUpdaterService updater(c.options);
    auto downloaded = updater.download(AvailableUpdate{"2.0.0", server_->url(c.path), "s"});
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error().message(), c.message) << c.name;
    // The 64 KiB cap is below the 1 MiB limit for manifests, and the lower one applies.
    auto checked = updater.check(server_->url(c.path));
    ASSERT_FALSE(checked) << c.name << ": manifests are bounded the same way";
    EXPECT_EQ(checked.error().message(), c.message) << c.name;
  }
}

// A manifest is a few hundred bytes; a server that never stops sending one is cut off at 1 MiB, long
// before the archive's cap.
TEST_F(UpdaterService, CutsOffAManifestThatNeverEnds) {
  const auto endless = unique_path("latest.json");
  // The 64 KiB body alone would fit, as 1 MiB is 16 times as much; only a server that keeps on
  // sending passes the limit.
  server_->route(endless, 200, std::string(64 << 10, ' '), std::nullopt, "endless");
  auto checked = LinuxUpdaterService(options()).check(server_->url(endless));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "the server sent more than the limit of 1 MiB");

  const auto announced = unique_path("latest.json");
  // 1048577 bytes, one more than the limit.
  server_->route(announced, 200, std::string((1 << 20) + 1, ' '));
  checked = LinuxUpdaterService(options()).check(server_->url(announced));
  ASSERT_FALSE(checked);
  EXPECT_EQ(checked.error().message(), "the server sent more than the limit of 1 MiB");
}

TEST_F(UpdaterService, VerifiesWithTheConfiguredKeyAndExplainsAMissingOne) {
  const std::string archive = "archive";
  LinuxUpdaterService updater(options());
  EXPECT_TRUE(updater.verify(archive, key_->sign(archive)));
  auto no_key = options();
  // Without a key even a genuine signature is refused, with a message about the configuration
  // rather than the signature.
  no_key.public_key.clear();
  auto result = LinuxUpdaterService(no_key).verify(archive, key_->sign(archive));
  ASSERT_FALSE(result);
  EXPECT_THAT(result.error().message(), HasSubstr("no updater public key is configured"));
}

TEST_F(UpdaterService, RefusesToInstallWhenTheRunningProgramHasNoBundle) {
  // A developer's build tree has no bundle marker; a package's files belong to the package manager.
  const std::pair<std::optional<std::string>, const char*> cases[] = {
      {std::nullopt, "is not an updatable bundle"},
      {"deb", "was installed by the system's package manager (deb); update it with the package manager"},
  };
  for (const auto& [kind, message] : cases) {
    auto o = options();
    o.bundle.reset();
    o.target->kind = kind;
    // The archive is newer than the running 1.0.0, so the missing bundle is what causes the
    // refusal.
    auto installed = LinuxUpdaterService(o).install(make_bundle_archive("2.0.0"));
    ASSERT_FALSE(installed);
    EXPECT_THAT(installed.error().message(), HasSubstr(message));
  }
}

TEST_F(UpdaterService, GoesThroughTheConfiguredProxyUnlessTheHostIsExcluded) {
  TempDir proxy_root;
  LocalServer proxy("proxy", proxy_root.path());
  const auto path = unique_path("latest.json");
  server_->route(path, 204);
  // CONNECT names the server to reach, not the proxy, hence the HTTPS server's port.
  const auto connect = "127.0.0.1:" + std::to_string(server_->port());

  auto proxied = options();
  proxied.http.https_proxy = "http://127.0.0.1:" + std::to_string(proxy.port());
  auto result = LinuxUpdaterService(proxied).check(server_->url(path));
  ASSERT_TRUE(result) << result.error().message();
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(proxy.requests()[0])["connect"], connect);

  // The proxy stays configured; the count must remain 1 while the check still succeeds.
  proxied.http.no_proxy = "127.0.0.1";
  ASSERT_TRUE(LinuxUpdaterService(proxied).check(server_->url(path)));
  EXPECT_EQ(proxy.requests().size(), 1u) << "no_proxy bypasses the proxy";
}

// The desktop's proxy (GIO's resolver, what the web view follows) carries the update requests when
// no proxy variable is set; an explicit variable still wins.
TEST_F(UpdaterService, GoesThroughTheDesktopsProxyUnlessTheEnvironmentSaysOtherwise) {
  ASSERT_TRUE(desktop_settings_in_memory);
  TempDir proxy_root;
  LocalServer proxy("proxy", proxy_root.path());
  // g_settings_new ends the program when a schema is not installed, so this test needs the GNOME
  // proxy schemas on the machine.
  GSettings* settings = g_settings_new("org.gnome.system.proxy");
  GSettings* https = g_settings_new("org.gnome.system.proxy.https");
  g_settings_set_string(https, "host", "127.0.0.1");
  g_settings_set_int(https, "port", proxy.port());
  const char* no_exceptions[] = {nullptr};
  g_settings_set_strv(settings, "ignore-hosts", no_exceptions);  // the default spares the loopback address
  // Set last, once host and port are in place, since this switches the proxy on.
  g_settings_set_string(settings, "mode", "manual");
  // Lets pending change notifications run, so that the proxy resolver can take in the new settings
  // before the first request.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }

  const auto archive = make_bundle_archive("2.0.0");
  const auto archive_path = unique_path("release.tar.gz");
  server_->route(archive_path, 200, archive);
  const auto manifest_path = unique_path("latest.json");
  // The manifest gives url and signature at its top level, so check() hands download() everything
  // it needs.
  server_->route(manifest_path, 200,
                 R"({"version": "2.0.0", "url": ")" + server_->url(archive_path) + R"(", "signature": ")" +
                     key_->sign(archive) + "\"}");
  const auto connect = "127.0.0.1:" + std::to_string(server_->port());

  LinuxUpdaterService updater(options());
  auto offered = updater.check(server_->url(manifest_path));
  ASSERT_TRUE(offered) << offered.error().message();
  ASSERT_TRUE(offered->has_value());
  auto downloaded = updater.download(**offered);
  ASSERT_TRUE(downloaded) << downloaded.error().message();
  ASSERT_EQ(proxy.requests().size(), 2u) << "the manifest and the archive";
  for (const auto& request : proxy.requests()) EXPECT_EQ(nlohmann::json::parse(request)["connect"], connect);

  // The desktop's proxy is still on for both checks below; the count staying at 2 shows that
  // neither went through it.
  auto excluded = options();
  excluded.http.no_proxy = "127.0.0.1";
  ASSERT_TRUE(LinuxUpdaterService(excluded).check(server_->url(manifest_path)));
  auto elsewhere = options();
  TempDir other_root;
  LocalServer other("proxy", other_root.path());
  elsewhere.http.https_proxy = "http://127.0.0.1:" + std::to_string(other.port());
  ASSERT_TRUE(LinuxUpdaterService(elsewhere).check(server_->url(manifest_path)));
  EXPECT_EQ(proxy.requests().size(), 2u) << "no_proxy and https_proxy win over the desktop's settings";
  EXPECT_EQ(other.requests().size(), 1u);

  // The settings belong to the whole process; without the reset, later tests would be sent to a
  // proxy that has gone.
  g_settings_reset(settings, "mode");
  g_settings_reset(settings, "ignore-hosts");
  g_object_unref(https);
  g_object_unref(settings);
}

TEST(HttpOptions, ReadTrustAndProxySettingsFromTheEnvironment) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> env;
    HttpOptions expected;
  };
  // Starts from the defaults, so each row states only the fields it expects to change.
  const auto with = [](auto edit) {
    HttpOptions o;
    edit(o);
    return o;
  };
  // A scheme's own variable beats ALL_PROXY: in that row https falls back to it while http keeps
  // its own value. An empty lower-case variable does not hide the upper-case one.
  const Case cases[] = {
      {"nothing set", {}, HttpOptions{}},
      {"trust store files",
       {{"SSL_CERT_FILE", "/ca.pem"}, {"SSL_CERT_DIR", "/certs"}},
       with([](HttpOptions& o) { o.ca_file = "/ca.pem", o.ca_dir = "/certs"; })},
      {"lower case wins",
       {{"https_proxy", "http://lower:1"}, {"HTTPS_PROXY", "http://upper:1"}},
       with([](HttpOptions& o) { o.https_proxy = "http://lower:1"; })},
      {"upper case HTTP_PROXY counts", {{"HTTP_PROXY", "http://upper:2"}}, with([](HttpOptions& o) {
         o.http_proxy = "http://upper:2";
       })},
      {"all_proxy is the fallback",
       {{"ALL_PROXY", "socks5://all:3"}, {"http_proxy", "http://h:4"}},
       with([](HttpOptions& o) { o.https_proxy = "socks5://all:3", o.http_proxy = "http://h:4"; })},
      {"empty values are unset",
       {{"https_proxy", ""}, {"HTTPS_PROXY", "http://upper:5"}, {"SSL_CERT_FILE", ""}},
       with([](HttpOptions& o) { o.https_proxy = "http://upper:5"; })},
      {"no_proxy", {{"NO_PROXY", "localhost,.corp"}}, with([](HttpOptions& o) {
         o.no_proxy = "localhost,.corp";
       })},
  };
  for (const auto& c : cases) {
    // The lookup reads the row's map, so the real environment plays no part. It passes an empty
    // value on as it is; treating that as unset is left to from_environment().
    const auto o = HttpOptions::from_environment([&](const char* name) -> std::optional<std::string> {
      const auto it = c.env.find(name);
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    });
    // Compared field by field, so a failure names the setting; the limits and timeouts are not
    // checked here.
    EXPECT_EQ(o.ca_file, c.expected.ca_file) << c.name;
    EXPECT_EQ(o.ca_dir, c.expected.ca_dir) << c.name;
    EXPECT_EQ(o.https_proxy, c.expected.https_proxy) << c.name;
    EXPECT_EQ(o.http_proxy, c.expected.http_proxy) << c.name;
    EXPECT_EQ(o.no_proxy, c.expected.no_proxy) << c.name;
  }
}

}  // namespace
}  // namespace korvanta
