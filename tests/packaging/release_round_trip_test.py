#!/usr/bin/env python3
"""Releases made by scripts/release, checked as a user and the update server meet them.

A minisign key, a certificate authority and two local servers are made at test time: an HTTPS update
server (trusted through SSL_CERT_FILE) and a plain HTTP one standing in for the hosted application.
scripts/release builds bundle 0.1.0, whose document trusts that key and points at those servers, and
then 0.2.0 with the same key. The 0.1.0 shell runs from its unpacked bundle; its hosted page drives
desktop_check_for_updates and desktop_install_update through the bridge while the test changes what the
update server serves: three hostile releases, then the real one. The releases' apt repository, signed with
a throwaway GnuPG key, is served over plain HTTP on the loopback address to apt-get running on private
state, and the .deb is installed into a private dpkg root.

usage: release_round_trip_test.py --build-dir DIR [--artifacts DIR] [unittest arguments]"""

import argparse
import base64
import difflib
import gzip
import hashlib
import json
import os
import queue
import re
import shutil
import signal
import ssl
import subprocess
import sys
import tarfile
import tempfile
import threading
import time
import unittest
from http.server import BaseHTTPRequestHandler, SimpleHTTPRequestHandler, ThreadingHTTPServer
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "integration"))
from harness import Display  # noqa: E402

IDENTIFIER = "cloud.korvanta.desktop"
WAIT = 60  # seconds; generous, the machine is shared
ARGS = None

# The hosted page: asks the test for a step, runs it through the bridge, reports the answer; forever.
DRIVER_PAGE = """<!doctype html><html><head><meta charset="utf-8"><title>Round trip</title></head><body>
<script>
const post = (body) => fetch("/result", { method: "POST", body: JSON.stringify(body) });
const call = async (command, args) => {
  try { return { ok: await window.korvantaDesktop.invoke(command, args) }; }
  catch (error) { return { error: String(error) }; }
};
(async () => {
  if (!window.korvantaDesktop) return post({ id: "ready", result: { error: "no bridge" } });
  await post({ id: "ready", result: { ok: await window.korvantaDesktop.app.version() } });
  for (;;) {
    const next = await fetch("/next");
    if (next.status !== 200) continue;
    const step = await next.json();
    const result = step.command === "version"
      ? { ok: await window.korvantaDesktop.app.version() }
      : await call(step.command, step.args || {});
    await post({ id: step.id, result });
  }
})();
</script></body></html>"""


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        # A shell that is stopped drops the page's pending request; that is no failure of the test.
        if not isinstance(sys.exc_info()[1], ConnectionError):
            super().handle_error(request, client_address)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status: int, body: bytes = b"", content_type: str = "application/octet-stream"):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        self.wfile.write(body)


class UpdateServer(Server):
    """HTTPS; serves whatever `routes` maps a path (without query) to, and logs the requests."""

    def __init__(self, cert: Path, key: Path):
        super().__init__(("127.0.0.1", 0), UpdateHandler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        self.socket = context.wrap_socket(self.socket, server_side=True)
        self.routes: dict[str, bytes] = {}
        self.requests: list[str] = []
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self) -> str:
        return f"https://127.0.0.1:{self.server_address[1]}"


class UpdateHandler(Handler):
    def do_GET(self):
        self.server.requests.append(self.path)
        body = self.server.routes.get(self.path.split("?", 1)[0])
        self.answer(404) if body is None else self.answer(200, body)


class HostedServer(Server):
    """The hosted application: the driver page on every path, /next hands out steps, /result takes answers."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), HostedHandler)
        self.steps: queue.Queue = queue.Queue()
        self.results: queue.Queue = queue.Queue()
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}"

    def run(self, command: str, args: dict | None = None) -> dict:
        """Has the page run `command` and returns its {ok} or {error}."""
        step_id = f"{command}-{time.monotonic_ns()}"
        self.steps.put({"id": step_id, "command": command, "args": args or {}})
        return self.result(step_id)

    def result(self, step_id: str) -> dict:
        while True:
            report = self.results.get(timeout=WAIT * 2)
            if report["id"] == step_id:
                return report["result"]


class HostedHandler(Handler):
    def do_GET(self):
        if self.path == "/next":
            try:
                step = self.server.steps.get(timeout=20)
            except queue.Empty:
                return self.answer(204)
            return self.answer(200, json.dumps(step).encode(), "application/json")
        self.answer(200, DRIVER_PAGE.encode(), "text/html; charset=utf-8")

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        self.server.results.put(json.loads(body))
        self.answer(204)


class RepositoryServer(Server):
    """Plain HTTP: serves the files under `root`, which the test may point elsewhere."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), RepositoryHandler)
        self.root: Path | None = None
        threading.Thread(target=self.serve_forever, daemon=True).start()

    @property
    def origin(self) -> str:
        return f"http://127.0.0.1:{self.server_address[1]}"


