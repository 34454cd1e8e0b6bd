#!/usr/bin/env python3
"""One table of every benchmark figure beside its baseline from the same run, the ratio and the goal.

Reads what scripts/run-benchmarks collected in RESULTS (desktop.json from desktop_bench, apply.json and
url.json from the Google Benchmark programs), measures the sizes (the Control Center's JavaScript gzipped,
the bundle and the .deb when a package build exists), and writes the table as Markdown (bench.md) and as
JSON (bench.json) into RESULTS, printing the Markdown.

usage: report.py RESULTS [--packages DIR] [--machine FILE]"""

import argparse
import gzip
import json
import platform
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def load(path: Path):
    return json.loads(path.read_text()) if path.exists() else None


def row(figure, value, baseline, baseline_is, unit, goal=None, met=None, ratio=None):
    if ratio is None and value is not None and baseline:
        ratio = value / baseline
    return {"figure": figure, "value": value, "baseline": baseline, "baseline_is": baseline_is, "unit": unit,
            "ratio": ratio, "goal": goal, "met": met}


def desktop_rows(d: dict) -> list[dict]:
    rows = []
    if "startup_ms" in d:
        rows += round_rows(d)
    if stall := d.get("main_loop_stall_ms"):
        rows.append(row(f"main-loop stall p99 during {stall['calls']} desktop_sync_remote_state calls",
                        stall["flood"]["p99"], stall["idle"]["p99"], "same probe idle", "ms", "p99 ≤ 4 ms",
                        stall["flood"]["p99"] <= 4))
        rows.append(row("main-loop stall, worst", stall["flood"]["max"], stall["idle"]["max"], "same probe idle",
                        "ms"))
    if idle := d.get("idle"):
        seconds = round(idle["shell"]["seconds"])
        rows.append(row(f"wake-ups of the shell's process over {seconds} s, hidden in the tray, idle page",
                        idle["shell"]["wakeups_per_s"], idle["bare"]["wakeups_per_s"], "bare window idle", "/s",
                        "< 1 /s", idle["shell"]["wakeups_per_s"] < 1))
        rows.append(row("CPU of the shell's process, same span", idle["shell"]["cpu_percent"],
                        idle["bare"]["cpu_percent"], "bare window idle", "%"))
    return rows


def round_rows(d: dict) -> list[dict]:
    rows = []
    start, pss = d["startup_ms"], d["pss_mib"]
    # The shell as shipped runs its pages in WebKit's sandbox: measured against a bare window that does too,
    # then both without it, and the sandbox's own cost in the shell.
    sandboxed = "bare_sandboxed" in start
    bare = "bare_sandboxed" if sandboxed else "bare"
    bare_is = "bare window, sandboxed" if sandboxed else "bare window"
    ratio = start["shell"] / start[bare]
    rows.append(row("exec → hosted page's first successful call", start["shell"], start[bare], bare_is,
                    "ms", "≤ 1.05 × bare", ratio <= 1.05))
    ratio = pss["shell"] / pss[bare]
    rows.append(row("tree PSS after a Normal start", pss["shell"], pss[bare], bare_is, "MiB",
                    "≤ 1.10 × bare", ratio <= 1.10))
    if "shell_unsandboxed" in start:
        for what, figures, unit in (("exec → first call", start, "ms"), ("tree PSS, Normal start", pss, "MiB")):
            rows.append(row(f"without the sandbox: {what}", figures["shell_unsandboxed"], figures["bare"],
                            "bare window", unit))
            rows.append(row(f"the sandbox's cost: {what}", figures["shell"], figures["shell_unsandboxed"],
                            "the shell without it", unit))
    ratio = d["minimized_pss_mib"] / pss["bare"]
    rows.append(row(f"tree PSS after a Minimized start ({d['minimized_web_processes']} web processes)",
                    d["minimized_pss_mib"], pss["bare"], "bare window", "MiB", "≤ 0.30 × bare", ratio <= 0.30))
    if "chromium" in start:
        rows.append(row("Chromium --app for reference: exec → first script", start["chromium"], start["bare"],
                        "bare window", "ms"))
        rows.append(row("Chromium --app for reference: tree PSS", pss["chromium"], pss["bare"], "bare window",
                        "MiB"))
    if show := d.get("control_center_first_show_ms"):
        rows.append(row("Control Center first show: tray click → first paint", show["median"],
                        d.get("bare_shown_to_paint_ms"), "bare window: shown → first paint", "ms", "< 400 ms",
                        show["median"] < 400))
    trip = d["round_trip_ms"]
    for p in ("p50", "p99"):
        rows.append(row(f"desktop_get_state round trip {p} (batches of 20)", trip["shell"][p], trip["bare"][p],
                        "bare echo", "ms"))
    return rows


