// What the updater tests share: a test certificate authority, the local update server, minisign keys and
// hand-made tar archives (and the temporary directories of temp_dir.hpp).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "temp_dir.hpp"

namespace korvanta::test_support {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path);
void write_file(const fs::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);
std::string unbase64(std::string_view text);
// Runs a program with its arguments (no shell); returns its exit status.
int run(const std::vector<std::string>& argv);

// A certificate authority and a server certificate for 127.0.0.1, made with openssl.
struct TestCa {
  explicit TestCa(const fs::path& dir);
  fs::path ca_file;
  fs::path cert_file;
  fs::path key_file;
};

// update_server.py in one of its modes, stopped by the destructor.
class LocalServer {
 public:
  // mode "https" serves routes with `ca`'s certificate; mode "proxy" tunnels CONNECT requests.
  LocalServer(const std::string& mode, const fs::path& root, const TestCa* ca = nullptr);
  ~LocalServer();
  LocalServer(const LocalServer&) = delete;
  LocalServer& operator=(const LocalServer&) = delete;

  int port() const { return port_; }
  std::string url(std::string_view path) const;
  // Serves `body` with `status` at `path` (a query in `path` makes the route match only that query).
  // `stall` and `delivery` are the server's misbehaviours (see update_server.py).
  void route(const std::string& path, int status, std::optional<std::string_view> body = std::nullopt,
             std::optional<std::string> stall = std::nullopt,
             std::optional<std::string> delivery = std::nullopt);
  // The request log, one JSON text per request.
  std::vector<std::string> requests() const;

 private:
  std::string mode_;
  fs::path root_;
  int pid_ = -1;
  int port_ = 0;
  int next_body_ = 0;
};

// A minisign key pair made with the minisign tool.
class MinisignKey {
 public:
  explicit MinisignKey(const fs::path& dir);
  // The Base64 of the .pub file, the form the configuration document carries.
  std::string public_key() const;
  // The Base64 of the .minisig file for `data`; prehashed ("ED") unless `legacy`.
  std::string sign(std::string_view data, bool legacy = false) const;

 private:
  fs::path dir_;
};

struct TarEntry {
  enum Type { File, Directory, Symlink, Hardlink, CharDevice, Fifo };
  std::string path;
  Type type = File;
  std::string content;  // file bytes, or the link target
  int mode = 0644;
};

// A gzip-compressed tar with exactly these entries, written with libarchive.
std::string make_tar_gz(const std::vector<TarEntry>& entries);

// A bundle archive as releases make it: korvanta/bin/korvanta-desktop saying "version <version>", and
// the bundle marker naming `marker_version` (default `version`), or no marker when it is empty.
std::string make_bundle_archive(const std::string& version,
                                std::optional<std::string> marker_version = std::nullopt,
                                std::vector<TarEntry> extra = {});

}  // namespace korvanta::test_support
