#!/usr/bin/env python3
"""Runs each workload of instruction_counts natively (its time) and twice under callgrind (its
instruction count), and writes them as JSON. The two counts must be equal: the same binary on the same
input executes the same instructions, so a difference means the workload depends on something outside it
(a clock, a thread), and the run fails.

What a program is started with moves its stack and heap addresses, and with them how many instructions
copying and comparing takes: the counted runs therefore get the same environment (PATH only), the same
working directory and a path to the binary of the same length wherever the build is.

usage: counts.py INSTRUCTION_COUNTS_BINARY OUTPUT_JSON [WORKLOAD...]"""

import json
import re
import subprocess
import sys
import tempfile
from pathlib import Path

WORKLOADS = ["url_path", "url_query", "url_userinfo", "url_baseline", "page_call", "state", "apply", "context"]


def load_average() -> float:
    return float(Path("/proc/loadavg").read_text().split()[0])


def instructions(binary: str, workload: str) -> int:
    with tempfile.TemporaryDirectory(dir="/tmp", prefix="counts-") as scratch:
        out = Path(scratch) / "callgrind.out"
        program = Path(scratch) / "program"
        program.symlink_to(Path(binary).resolve())
        subprocess.run(["valgrind", "--tool=callgrind", "--collect-atstart=no", f"--callgrind-out-file={out}",
                        str(program), workload], check=True, capture_output=True, text=True,
                       env={"PATH": "/usr/bin:/bin"}, cwd="/")
        summary = re.search(r"^summary:\s+(\d+)", out.read_text(), re.MULTILINE)
        if not summary:
            raise RuntimeError(f"{workload}: callgrind wrote no summary")
        return int(summary.group(1))


def main():
    binary, output = sys.argv[1], Path(sys.argv[2])
    results = {}
    failed = False
    for workload in sys.argv[3:] or WORKLOADS:
        load = load_average()
        native = json.loads(subprocess.run([binary, workload], check=True, capture_output=True,
                                           text=True).stdout)
        counts = [instructions(binary, workload) for _ in range(2)]
        repeats = counts[0] == counts[1]
        failed |= not repeats
        results[workload] = {"unit": native["unit"], "units": native["units"], "ns_per_unit": native["ns_per_unit"],
                             "instructions": counts, "instructions_per_unit": counts[0] / native["units"],
                             "repeats": repeats, "load_average": load}
        print(f"{workload:13} {native['ns_per_unit']:12.1f} ns/{native['unit']:6} "
              f"{counts[0] / native['units']:14,.1f} instructions/{native['unit']:6} "
              f"{'same in both runs' if repeats else f'DIFFERENT: {counts[0]} then {counts[1]}'}  (load {load})")
    output.write_text(json.dumps(results, indent=2) + "\n")
    if failed:
        sys.exit("instruction counts differ between two runs of the same binary and input")


if __name__ == "__main__":
    main()
