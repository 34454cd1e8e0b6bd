/*
 * Builds the surroundings of the updater tests with real programs and libraries: openssl for
 * certificates, a Python script as update server, minisign for keys and signatures, libarchive for
 * tar files. Certificates, keys and server state live as files in a directory the caller gives,
 * which must outlive the objects that use it. A server runs from its constructor to its
 * destructor, and route() and requests() deal with it through its routes and log files alone. A
 * program that fails becomes a std::runtime_error.
 */
#include "support.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <signal.h>
#include <sodium.h>
#include <spawn.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace korvanta::test_support {

std::string read_file(const fs::path& path) {
  // A file that cannot be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
  // The macro's length counts a terminating NUL: 3 bytes need 4 characters plus 1, so 5 is cut
  // back to 4 below.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

std::string unbase64(std::string_view text) {
  std::string out(text.size(), '\0');
  size_t length = 0;
  // Line breaks inside the text are skipped. With no end pointer given, libsodium fails on text it
  // cannot read to the end instead of decoding a part of it.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        "\r\n", &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    throw std::runtime_error("not Base64");
  }
  out.resize(length);
  return out;
}

namespace {

pid_t spawn(const std::vector<std::string>& argv, const fs::path& output) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Actions run in the order they were added, so 1 is already the file when 2 is made a copy of
  // it.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A program killed by a signal gives -1, so callers that test for 0 see it as a failure.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int run(const std::vector<std::string>& argv) { return wait_for(spawn(argv, "/dev/null")); }

TestCa::TestCa(const fs::path& dir)
    : ca_file(dir / "ca.pem"), cert_file(dir / "server.pem"), key_file(dir / "server.key") {
  const auto ca_key = (dir / "ca.key").string();
  const auto csr = (dir / "server.csr").string();
  const auto ext = dir / "server.ext";
  // Clients match an address against subjectAltName, and url() uses 127.0.0.1.
  write_file(ext, "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n");
  // The order matters: the authority's key and certificate come first, then the server's key and
  // request, then the authority signs that request. -nodes leaves the keys without a passphrase,
  // so nothing asks for one.
  const std::vector<std::vector<std::string>> steps = {
      {"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days",
       "2", "-subj", "/CN=Korvanta Test CA", "-keyout", ca_key, "-out", ca_file.string()},
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj",
       "/CN=127.0.0.1", "-keyout", key_file.string(), "-out", csr},
      {"openssl", "x509", "-req", "-in", csr, "-CA", ca_file.string(), "-CAkey", ca_key, "-CAcreateserial",
       "-days", "2", "-extfile", ext.string(), "-out", cert_file.string()},
  };
  for (const auto& step : steps) {
    if (run(step) != 0) throw std::runtime_error("openssl failed: " + step[1]);
  }
}

LocalServer::LocalServer(const std::string& mode, const fs::path& root, const TestCa* ca)
    : mode_(mode), root_(root) {
  // Must exist before the first route(), which parses it and adds to it.
  write_file(root_ / "routes.json", "{}");
  std::vector<std::string> argv = {"python3", KORVANTA_UPDATE_SERVER, mode, root.string()};
  if (ca != nullptr) {
    argv.push_back(ca->cert_file.string());
    argv.push_back(ca->key_file.string());
  }
  pid_ = spawn(argv, root_ / (mode + ".err"));
  const auto port_file = root_ / (mode + ".port");
  // The server reports its port in a file. At most 1000 waits of 20 ms, about 20 s, are spent on
  // it, and a server that exits early ends the wait with what it printed.
  for (int i = 0; i < 1000 && !fs::exists(port_file); ++i) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      throw std::runtime_error("the update server stopped: " + read_file(root_ / (mode + ".err")));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = std::stoi(read_file(port_file));
}

LocalServer::~LocalServer() {
  // The pid must be a real one: kill() with -1 would signal every process the user may signal.
  // Waiting afterwards reaps the child, so its directory can be deleted once the destructor
  // returns.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    wait_for(pid_);
  }
}

std::string LocalServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void LocalServer::route(const std::string& path, int status, std::optional<std::string_view> body,
                        std::optional<std::string> stall, std::optional<std::string> delivery) {
  auto routes = nlohmann::json::parse(read_file(root_ / "routes.json"));
  nlohmann::json entry = {{"status", status}, {"body", nullptr}, {"stall", nullptr}, {"delivery", nullptr}};
  if (delivery) entry["delivery"] = *delivery;
  if (body) {
    // Each body gets a new file, body-0, body-1 and so on, written before the route names it, so
    // the server never finds a route without its body.
    const std::string name = "body-" + std::to_string(next_body_++);
    write_file(root_ / name, *body);
    entry["body"] = name;
  }
  if (stall) entry["stall"] = *stall;
  routes[path] = entry;
  // Replaced whole, so the server never reads half a file.
  write_file(root_ / "routes.json.tmp", routes.dump());
  fs::rename(root_ / "routes.json.tmp", root_ / "routes.json");
}