class RepositoryHandler(SimpleHTTPRequestHandler):
    def __init__(self, request, client_address, server):
        super().__init__(request, client_address, server, directory=str(server.root))

    def log_message(self, *args):
        pass


def run(*argv, **kwargs) -> subprocess.CompletedProcess:
    return subprocess.run([str(a) for a in argv], check=True, capture_output=True, text=True, **kwargs)


def make_ca(directory: Path) -> tuple[Path, Path, Path]:
    ca, ca_key = directory / "ca.pem", directory / "ca.key"
    cert, key, csr = directory / "server.pem", directory / "server.key", directory / "server.csr"
    ext = directory / "server.ext"
    ext.write_text("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n")
    run("openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-days", "2",
        "-subj", "/CN=Korvanta Round Trip CA", "-keyout", ca_key, "-out", ca)
    run("openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-subj", "/CN=127.0.0.1",
        "-keyout", key, "-out", csr)
    run("openssl", "x509", "-req", "-in", csr, "-CA", ca, "-CAkey", ca_key, "-CAcreateserial", "-days", "2",
        "-extfile", ext, "-out", cert)
    return ca, cert, key


def make_key(directory: Path) -> Path:
    directory.mkdir(parents=True)
    run("minisign", "-G", "-W", "-p", directory / "key.pub", "-s", directory / "key.key")
    return directory / "key.key"


def make_gpg_key(home: Path, name: str) -> Path:
    """A GnuPG secret key file, made in the throwaway home `home` (which then holds its signing key)."""
    home.mkdir(mode=0o700, parents=True)
    run("gpg", "--homedir", home, "--batch", "--passphrase", "", "--quick-gen-key", f"{name} <apt@example.invalid>",
        "ed25519", "sign", "never")
    key = home.parent / f"{home.name}.asc"
    key.write_bytes(subprocess.run(["gpg", "--homedir", str(home), "--batch", "--armor", "--export-secret-keys"],
                                   check=True, capture_output=True).stdout)
    return key


def sign(key: Path, data: bytes, scratch: Path) -> str:
    """The Base64 of the minisign signature of `data`, as manifests carry it."""
    payload = scratch / f"payload-{time.monotonic_ns()}"
    payload.write_bytes(data)
    run("minisign", "-S", "-s", key, "-m", payload)
    return base64.b64encode(Path(str(payload) + ".minisig").read_bytes()).decode()


def tree_digest(root: Path) -> dict[str, str]:
    """Every file and link under `root` with its content's digest (or target) and mode."""
    out = {}
    for path in sorted(root.rglob("*")):
        rel = str(path.relative_to(root))
        if path.is_symlink():
            out[rel] = "-> " + os.readlink(path)
        elif path.is_file():
            out[rel] = hashlib.sha256(path.read_bytes()).hexdigest() + f" {path.stat().st_mode:o}"
    return out


def members(package: Path) -> list[str]:
    """The package's members with their mode, owner, size, time and digest, one a line."""
    if package.suffix == ".rpm":
        return run("rpm", "-qp", "--dump", package).stdout.splitlines() + run("rpm", "-qpi", package).stdout.splitlines()
    if package.suffix == ".deb":
        return run("dpkg-deb", "-c", package).stdout.splitlines() + run("dpkg-deb", "-I", package).stdout.splitlines()
    with tarfile.open(package) as archive:
        return [f"{m.name} {m.mode:o} {m.uid}:{m.gid} {m.mtime} "
                + (hashlib.sha256(archive.extractfile(m).read()).hexdigest() if m.isfile() else m.linkname)
                for m in archive.getmembers()]


def differences(a: Path, b: Path) -> str:
    """Which members of two builds of a package differ: diffoscope's report where it is installed."""
    if shutil.which("diffoscope"):
        return subprocess.run(["diffoscope", str(a), str(b)], capture_output=True, text=True).stdout[-20000:]
    lines = list(difflib.unified_diff(members(a), members(b), str(a), str(b), lineterm="", n=0))
    return "\n".join(lines) or "the same members; the archive's own headers differ"


def listing(root: Path) -> list[str]:
    return sorted(p.name for p in root.iterdir())


class ReleaseRoundTripTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = Path(tempfile.mkdtemp(prefix="korvanta-release-"))
        cls.ca, cert, server_key = make_ca(cls.tmp)
        cls.key = make_key(cls.tmp / "keys")
        cls.other_key = make_key(cls.tmp / "other-keys")
        cls.apt_key = make_gpg_key(cls.tmp / "gnupg", "Korvanta Test Archive")
        cls.update_server = UpdateServer(cert, server_key)
        cls.hosted = HostedServer()
        cls.repository = RepositoryServer()

        # The document both releases are built from: this test's servers, otherwise the shipped one.
        document = json.loads((ROOT / "config" / "korvanta.json").read_text())
        document["plugins"]["korvanta"]["remoteOrigin"] = cls.hosted.origin
        document["plugins"]["korvanta"]["updaterEndpoint"] = cls.update_server.origin + "/desktop/latest.json"
        cls.document = cls.tmp / "document.json"
        cls.document.write_text(json.dumps(document, indent=2))
        cls.base_url = cls.update_server.origin + "/desktop/download"
        cls.releases = {version: cls.release(version) for version in ("0.1.0", "0.2.0")}

    @classmethod
    def tearDownClass(cls):
        cls.update_server.shutdown()
        cls.hosted.shutdown()
        cls.repository.shutdown()
        for home in cls.tmp.glob("**/gnupg*"):
            if home.is_dir():
                subprocess.run(["gpgconf", "--homedir", str(home), "--kill", "all"], capture_output=True)
        shutil.rmtree(cls.tmp, ignore_errors=True)

    @classmethod
    def release(cls, version: str, build_dir: str | None = None, out: Path | None = None, **env) -> Path:
        out = out or cls.tmp / f"release-{version}"
        subprocess.run([sys.executable, str(ROOT / "scripts" / "release"), "--version", version, "--key", str(cls.key),
                        "--apt-key", str(cls.apt_key), "--apt-url", cls.repository.origin,
                        "--base-url", cls.base_url, "--notes", f"Release {version}", "--config", str(cls.document),
                        "--build-dir", build_dir or ARGS.build_dir, "--out", str(out)],
                       check=True, env={**os.environ, "JOBS": os.environ.get("JOBS", "2"), **env})
        return out

    def release_file(self, version: str, pattern: str) -> Path:
        found = list(self.releases[version].glob(pattern))
        self.assertEqual(len(found), 1, f"{pattern} in release {version}: {found}")
        return found[0]

    def unpack_bundle(self, version: str, into: Path) -> Path:
        into.mkdir(parents=True, exist_ok=True)
        with tarfile.open(self.release_file(version, "*.tar.gz")) as archive:
            archive.extractall(into)
        return into / f"korvanta-desktop-{version}-linux-{self.arch()}"

    def arch(self) -> str:
        return next(iter(json.loads((self.releases["0.2.0"] / "latest.json").read_text())["platforms"])).split("-", 1)[1]

    def test_the_release_files_have_the_shapes_their_readers_expect(self):
        manifest = json.loads((self.releases["0.2.0"] / "latest.json").read_text())
        tarball = self.release_file("0.2.0", "*.tar.gz")
        self.assertEqual(set(manifest), {"version", "notes", "pub_date", "platforms"})
        self.assertEqual(manifest["version"], "0.2.0")
        self.assertRegex(manifest["pub_date"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertEqual(list(manifest["platforms"]), [f"linux-{self.arch()}"])
        entry = manifest["platforms"][f"linux-{self.arch()}"]
        self.assertEqual(entry["url"], f"{self.base_url}/{tarball.name}")
        signature = self.tmp / "check.minisig"
        signature.write_bytes(base64.b64decode(entry["signature"]))
        run("minisign", "-V", "-p", self.tmp / "keys" / "key.pub", "-m", tarball, "-x", signature)

        # SHA256SUMS names every package with its digest, under the release key's signature.
        run("minisign", "-V", "-p", self.tmp / "keys" / "key.pub", "-m", self.releases["0.2.0"] / "SHA256SUMS")
        sums = run("sha256sum", "--check", "--strict", "SHA256SUMS", cwd=self.releases["0.2.0"]).stdout
        self.assertEqual(sorted(line.split(":")[0] for line in sums.splitlines()),
                         sorted(p.name for p in self.releases["0.2.0"].glob("korvanta-desktop*") if p.suffix != ".minisig"))

        # The tarball: one directory, the bundle, with the marker naming its version.
        with tarfile.open(tarball) as archive:
            names = archive.getnames()
            top = f"korvanta-desktop-0.2.0-linux-{self.arch()}"
            self.assertEqual({n.split("/", 1)[0] for n in names}, {top})
            marker = json.loads(archive.extractfile(f"{top}/.korvanta-bundle").read())
            self.assertEqual(marker, {"version": "0.2.0", "arch": self.arch()})
            for part in ("bin/korvanta-desktop", f"share/applications/{IDENTIFIER}.desktop",
                         f"share/metainfo/{IDENTIFIER}.metainfo.xml",
                         f"share/icons/hicolor/scalable/apps/{IDENTIFIER}.svg",
                         *(f"share/icons/hicolor/{s}x{s}/apps/{IDENTIFIER}.png" for s in (16, 24, 32, 48, 64, 128, 256, 512))):
                self.assertIn(f"{top}/{part}", names)

        # The .deb: the same files under /usr, no marker, dependencies computed from the binary.
        deb = self.release_file("0.2.0", "*.deb")
        contents = run("dpkg-deb", "-c", deb).stdout
        for path in ("./usr/bin/korvanta-desktop", f"./usr/share/applications/{IDENTIFIER}.desktop",
                     f"./usr/share/metainfo/{IDENTIFIER}.metainfo.xml",
                     f"./usr/share/icons/hicolor/48x48/apps/{IDENTIFIER}.png",
                     "./usr/share/doc/korvanta-desktop/copyright"):
            self.assertIn(path, contents)
        self.assertNotIn(".korvanta-bundle", contents)
        info = run("dpkg-deb", "-I", deb).stdout
        self.assertIn("Package: korvanta-desktop", info)
        self.assertIn("Version: 0.2.0", info)
        depends = next(line for line in info.splitlines() if line.strip().startswith("Depends:"))
        for library in ("libwebkit2gtk-4.1-0", "libgtk-3-0", "libcurl4", "libsodium23", "libarchive13", "libc6",
                        "bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(library, depends)

        # The files pass their validators; lintian finds no error.
        extracted = self.tmp / "deb-root"
        run("dpkg-deb", "-x", deb, extracted)
        entry_file = extracted / "usr" / "share" / "applications" / f"{IDENTIFIER}.desktop"
        self.assertEqual(run("desktop-file-validate", entry_file).stdout, "")
        run("appstreamcli", "validate", "--no-net", extracted / "usr" / "share" / "metainfo" / f"{IDENTIFIER}.metainfo.xml")
        lintian = subprocess.run(["lintian", "--tag-display-limit", "0", str(deb)], capture_output=True, text=True)
        self.assertNotRegex(lintian.stdout, r"(?m)^E: ", lintian.stdout)

        # The package's entry in a scratch data directory is the korvanta:// handler.
        data_home = self.tmp / "deb-data"
        (data_home / "applications").mkdir(parents=True)
        shutil.copy(entry_file, data_home / "applications")
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION")}
        env.update(XDG_DATA_HOME=str(data_home), XDG_DATA_DIRS=str(self.tmp / "none"),
                   XDG_CONFIG_HOME=str(self.tmp / "deb-config"))
        handler = run("xdg-mime", "query", "default", "x-scheme-handler/korvanta", env=env).stdout.strip()
        self.assertEqual(handler, f"{IDENTIFIER}.desktop")

    def apt(self, name: str, repository: Path, sources: str) -> tuple[dict, Path]:
        """apt-get's options for a private state, cache and source list that see only `sources`, served from
        `repository`; installed packages are read from the machine's dpkg status, never written."""
        state = self.tmp / "apt" / name
        for part in ("lists/partial", "cache/archives/partial", "sources", "trusted", "preferences", "log"):
            (state / part).mkdir(parents=True)
        (state / "sources" / "korvanta-desktop.sources").write_text(sources)
        options = {"Dir::State": state, "Dir::State::Lists": state / "lists", "Dir::State::status": "/var/lib/dpkg/status",
                   "Dir::Cache": state / "cache", "Dir::Cache::archives": state / "cache" / "archives",
                   "Dir::Etc::sourcelist": "/dev/null", "Dir::Etc::sourceparts": state / "sources",
                   "Dir::Etc::trusted": state / "trusted.gpg", "Dir::Etc::trustedparts": state / "trusted",
                   "Dir::Etc::preferencesparts": state / "preferences", "Dir::Log": state / "log",
                   "APT::Sandbox::User": "root", "Acquire::Languages": "none", "Acquire::Retries": "0",
                   "Acquire::http::Proxy::127.0.0.1": "DIRECT"}
        self.repository.root = repository
        return [a for key, value in options.items() for a in ("-o", f"{key}={value}")], state

    def test_the_apt_repository_offers_the_new_release_and_apt_refuses_forged_ones(self):
        repository = self.releases["0.2.0"]
        for suite in ("stable", "beta"):
            for name in ("Release", "InRelease", "Release.gpg"):
                self.assertTrue((repository / "dists" / suite / name).is_file(), f"{suite}/{name}")
        deb = self.release_file("0.2.0", "*.deb")
        self.assertEqual(list((repository / "pool").rglob("*.deb"))[0].read_bytes(), deb.read_bytes())

        # The package's own apt source, with its key where the package puts it.
        extracted = self.tmp / "apt-deb"
        run("dpkg-deb", "-x", deb, extracted)
        keyring_path = "/usr/share/keyrings/korvanta-desktop-archive-keyring.gpg"
        source = (extracted / "etc/apt/sources.list.d/korvanta-desktop.sources").read_text()
        self.assertEqual(source, f"Types: deb\nURIs: {self.repository.origin}/\nSuites: stable\nComponents: main\n"
                                 f"Signed-By: {keyring_path}\n")
        self.assertIn("/etc/apt/sources.list.d/korvanta-desktop.sources",
                      run("dpkg-deb", "-f", deb, "Conffiles").stdout + run("dpkg-deb", "-I", deb, "conffiles").stdout)
        local_source = source.replace(keyring_path, str(extracted / keyring_path.lstrip("/")))

        options, _ = self.apt("genuine", repository, local_source)
        update = subprocess.run(["apt-get", *options, "update"], capture_output=True, text=True)
        self.assertEqual(update.returncode, 0, update.stdout + update.stderr)
        self.assertNotRegex(update.stdout + update.stderr, r"(?m)^(W|E):", update.stdout + update.stderr)
        policy = run("apt-cache", *options, "policy", "korvanta-desktop").stdout
        self.assertRegex(policy, r"Candidate: 0\.2\.0\n", policy)
        self.assertIn(f"{self.repository.origin} stable/main", policy)
        run("apt-get", *options, "install", "--download-only", "-y", "korvanta-desktop")
        fetched = list((self.tmp / "apt" / "genuine" / "cache" / "archives").glob("korvanta-desktop_0.2.0_*.deb"))
        self.assertEqual([p.read_bytes() for p in fetched], [deb.read_bytes()])

        # Forged repositories: the same files signed by another key, and a Packages file changed after signing.
        forged = {}
        other_key = self.tmp / "apt-other"
        shutil.copytree(repository, other_key, ignore=shutil.ignore_patterns("*.tar.gz", "*.minisig", "latest.json"))
        other_home = self.tmp / "gnupg-other"
        make_gpg_key(other_home, "Someone Else")
        for dist in (other_key / "dists").iterdir():
            for name, how in (("InRelease", "--clearsign"), ("Release.gpg", "--detach-sign")):
                run("gpg", "--homedir", other_home, "--batch", "--yes", "--armor", how, "-o", dist / name, dist / "Release")
        forged["signed by another key"] = (other_key, "NO_PUBKEY")
        tampered = self.tmp / "apt-tampered"
        shutil.copytree(repository, tampered, ignore=shutil.ignore_patterns("*.tar.gz", "*.minisig", "latest.json"))
        for packages in tampered.glob("dists/stable/main/binary-*/Packages"):
            text = packages.read_text().replace("Version: 0.2.0", "Version: 0.2.1")
            packages.write_text(text)
            Path(str(packages) + ".gz").write_bytes(gzip.compress(text.encode()))
        forged["with a tampered Packages"] = (tampered, "Hash Sum mismatch|unexpected size")
        for name, (root, message) in forged.items():
            with self.subTest(name):
                options, _ = self.apt(name.replace(" ", "-"), root, local_source)
                update = subprocess.run(["apt-get", *options, "update"], capture_output=True, text=True)
                self.assertNotEqual(update.returncode, 0, update.stdout + update.stderr)
                self.assertRegex(update.stdout + update.stderr, message)
                policy = run("apt-cache", *options, "policy", "korvanta-desktop").stdout
                self.assertNotIn("0.2", policy, policy)

    def test_the_deb_keeps_its_apt_source_until_purged(self):
        deb = self.release_file("0.2.0", "*.deb")
        root = self.tmp / "dpkg-root"
        for part in ("info", "updates"):
            (root / "var/lib/dpkg" / part).mkdir(parents=True)
        (root / "var/lib/dpkg/status").touch()
        dpkg = ["dpkg", f"--root={root}", "--force-depends", "--force-script-chrootless"]
        source = root / "etc/apt/sources.list.d/korvanta-desktop.sources"
        keyring = root / "usr/share/keyrings/korvanta-desktop-archive-keyring.gpg"
        run(*dpkg, "--install", deb)
        self.assertTrue(source.is_file() and keyring.is_file())
        # Listed by dpkg, the installation is the package manager's to update.
        owner = run(ARGS.owner_probe, "/usr/bin/korvanta-desktop", root / "var/lib/dpkg/info", self.tmp / "no-rpmdb").stdout
        self.assertEqual(owner, "kind: deb\nupdate: the application at /usr was installed by the system's package "
                                "manager (deb); update it with the package manager\n")
        run(*dpkg, "--remove", "korvanta-desktop")
        self.assertTrue(source.is_file(), "removing keeps the source, a conffile")
        self.assertFalse(keyring.exists())
        run(*dpkg, "--purge", "korvanta-desktop")
        self.assertFalse(source.exists(), "purging removes it")

    def test_the_rpm_carries_the_debs_files_and_is_left_to_the_package_manager(self):
        package = self.release_file("0.2.0", "*.rpm")
        info = run("rpm", "-qpi", package).stdout
        for field in ("Name        : korvanta-desktop", "Version     : 0.2.0", "URL         : https://korvanta.cloud",
                      "Packager    : Korvanta Desktop <desktop@korvanta.cloud>",
                      "Korvanta Desktop shows the Korvanta web application in a window of\nits own"):
            self.assertIn(field, info)
        files = set(run("rpm", "-qpl", package).stdout.split())
        deb_files = {line.split()[-1].lstrip(".") for line in run("dpkg-deb", "-c", self.release_file("0.2.0", "*.deb"))
                     .stdout.splitlines() if not line.startswith("d")}
        apt_source = {"/etc/apt/sources.list.d/korvanta-desktop.sources",
                      "/usr/share/keyrings/korvanta-desktop-archive-keyring.gpg",
                      "/usr/share/lintian/overrides/korvanta-desktop"}
        self.assertEqual(deb_files - files, apt_source, "the same files, less the apt source")
        self.assertEqual({f for f in files - deb_files if not f.startswith("/usr/lib/.build-id")},
                         {"/usr/share/doc/korvanta-desktop"}, "besides, only its own directory and build-id links")
        self.assertNotIn("/usr/share/icons/hicolor", files, "the system's directories are not the package's")
        requires = run("rpm", "-qpR", package).stdout
        for library in ("libwebkit2gtk-4.1.so.0", "libgtk-3.so.0", "libcurl.so.4", "libsodium.so.23",
                        "libarchive.so.13", "libc.so.6", "bubblewrap", "xdg-dbus-proxy"):
            self.assertIn(library, requires)
        # rpmlint finds no error but the missing GPG signature of the package itself (apt's repository and the
        # bundle are signed; an rpm repository is not part of a release).
        lint = subprocess.run(["rpmlint", str(package)], capture_output=True, text=True).stdout
        errors = [line for line in lint.splitlines() if ": E: " in line and ": E: no-signature" not in line]
        self.assertEqual(errors, [], lint)

        # Registered in an rpm database, the installation is the package manager's to update.
        database = self.tmp / "rpmdb"
        run("rpm", "--dbpath", database, "--initdb")
        run("rpm", "--dbpath", database, "--install", "--justdb", "--nodeps", "--noscripts", package)
        no_dpkg = self.tmp / "no-dpkg"
        no_dpkg.mkdir(exist_ok=True)
        owner = run(ARGS.owner_probe, "/usr/bin/korvanta-desktop", no_dpkg, database).stdout
        self.assertEqual(owner, "kind: rpm\nupdate: the application at /usr was installed by the system's package "
                                "manager (rpm); update it with the package manager\n")
        self.assertEqual(run(ARGS.owner_probe, "/opt/korvanta/bin/korvanta-desktop", no_dpkg, database).stdout.split("\n")[0],
                         "kind: none")

    def assert_same_packages(self, other: Path) -> dict[str, str]:
        """Checks that `other` holds the release 0.2.0's three packages byte for byte, showing which members
        differ where one does not; returns each package's SHA-256."""
        digests = {}
        for pattern in ("*.tar.gz", "*.deb", "*.rpm"):
            with self.subTest(pattern):
                released = self.release_file("0.2.0", pattern)
                again = other / released.name
                if released.read_bytes() != again.read_bytes():
                    self.fail(f"{released.name} differs:\n" + differences(released, again))
                digests[released.name] = hashlib.sha256(again.read_bytes()).hexdigest()
        return digests

    def test_building_the_release_again_elsewhere_later_gives_the_same_packages(self):
        # Another build directory, a later time, and no compiler cache that could hand back the first
        # build's objects.
        again = self.release("0.2.0", str(self.tmp / "elsewhere" / "build"), self.tmp / "elsewhere" / "release-0.2.0",
                             CCACHE_DISABLE="1")
        digests = self.assert_same_packages(again)
        print("\n[figure] two builds, same bytes: " + ", ".join(f"{name} {digest[:16]}…"
                                                              for name, digest in digests.items()), file=sys.stderr)

    def test_packaging_the_same_build_again_later_gives_the_same_bytes(self):
        # The release build directory still holds 0.2.0; cpack it again elsewhere, a little later.
        again = self.tmp / "packaged-again"
        epoch = run("git", "-C", ROOT, "log", "-1", "--format=%ct").stdout.strip()
        time.sleep(1.1)
        run("cpack", "--config", Path(ARGS.build_dir) / "CPackConfig.cmake", "-B", again,
            env={**os.environ, "SOURCE_DATE_EPOCH": epoch})
        self.assert_same_packages(again)

    def test_the_bundle_runs_where_it_is_unpacked_and_integrates_with_the_desktop(self):
        bundle = self.unpack_bundle("0.2.0", self.tmp / "flags")
        program = bundle / "bin" / "korvanta-desktop"
        self.assertEqual(run(program, "--version").stdout, "korvanta-desktop 0.2.0\n")
        self.assertIn("--minimized", run(program, "--help").stdout)

        home = self.tmp / "flags-home"
        env = {k: v for k, v in os.environ.items() if k not in ("XDG_CURRENT_DESKTOP", "DESKTOP_SESSION")}
        env.update(HOME=str(home), XDG_DATA_HOME=str(home / "data"), XDG_DATA_DIRS=str(self.tmp / "none"),
                   XDG_CONFIG_HOME=str(home / "config"))
        for _ in range(2):  # again is fine
            run(program, "--integrate", env=env)
        entry = (home / "data" / "applications" / f"{IDENTIFIER}.desktop").read_text()
        self.assertIn(f"Exec={program} %u\n", entry)
        self.assertTrue((home / "data" / "icons" / "hicolor" / "256x256" / "apps" / f"{IDENTIFIER}.png").is_file())
        query = ["xdg-mime", "query", "default", "x-scheme-handler/korvanta"]
        self.assertEqual(run(*query, env=env).stdout.strip(), f"{IDENTIFIER}.desktop")
        run(program, "--remove-integration", env=env)
        self.assertEqual(run(*query, env=env).stdout.strip(), "")
        self.assertEqual(list((home / "data" / "icons").rglob(f"{IDENTIFIER}.*")), [])

    def test_the_running_shell_refuses_hostile_releases_and_installs_the_real_one(self):
        apps = self.tmp / "apps"
        bundle = self.unpack_bundle("0.1.0", apps)
        (apps / "neighbour.txt").write_text("not part of the bundle")
        before_tree, before_listing = tree_digest(bundle), listing(apps)
        old_tarball = self.release_file("0.1.0", "*.tar.gz")
        old_signature = base64.b64encode(self.release_file("0.1.0", "*.tar.gz.minisig").read_bytes()).decode()
        new_tarball = self.release_file("0.2.0", "*.tar.gz")
        new_bytes = new_tarball.read_bytes()
        manifest = json.loads((self.releases["0.2.0"] / "latest.json").read_text())
        platform = f"linux-{self.arch()}"
        download = f"/desktop/download/{new_tarball.name}"

        def serve(archive: bytes, signature: str | None = None, version: str = "0.2.0"):
            served = json.loads(json.dumps(manifest))
            served["version"] = version
            if signature is not None:
                served["platforms"][platform]["signature"] = signature
            self.update_server.routes["/desktop/latest.json"] = json.dumps(served).encode()
            self.update_server.routes[download] = archive

        serve(new_bytes)
        shell = ShellRun(bundle / "bin" / "korvanta-desktop", self.tmp / "shell-home", self.ca)
        try:
            ready = self.hosted.result("ready")
            self.assertEqual(ready, {"ok": "0.1.0"}, shell.output())

            # Our windows carry the class the desktop entry names.
            entry = (bundle / "share" / "applications" / f"{IDENTIFIER}.desktop").read_text()
            startup_class = next(line.split("=", 1)[1] for line in entry.splitlines()
                                 if line.startswith("StartupWMClass="))
            classes = shell.window_classes()
            self.assertEqual(classes.get("Korvanta", ("",))[0], startup_class, classes)

            checked = self.hosted.run("desktop_check_for_updates")
            self.assertIn("ok", checked, checked)
            self.assertEqual((checked["ok"]["updateAvailable"], checked["ok"]["updateVersion"]), (True, "0.2.0"))

            tampered = bytearray(new_bytes)
            tampered[len(tampered) // 2] ^= 0x01
            hostile = [
                ("an archive signed by another key",
                 lambda: serve(new_bytes, sign(self.other_key, new_bytes, self.tmp)),
                 "The signature was created with a different key than the one provided"),
                ("a tampered archive", lambda: serve(bytes(tampered)), "The signature verification failed"),
                ("the signed 0.1.0 archive announced as 0.2.0",
                 lambda: serve(old_tarball.read_bytes(), old_signature),
                 "the update archive holds version 0.1.0, but the release manifest names 0.2.0"),
            ]
            for name, arrange, message in hostile:
                with self.subTest(name):
                    arrange()
                    answer = self.hosted.run("desktop_install_update")
                    self.assertEqual(answer, {"error": message})
                    self.assertEqual(tree_digest(bundle), before_tree, "the 0.1.0 bundle is untouched")
                    self.assertEqual(listing(apps), before_listing, "nothing appeared beside it")

            serve(new_bytes)
            installed = self.hosted.run("desktop_install_update")
            self.assertIn("ok", installed, installed)
            self.assertEqual((installed["ok"]["updateAvailable"], installed["ok"]["currentVersion"]), (False, "0.1.0"))
            # The old process runs on, answering calls, until it exits.
            self.assertEqual(self.hosted.run("version"), {"ok": "0.1.0"})
            self.assertIn("ok", self.hosted.run("desktop_get_state"))
            self.assertTrue(shell.running())
        except BaseException:
            shell.screenshot(Path(ARGS.artifacts or self.tmp) / "round-trip.png")
            print(shell.output(), file=sys.stderr)
            raise
        finally:
            shell.stop()

        self.assertEqual(run(bundle / "bin" / "korvanta-desktop", "--version").stdout, "korvanta-desktop 0.2.0\n")
        self.assertEqual(json.loads((bundle / ".korvanta-bundle").read_text()),
                         {"version": "0.2.0", "arch": self.arch()})
        self.assertEqual(listing(apps), before_listing, "nothing beside the bundle changed")
        self.assertEqual((apps / "neighbour.txt").read_text(), "not part of the bundle")


class ShellRun:
    """The bundle's shell on a display and session bus of its own, trusting the test CA for updates."""

    def __init__(self, program: Path, home: Path, ca: Path):
        self.display = Display()
        self.home = home
        home.mkdir(parents=True)
        runtime = home / "run"
        runtime.mkdir(mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY") and not k.lower().endswith("_proxy")}
        env.update(DISPLAY=self.display.name, GDK_BACKEND="x11", NO_AT_BRIDGE="1", HOME=str(home),
                   XDG_DATA_HOME=str(home / "data"), XDG_CONFIG_HOME=str(home / "config"),
                   XDG_CACHE_HOME=str(home / "cache"), XDG_RUNTIME_DIR=str(runtime), SSL_CERT_FILE=str(ca))
        self.log = open(home / "shell.log", "wb")
        self.process = subprocess.Popen(["dbus-run-session", "--", str(program)], env=env, stdout=self.log,
                                        stderr=subprocess.STDOUT, start_new_session=True)

    def running(self) -> bool:
        return self.process.poll() is None

    def window_classes(self) -> dict[str, tuple[str, str]]:
        """Title → (instance, class) of WM_CLASS, for every named top-level window."""
        tree = run("xwininfo", "-display", self.display.name, "-root", "-children").stdout
        return {title: (instance, klass) for title, instance, klass in
                re.findall(r'^\s+0x[0-9a-f]+ "([^"]*)": \("([^"]*)" "([^"]*)"\)', tree, re.MULTILINE)}

    def screenshot(self, path: Path):
        path.parent.mkdir(parents=True, exist_ok=True)
        subprocess.run(["import", "-display", self.display.name, "-window", "root", str(path)], capture_output=True)

    def output(self) -> str:
        self.log.flush()
        return (self.home / "shell.log").read_text(errors="replace")

    def stop(self):
        if self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGTERM)
            try:
                self.process.wait(15)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait(15)
        self.log.close()
        self.display.close()


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True, help="the release build directory, kept between runs")
    parser.add_argument("--owner-probe", required=True, help="the package_owner_probe program")
    parser.add_argument("--artifacts")
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
