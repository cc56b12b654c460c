#!/usr/bin/env python3
"""Turns the raw measurements of run.sh into the results tables.

Usage: report.py OUT "SIZES" RUNS MEM_RUNS LOAD [README]

Reads OUT/wall/*.json (hyperfine), OUT/callgrind/*.out and OUT/mem/*.txt
(GNU time, KiB), writes OUT/report.md and, when README is given, replaces the
part of it between the results markers.
"""

import json
import os
import re
import statistics
import sys

BEGIN, END = "<!-- results:begin -->", "<!-- results:end -->"

REPO_WRITE = ["install", "remove-additional"]
REPO_READ = ["fetch", "get-key-number"]
NO_REPO = ["get-key-number-file", "fetch-file-armoured", "fetch-file-zipped"]
FLOORS = ["start-bare", "start-libs", "io-read", "io-write", "io-parse-read", "io-parse-write"]

# Each command against the least work it could do, and a second, lower floor.
FLOOR_OF = {
    **{c: ("io-parse-write", "io-write") for c in REPO_WRITE},
    **{c: ("io-parse-read", "io-read") for c in REPO_READ},
    **{c: ("start-libs", "start-bare") for c in NO_REPO},
}

LABEL = {
    "install": "--install (replaces the main key)",
    "remove-additional": "--remove-additional",
    "fetch": "--fetch",
    "get-key-number": "--get-key-number",
    "get-key-number-file": "--get-key-number --key-file",
    "fetch-file-armoured": "--fetch-file (armoured)",
    "fetch-file-zipped": "--fetch-file (zip)",
    "start-bare": "floor: start, bare",
    "start-libs": "floor: start, corvent's libraries",
    "io-read": "floor: read repository",
    "io-write": "floor: read + replace registry",
    "io-parse-read": "floor: read + parse",
    "io-parse-write": "floor: read + parse + replace registry",
}


def load(out, name, n):
    tag = f"{name}-{n}"
    m = {}
    path = os.path.join(out, "wall", tag + ".json")
    if os.path.exists(path):
        with open(path) as f:
            r = json.load(f)["results"][0]
        m["wall"] = statistics.median(r["times"]) * 1e3
        m["cpu"] = (r["user"] + r["system"]) * 1e3
    path = os.path.join(out, "callgrind", tag + ".out")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                hit = re.match(r"(?:summary|totals):\s+(\d+)", line)
                if hit:
                    m["ir"] = int(hit.group(1))
                    break
    path = os.path.join(out, "mem", tag + ".txt")
    if os.path.exists(path):
        with open(path) as f:
            kib = [int(l) for l in f if l.strip().isdigit()]
        if kib:
            m["mem"] = statistics.median(kib) / 1024
    return m


def fmt(value, spec):
    return "–" if value is None else format(value, spec)


def ratio(a, b):
    return None if a is None or not b else a / b


