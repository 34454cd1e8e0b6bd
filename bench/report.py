#!/usr/bin/env python3
"""One table of every benchmark figure beside its baseline from the same run, the ratio, the goal, the
machine's 1-minute load average while it was measured and, for CPU work of our own, callgrind's
instruction count (which does not move with the load).

Reads what scripts/run-benchmarks collected in RESULTS (desktop.json from desktop_bench, apply.json and
url.json from the Google Benchmark programs, instructions.json from bench/instructions/counts.py, and
loads, the load as each part started), measures the sizes (the Control Center's JavaScript gzipped,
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


def row(figure, value, baseline, baseline_is, unit, goal=None, met=None, ratio=None, instructions=None):
    if ratio is None and value is not None and baseline:
        ratio = value / baseline
    return {"figure": figure, "value": value, "baseline": baseline, "baseline_is": baseline_is, "unit": unit,
            "ratio": ratio, "goal": goal, "met": met, "instructions": instructions, "load": None}


def counted(counts: dict | None, workload: str, baseline: str | None = None) -> dict | None:
    """Callgrind's instructions per unit of a workload (and of its baseline), for the table."""
    if not counts or workload not in counts:
        return None
    c = counts[workload]
    return {"per_unit": c["instructions_per_unit"], "unit": c["unit"], "repeats": c["repeats"],
            "baseline": counts[baseline]["instructions_per_unit"] if baseline and baseline in counts else None}


def with_load(rows: list[dict], load) -> list[dict]:
    for r in rows:
        if r["load"] is None:
            r["load"] = load
    return rows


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
    if mixed := d.get("mixed_stall_ms"):
        rows += mixed_stall_rows(mixed)
    if idle := d.get("idle"):
        seconds = round(idle["shell"]["seconds"])
        rows.append(row(f"wake-ups of the shell's process over {seconds} s, hidden in the tray, idle page",
                        idle["shell"]["wakeups_per_s"], idle["bare"]["wakeups_per_s"], "bare window idle", "/s",
                        "< 1 /s", idle["shell"]["wakeups_per_s"] < 1))
        rows.append(row("CPU of the shell's process, same span", idle["shell"]["cpu_percent"],
                        idle["bare"]["cpu_percent"], "bare window idle", "%"))
    if tray := d.get("control_center_from_tray"):
        rows += control_center_rows(tray)
    return rows


def control_center_rows(c: dict) -> list[dict]:
    """The Control Center from the tray after each kind of start, and what a settled Normal start keeps."""
    rows = []
    bare = c["bare_shown_to_paint_ms"]
    bare_is = "bare window: shown → first paint"
    if (normal := c["normal_click_to_paint_ms"]) is not None and bare:
        rows.append(row("Control Center from the tray after a Normal start: click → first paint", normal, bare,
                        bare_is, "ms", "≤ 400 ms and ≤ 0.30 × bare", normal <= 400 and normal <= 0.30 * bare))
    if (minimized := c["minimized_click_to_paint_ms"]) is not None and bare:
        rows.append(row("Control Center from the tray after a Minimized start: click → first paint", minimized,
                        bare, bare_is, "ms", "≤ 1.10 × bare", minimized <= 1.10 * bare))
    pss, bare_pss = c["normal_pss_mib"], c["bare_pss_mib"]
    rows.append(row(f"tree PSS {c['settle_s']:.0f} s after a Normal start ({c['normal_web_processes']} web processes)",
                    pss, bare_pss, "bare window, same wait", "MiB", "≤ 1.10 × bare", pss <= 1.10 * bare_pss))
    return rows