def apply_rows(a: dict) -> list[dict]:
    bench = next(b for b in a["benchmarks"] if b["name"].startswith("BM_ApplyBesideBareWrite"))
    return [row("one apply (save included)", bench["apply_us"], bench["bare_us"], "write-fsync-rename", "µs")]


def url_rows(u: dict) -> list[dict]:
    per_byte = {}
    for bench in u["benchmarks"]:
        if bench.get("run_type") != "iteration":
            continue
        kind, shape, size = bench["name"].split("/")[:3]
        per_byte[(kind, shape, int(size))] = bench["cpu_time"] / int(size)  # ns: the unit Google Benchmark uses
    worst = None
    for (kind, shape, size), ns in per_byte.items():
        if kind != "parse" or size != 1024 * 1024:
            continue
        base = per_byte[("baseline", shape, size)]
        if worst is None or ns / base > worst[1] / worst[2]:
            worst = (shape, ns, base)
    shape, ns, base = worst
    return [row(f"URL parsing per byte (1 MB, worst shape: {shape})", ns, base, "copy and scan", "ns/byte")]


def size_rows(packages: Path | None) -> list[dict]:
    rows = []
    scripts = sorted((ROOT / "control-center" / "dist").rglob("*.js"))
    if scripts:
        packed = sum(len(gzip.compress(path.read_bytes(), 9)) for path in scripts) / 1024
        rows.append(row("Control Center JavaScript, gzipped", packed, 100, "budget", "KiB", "≤ 100 KiB",
                        packed <= 100))
    if packages and packages.is_dir():
        for pattern, name in (("*.deb", ".deb"), ("*.tar.gz", "bundle")):
            for path in sorted(packages.glob(pattern)):
                rows.append(row(f"{name} size ({path.name})", path.stat().st_size / 1024 / 1024, None, "", "MiB"))
    return rows


def machine() -> dict:
    def run(*argv):
        try:
            return subprocess.run(argv, capture_output=True, text=True, timeout=10).stdout.strip()
        except OSError:
            return ""

    cpu = {}
    for line in run("lscpu").splitlines():
        key, _, value = line.partition(":")
        if key in ("Model name", "CPU(s)", "Thread(s) per core", "Architecture"):
            cpu[key] = value.strip()
    return {"cpu": cpu, "kernel": platform.release(), "load_average": Path("/proc/loadavg").read_text().split()[:3],
            "webkitgtk": run("pkg-config", "--modversion", "webkit2gtk-4.1"),
            "gtk": run("pkg-config", "--modversion", "gtk+-3.0")}


def number(value) -> str:
    if value is None:
        return "—"
    return f"{value:,.0f}" if abs(value) >= 100 else f"{value:.3g}" if abs(value) < 1 else f"{value:.1f}"


def markdown(rows: list[dict], about: dict) -> str:
    lines = ["| Figure | Korvanta | Baseline | Ratio | Goal |", "|---|---|---|---|---|"]
    for r in rows:
        baseline = f"{number(r['baseline'])} {r['unit']} ({r['baseline_is']})" if r["baseline"] is not None else "—"
        goal = "" if r["goal"] is None else f"{r['goal']} {'✅' if r['met'] else '❌'}"
        ratio = "—" if r["ratio"] is None else f"{r['ratio']:.2f}"
        lines.append(f"| {r['figure']} | {number(r['value'])} {r['unit']} | {baseline} | {ratio} | {goal} |")
    cpu = about["cpu"]
    lines.append("")
    lines.append(f"Machine: {cpu.get('Model name', '?')}, {cpu.get('CPU(s)', '?')} CPUs, kernel {about['kernel']}, "
                 f"WebKitGTK {about['webkitgtk']}, GTK {about['gtk']}; load average "
                 f"{' '.join(about['load_average_before'])} before the run, {' '.join(about['load_average'])} after.")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results", type=Path)
    parser.add_argument("--packages", type=Path)
    parser.add_argument("--load-before", default="")
    args = parser.parse_args()

    rows = []
    d = load(args.results / "desktop.json")
    if d:
        rows += desktop_rows(d)
    if a := load(args.results / "apply.json"):
        rows += apply_rows(a)
    if u := load(args.results / "url.json"):
        rows += url_rows(u)
    rows += size_rows(args.packages)
    about = machine()
    about["load_average_before"] = args.load_before.split()[:3] or ["?"]
    table = markdown(rows, about)
    (args.results / "bench.md").write_text(table)
    (args.results / "bench.json").write_text(json.dumps({"machine": about, "figures": rows,
                                                         "desktop": d}, indent=2) + "\n")
    print(table)


if __name__ == "__main__":
    main()