def main():
    out, sizes = sys.argv[1], [int(s) for s in sys.argv[2].split()]
    runs, mem_runs, load_text = sys.argv[3], sys.argv[4], sys.argv[5]
    readme = sys.argv[6] if len(sys.argv) > 6 else None
    data = {(c, n): load(out, c, n) for c in FLOORS + REPO_WRITE + REPO_READ + NO_REPO for n in sizes}
    get = lambda c, n, k: data[(c, n)].get(k)
    big = max(sizes)
    lines = []
    w = lines.append

    w(f"Sizes {', '.join(map(str, sizes))} keys; wall = median of {runs} runs "
      f"(hyperfine, fresh repository copy before each run, file system synced); "
      f"CPU = mean user+system; instructions = callgrind, whole process; "
      f"peak = median max RSS of {mem_runs} runs. Load while measuring: `{load_text.strip()}`.")
    w("")
    w("| command | keys | wall ms | CPU ms | instructions (M) | peak RSS MiB | floor | × floor wall | × floor instr. |")
    w("|---|---:|---:|---:|---:|---:|---|---:|---:|")
    for n in sizes:
        for c in FLOORS + REPO_WRITE + REPO_READ + NO_REPO:
            floor = FLOOR_OF.get(c, (None,))[0]
            ir = get(c, n, "ir")
            w(f"| {LABEL[c]} | {n} | {fmt(get(c, n, 'wall'), '.2f')} | {fmt(get(c, n, 'cpu'), '.2f')} | "
              f"{fmt(ir / 1e6 if ir else None, '.2f')} | {fmt(get(c, n, 'mem'), '.1f')} | "
              f"{floor or ''} | "
              f"{fmt(ratio(get(c, n, 'wall'), get(floor, n, 'wall')) if floor else None, '.2f')} | "
              f"{fmt(ratio(ir, get(floor, n, 'ir')) if floor else None, '.2f')} |")

    w("")
    w("Per-key cost (slope between consecutive sizes; linear when the slopes agree):")
    w("")
    header = " | ".join(f"{a}→{b}: µs/key | {a}→{b}: instr./key" for a, b in zip(sizes, sizes[1:]))
    w(f"| command | {header} |")
    w("|---|" + "---:|" * (2 * (len(sizes) - 1)))
    for c in REPO_WRITE + REPO_READ + ["io-parse-write", "io-parse-read"]:
        cells = []
        for a, b in zip(sizes, sizes[1:]):
            wa, wb = get(c, a, "wall"), get(c, b, "wall")
            ia, ib = get(c, a, "ir"), get(c, b, "ir")
            cells.append(fmt((wb - wa) * 1e3 / (b - a) if wa is not None and wb is not None else None, ".1f"))
            cells.append(fmt((ib - ia) / (b - a) if ia and ib else None, ",.0f"))
        w(f"| {LABEL[c]} | " + " | ".join(cells) + " |")

    w("")
    w("Goals:")
    w("")
    w("| goal | command | measured | verdict |")
    w("|---|---|---|---|")

    def verdict(ok):
        return "–" if ok is None else ("met" if ok else "**missed**")

    for c in NO_REPO:
        rw = ratio(get(c, big, "wall"), get("start-libs", big, "wall"))
        ri = ratio(get(c, big, "ir"), get("start-libs", big, "ir"))
        rb = ratio(get(c, big, "ir"), get("start-bare", big, "ir"))
        ok = None if rw is None and ri is None else all(r <= 1.5 for r in (rw, ri) if r is not None)
        w(f"| no-repository command ≤ 1.5 × process start | {LABEL[c]} | "
          f"{fmt(rw, '.2f')} × wall, {fmt(ri, '.2f')} × instr. (bare start: {fmt(rb, '.1f')} × instr.) | {verdict(ok)} |")
    for c in REPO_WRITE + REPO_READ:
        floor = FLOOR_OF[c][0]
        rw = ratio(get(c, big, "wall"), get(floor, big, "wall"))
        ri = ratio(get(c, big, "ir"), get(floor, big, "ir"))
        ok = None if rw is None and ri is None else all(r <= 3 for r in (rw, ri) if r is not None)
        w(f"| {big} keys ≤ 3 × I/O + parse floor | {LABEL[c]} | {fmt(rw, '.2f')} × wall, "
          f"{fmt(ri, '.2f')} × instr. ({floor}) | {verdict(ok)} |")
    if len(sizes) >= 3:
        for c in REPO_WRITE + REPO_READ:
            slopes = []
            for a, b in zip(sizes, sizes[1:]):
                ia, ib = get(c, a, "ir"), get(c, b, "ir")
                slopes.append((ib - ia) / (b - a) if ia and ib else None)
            lo, hi = slopes[-2], slopes[-1]
            r = ratio(hi, lo)
            ok = None if r is None else 0.67 <= r <= 1.5
            w(f"| cost linear in keys | {LABEL[c]} | instr./key {fmt(lo, ',.0f')} then "
              f"{fmt(hi, ',.0f')} ({fmt(r, '.2f')} ×) | {verdict(ok)} |")
    for c in REPO_WRITE + REPO_READ + NO_REPO:
        m = get(c, big, "mem")
        w(f"| peak memory < 50 MiB at {big} keys | {LABEL[c]} | {fmt(m, '.1f')} MiB | "
          f"{verdict(None if m is None else m < 50)} |")

    profiles = [os.path.join(out, "callgrind", f"{c}-{big}.out") for c in REPO_WRITE + REPO_READ + NO_REPO]
    profiles = [p for p in profiles if os.path.exists(p)]
    if profiles:
        import subprocess
        table = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "breakdown.py")]
                               + profiles, capture_output=True, text=True)
        if table.returncode == 0:
            w("")
            w(f"Where the instructions go at {big} keys (callgrind, inclusive; rows overlap):")
            w("")
            lines.extend(table.stdout.rstrip("\n").split("\n"))

    text = "\n".join(lines) + "\n"
    with open(os.path.join(out, "report.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)
    if readme:
        old = open(readme).read() if os.path.exists(readme) else ""
        block = f"{BEGIN}\n{text}{END}"
        if BEGIN in old and END in old:
            new = old[:old.index(BEGIN)] + block + old[old.index(END) + len(END):]
        else:
            new = old + ("\n" if old else "") + block + "\n"
        with open(readme, "w") as f:
            f.write(new)


if __name__ == "__main__":
    main()