def mixed_stall_rows(m: dict) -> list[dict]:
    """The main loop while page calls, tray clicks and second launches arrive together, beside the same probe
    with the shell idle on the same machine and beside a bare main loop under the same load; each row carries
    the load it was measured at."""
    rows = []
    what = (f"{m['calls']} desktop_sync_remote_state calls + up to {m['clicks_per_s']} tray clicks/s + "
            f"up to {m['launches_per_s']} second launches/s")
    for machine, how in (("busy", f"both cores kept busy by two busy loops at nice {m['busy_nice']}"),
                         ("as_is", "no busy loops of the bench's own")):
        if machine not in m:
            continue
        f = m[machine]
        p99, idle = f["flood"]["p99"], f["idle"]["p99"]
        goal = "p99 ≤ 4 ms and ≤ 1.5 × idle" if machine == "busy" else "≤ 1.5 × idle"
        met = (p99 <= 4 if machine == "busy" else True) and p99 <= 1.5 * idle
        rows.append(row(f"main-loop stall p99 during {what} ({how}; {f['clicks']} clicks, {f['launches']} "
                        f"launches)", p99, idle, "same probe, shell idle", "ms", goal, met))
        rows[-1]["load"] = f["load"]
        if "bare_flood" in f:
            # The machine's own share: the same probe and load, calling a main loop that does nothing else.
            rows.append(row(f"main-loop stall p99, the same load ({how}): the shell beside a bare GLib main "
                            "loop", p99, f["bare_flood"]["p99"], "same probe, bare main loop, same load", "ms"))
            rows[-1]["load"] = f["load"]
        rows.append(row(f"main-loop stall, worst ({how})", f["flood"]["max"], f["idle"]["max"],
                        "same probe, shell idle", "ms"))
        rows[-1]["load"] = f["load"]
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
    rows.append(row("exec → hosted page's first successful call (nothing else running)", start["shell"],
                    start[bare], bare_is, "ms", "≤ 1.00 × bare", ratio <= 1.00))
    # The start-up trace, where the programs write one: exec → the end of each phase.
    phases = d.get("startup_phases_ms", {})
    for name, ms in phases.get("shell", {}).items():
        rows.append(row(f"start-up trace: exec → end of {name}", ms, phases.get(bare, {}).get(name), bare_is, "ms"))
    for name, ms in phases.get(bare, {}).items():
        if name not in phases.get("shell", {}):
            rows.append(row(f"start-up trace, bare window only: exec → end of {name}", None, ms, bare_is, "ms"))
    ratio = pss["shell"] / pss[bare]
    rows.append(row("tree PSS after a Normal start", pss["shell"], pss[bare], bare_is, "MiB",
                    "≤ 1.10 × bare", ratio <= 1.10))
    if "shell_unsandboxed" in start:
        for what, figures, unit in (("exec → first call", start, "ms"), ("tree PSS, Normal start", pss, "MiB")):
            rows.append(row(f"without the sandbox: {what}", figures["shell_unsandboxed"], figures["bare"],
                            "bare window", unit))
            rows.append(row(f"the sandbox's cost: {what}", figures["shell"], figures["shell_unsandboxed"],
                            "the shell without it", unit))
    if "minimized_pss_mib" in d:  # not when the start-up rounds ran alone
        ratio = d["minimized_pss_mib"] / pss["bare"]
        rows.append(row(f"tree PSS after a Minimized start ({d['minimized_web_processes']} web processes)",
                        d["minimized_pss_mib"], pss["bare"], "bare window", "MiB", "≤ 0.30 × bare", ratio <= 0.30))
    if "chromium" in start:
        rows.append(row("Chromium --app for reference: exec → first script", start["chromium"], start["bare"],
                        "bare window", "ms"))
        rows.append(row("Chromium --app for reference: tree PSS", pss["chromium"], pss["bare"], "bare window",
                        "MiB"))
    trip = d.get("round_trip_ms", {})
    for p in ("p50", "p99") if trip else ():
        rows.append(row(f"desktop_get_state round trip {p} (batches of 20)", trip["shell"][p], trip["bare"][p],
                        "bare echo", "ms"))
    return rows


def apply_rows(a: dict) -> list[dict]:
    bench = next(b for b in a["benchmarks"] if b["name"].startswith("BM_ApplyBesideBareWrite"))
    return [row("one apply (save included)", bench["apply_us"], bench["bare_us"], "write-fsync-rename", "µs")]


# CPU work of our own that only the instruction-count program times: its figure, workload and unit scale.
COUNTED_WORK = [
    ("decoding and checking one page call (desktop_sync_remote_state, 8 notifications)", "page_call", "µs"),
    ("building and serialising the state (event payload and file text)", "state", "µs"),
    ("one apply without its fsync (file text made, not written)", "apply", "µs"),
    ("start-up before GTK: reading the document, compiling the permissions", "context", "µs"),
]