std::vector<std::string> LocalServer::requests() const {
  std::vector<std::string> lines;
  std::ifstream in(root_ / (mode_ + ".log"));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

MinisignKey::MinisignKey(const fs::path& dir) : dir_(dir) {
  fs::create_directories(dir_);
  // -W makes a key without a password, so that sign() needs no answer.
  if (run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.key").string()}) !=
      0) {
    throw std::runtime_error("minisign -G failed");
  }
}

std::string MinisignKey::public_key() const { return base64(read_file(dir_ / "key.pub")); }

std::string MinisignKey::sign(std::string_view data, bool legacy) const {
  const auto file = dir_ / "payload";
  write_file(file, data);
  std::vector<std::string> argv = {"minisign", "-S", "-s", (dir_ / "key.key").string(), "-m", file.string()};
  if (legacy) argv.push_back("-l");
  // Each call reuses the same file names; a signature left from the last call must not pass for
  // the new one.
  fs::remove(dir_ / "payload.minisig");
  if (run(argv) != 0) throw std::runtime_error("minisign -S failed");
  return base64(read_file(dir_ / "payload.minisig"));
}

std::string make_tar_gz(const std::vector<TarEntry>& entries) {
  std::size_t capacity = 64 * 1024;
  // A tar entry takes a 512-byte header and content padded to a multiple of 512, so 1024 beyond
  // the content covers both: 100 bytes take 512 + 512.
  for (const auto& e : entries) capacity += e.content.size() + 1024;
  std::string out(capacity, '\0');
  size_t used = 0;
  archive* a = archive_write_new();
  archive_write_set_format_pax_restricted(a);
  archive_write_add_filter_gzip(a);
  // ok keeps the first failure: later steps are skipped, so the error text below still belongs to
  // it.
  bool ok = archive_write_open_memory(a, out.data(), out.size(), &used) == ARCHIVE_OK;
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.path.c_str());
    archive_entry_set_perm(entry, static_cast<mode_t>(e.mode));
    switch (e.type) {
      case TarEntry::File:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_size(entry, static_cast<la_int64_t>(e.content.size()));
        break;
      case TarEntry::Directory:
        archive_entry_set_filetype(entry, AE_IFDIR);
        break;
      case TarEntry::Symlink:
        archive_entry_set_filetype(entry, AE_IFLNK);
        archive_entry_set_symlink(entry, e.content.c_str());
        break;
      case TarEntry::Hardlink:
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_hardlink(entry, e.content.c_str());
        break;
      case TarEntry::CharDevice:
        archive_entry_set_filetype(entry, AE_IFCHR);
        archive_entry_set_rdev(entry, makedev(1, 3));
        break;
      case TarEntry::Fifo:
        archive_entry_set_filetype(entry, AE_IFIFO);
        break;
    }
    ok = ok && archive_write_header(a, entry) == ARCHIVE_OK;
    // For links, content is the target and is already in the header.
    if (ok && e.type == TarEntry::File && !e.content.empty()) {
      ok = archive_write_data(a, e.content.data(), e.content.size()) ==
           static_cast<la_ssize_t>(e.content.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the gzip stream, so used is final only after this.
  ok = ok && archive_write_close(a) == ARCHIVE_OK;
  // The text belongs to the archive and has to be copied before the free.
  const std::string error = ok ? "" : archive_error_string(a);
  archive_write_free(a);
  if (!ok) throw std::runtime_error("libarchive: " + error);
  out.resize(used);
  return out;
}

std::string make_bundle_archive(const std::string& version, std::optional<std::string> marker_version,
                                std::vector<TarEntry> extra) {
  std::vector<TarEntry> entries = {
      {"korvanta/bin/korvanta-desktop", TarEntry::File, "version " + version, 0755}};
  // Unset means `version`, empty means no marker: ("2.0.0", "two") gives a program saying "version
  // 2.0.0" beside a marker naming "two".
  const std::string marked = marker_version.value_or(version);
  if (!marked.empty()) {
    entries.push_back({"korvanta/.korvanta-bundle", TarEntry::File, R"({"version": ")" + marked + "\"}\n"});
  }
  for (auto& entry : extra) entries.push_back(std::move(entry));
  return make_tar_gz(entries);
}

}  // namespace korvanta::test_support