def counted_rows(counts: dict) -> list[dict]:
    rows = []
    for figure, workload, unit in COUNTED_WORK:
        if workload in counts:
            rows.append(row(figure, counts[workload]["ns_per_unit"] / 1000, None, "", unit,
                            instructions=counted(counts, workload)))
            rows[-1]["load"] = counts[workload]["load_average"]
    return rows


def url_rows(u: dict, counts: dict | None) -> list[dict]:
    per_byte = {}
    for bench in u["benchmarks"]:
        if bench.get("run_type") != "iteration":
            continue
        kind, shape, size = bench["name"].split("/")[:3]
        per_byte[(kind, shape, int(size))] = bench["cpu_time"] / int(size)  # ns: the unit Google Benchmark uses
    rows = []
    for (kind, shape, size), ns in sorted(per_byte.items()):
        if kind != "parse" or size != 1024 * 1024:
            continue
        rows.append(row(f"URL parsing per byte (1 MB, {shape})", ns, per_byte[("baseline", shape, size)],
                        "copy and scan", "ns/byte", instructions=counted(counts, f"url_{shape}", "url_baseline")))
    return rows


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


def instructions_cell(c: dict | None) -> str:
    if not c:
        return ""
    text = f"{number(c['per_unit'])} /{c['unit']}"
    if c["baseline"] is not None:
        text += f" (baseline {number(c['baseline'])})"
    return text + ("" if c["repeats"] else " ⚠ differed between two runs")


def markdown(rows: list[dict], about: dict) -> str:
    lines = ["| Figure | Korvanta | Baseline | Ratio | Goal | Instructions (callgrind) | Load |",
             "|---|---|---|---|---|---|---|"]
    for r in rows:
        baseline = f"{number(r['baseline'])} {r['unit']} ({r['baseline_is']})" if r["baseline"] is not None else "—"
        goal = "" if r["goal"] is None else f"{r['goal']} {'✅' if r['met'] else '❌'}"
        ratio = "—" if r["ratio"] is None else f"{r['ratio']:.2f}"
        value = "—" if r["value"] is None else f"{number(r['value'])} {r['unit']}"
        load = "" if r["load"] is None else f"{r['load']:.1f}"
        lines.append(f"| {r['figure']} | {value} | {baseline} | {ratio} | {goal} | "
                     f"{instructions_cell(r['instructions'])} | {load} |")
    cpu = about["cpu"]
    lines.append("")
    lines.append(f"Machine: {cpu.get('Model name', '?')}, {cpu.get('CPU(s)', '?')} CPUs, kernel {about['kernel']}, "
                 f"WebKitGTK {about['webkitgtk']}, GTK {about['gtk']}; load average "
                 f"{' '.join(about['load_average_before'])} before the run, {' '.join(about['load_average'])} after "
                 "(the Load column: the 1-minute load average as that part started). Wall-clock figures move "
                 "with the load; instruction counts do not (counted twice, equal).")
    return "\n".join(lines) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("results", type=Path)
    parser.add_argument("--packages", type=Path)
    parser.add_argument("--load-before", default="")
    args = parser.parse_args()

    loads = {}
    if (args.results / "loads").exists():
        for line in (args.results / "loads").read_text().splitlines():
            name, value = line.split()
            loads[name] = float(value)
    counts = load(args.results / "instructions.json")
    rows = []
    d = load(args.results / "desktop.json")
    if d:
        rows += with_load(desktop_rows(d), loads.get("desktop"))
    if a := load(args.results / "apply.json"):
        rows += with_load(apply_rows(a), loads.get("apply"))
    if u := load(args.results / "url.json"):
        rows += with_load(url_rows(u, counts), loads.get("url"))
    if counts:
        rows += counted_rows(counts)
    rows += size_rows(args.packages)
    about = machine()
    about["load_average_before"] = args.load_before.split()[:3] or ["?"]
    table = markdown(rows, about)
    (args.results / "bench.md").write_text(table)
    (args.results / "bench.json").write_text(json.dumps({"machine": about, "figures": rows, "desktop": d,
                                                         "instructions": counts}, indent=2) + "\n")
    print(table)


if __name__ == "__main__":
    main()
