#!/usr/bin/env python3
"""Turns the raw measurements of run.sh into the results tables.

Usage: report.py OUT "SIZES" "UNKNOWN_SIZES" RUNS MEM_RUNS LOAD [README]

A size "uN" is the N-key repository with every key file but the main key's
removed, after one command's load has settled its registry (about two thirds
of the N entries stay; OUT/repo-uN.entries holds the count, over which the
per-entry costs are taken).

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


# The goals of this round.
GOAL_SIZE = 1000          # keys at which the floor and memory goals hold
FLOOR_FACTOR = 2.0        # × the I/O + parse floor, wall time and instructions
MEMORY_FACTOR = 2.5       # × the floor's peak memory
LINEAR_FACTOR = 1.15      # cost per key of the last step over the one before
START_FACTOR = 1.5        # no-repository commands × process start


def main():
    out, sizes = sys.argv[1], [int(s) for s in sys.argv[2].split()]
    unknown = [f"u{s}" for s in sys.argv[3].split()]
    runs, mem_runs, load_text = sys.argv[4], sys.argv[5], sys.argv[6]
    readme = sys.argv[7] if len(sys.argv) > 7 else None
    data = {(c, n): load(out, c, n)
            for c in FLOORS + REPO_WRITE + REPO_READ + NO_REPO for n in sizes + unknown}
    get = lambda c, n, k: data[(c, n)].get(k)

    def count(n):
        """Keys of size n, or the registry entries a uN repository holds."""
        entries = os.path.join(out, f"repo-{n}.entries")
        if str(n).startswith("u") and os.path.exists(entries):
            return int(open(entries).read())
        return int(str(n).lstrip("u"))

    big = GOAL_SIZE if GOAL_SIZE in sizes else max(sizes)
    lines = []
    w = lines.append

    w(f"Sizes {', '.join(map(str, sizes))} keys"
      + (f"; u{'/'.join(u[1:] for u in unknown)}: the registry of that many keys whose "
         "files are gone but the main key's, settled by one load (the load takes them for unknown keys; "
         "per-entry costs over the entries that stay)" if unknown else "")
      + f"; wall = median of {runs} runs "
      f"(hyperfine, fresh repository copy before each run, file system synced); "
      f"CPU = mean user+system; instructions = callgrind, whole process; "
      f"peak = median max RSS of {mem_runs} runs. Load while measuring: `{load_text.strip()}`.")
    w("")
    w("| command | keys | wall ms | CPU ms | instructions (M) | peak RSS MiB | floor | × floor wall | × floor instr. |")
    w("|---|---:|---:|---:|---:|---:|---|---:|---:|")
    for n in sizes + unknown:
        for c in FLOORS + REPO_WRITE + REPO_READ + NO_REPO:
            floor = FLOOR_OF.get(c, (None,))[0]
            ir = get(c, n, "ir")
            if not data[(c, n)]:
                continue
            w(f"| {LABEL[c]} | {n} | {fmt(get(c, n, 'wall'), '.2f')} | {fmt(get(c, n, 'cpu'), '.2f')} | "
              f"{fmt(ir / 1e6 if ir else None, '.2f')} | {fmt(get(c, n, 'mem'), '.1f')} | "
              f"{floor or ''} | "
              f"{fmt(ratio(get(c, n, 'wall'), get(floor, n, 'wall')) if floor else None, '.2f')} | "
              f"{fmt(ratio(ir, get(floor, n, 'ir')) if floor else None, '.2f')} |")

    w("")
    def slopes(c, series):
        rows = []
        for a, b in zip(series, series[1:]):
            ka, kb = count(a), count(b)
            wa, wb = get(c, a, "wall"), get(c, b, "wall")
            ia, ib = get(c, a, "ir"), get(c, b, "ir")
            rows.append(((wb - wa) * 1e3 / (kb - ka) if wa is not None and wb is not None else None,
                         (ib - ia) / (kb - ka) if ia and ib else None))
        return rows

    for title, series in (("keys", sizes), ("registry entries of unknown keys", unknown)):
        if len(series) < 2:
            continue
        w(f"Per-key cost, {title} (slope between consecutive sizes; linear when the slopes agree):")
        w("")
        header = " | ".join(f"{a}→{b}: µs/key | {a}→{b}: instr./key" for a, b in zip(series, series[1:]))
        w(f"| command | {header} |")
        w("|---|" + "---:|" * (2 * (len(series) - 1)))
        for c in REPO_WRITE + REPO_READ + ["io-parse-write", "io-parse-read"]:
            cells = []
            for us, ir in slopes(c, series):
                cells += [fmt(us, ".1f"), fmt(ir, ",.0f")]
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
        ok = None if rw is None and ri is None else all(r <= START_FACTOR for r in (rw, ri) if r is not None)
        w(f"| no-repository command ≤ {START_FACTOR} × process start | {LABEL[c]} | "
          f"{fmt(rw, '.2f')} × wall, {fmt(ri, '.2f')} × instr. (bare start: {fmt(rb, '.1f')} × instr.) | {verdict(ok)} |")
    for c in REPO_WRITE + REPO_READ:
        floor = FLOOR_OF[c][0]
        rw = ratio(get(c, big, "wall"), get(floor, big, "wall"))
        ri = ratio(get(c, big, "ir"), get(floor, big, "ir"))
        ok = None if rw is None and ri is None else all(r <= FLOOR_FACTOR for r in (rw, ri) if r is not None)
        w(f"| {big} keys ≤ {FLOOR_FACTOR} × I/O + parse floor | {LABEL[c]} | {fmt(rw, '.2f')} × wall, "
          f"{fmt(ri, '.2f')} × instr. ({floor}) | {verdict(ok)} |")
    for c in REPO_WRITE + REPO_READ:
        floor = FLOOR_OF[c][0]
        m, f = get(c, big, "mem"), get(floor, big, "mem")
        r = ratio(m, f)
        w(f"| peak memory at {big} keys ≤ {MEMORY_FACTOR} × the floor's | {LABEL[c]} | "
          f"{fmt(m, '.1f')} MiB against {fmt(f, '.1f')} MiB ({fmt(r, '.2f')} ×) | "
          f"{verdict(None if r is None else r <= MEMORY_FACTOR)} |")
    for title, series in (("keys", sizes), ("unknown keys", unknown)):
        if len(series) < 3:
            continue
        for c in REPO_WRITE + REPO_READ:
            rows = slopes(c, series)
            lo, hi = rows[-2][1], rows[-1][1]
            r = ratio(hi, lo)
            rw = ratio(rows[-1][0], rows[-2][0])
            ok = None if r is None else r <= LINEAR_FACTOR
            w(f"| cost per key {series[-2]}→{series[-1]} ≤ {LINEAR_FACTOR} × {series[-3]}→{series[-2]} "
              f"({title}) | {LABEL[c]} | instr./key {fmt(lo, ',.0f')} then {fmt(hi, ',.0f')} "
              f"({fmt(r, '.2f')} ×; wall {fmt(rw, '.2f')} ×) | {verdict(ok)} |")

    import subprocess
    for size in dict.fromkeys([big, max(sizes)] + unknown[-1:]):
        names = REPO_WRITE + REPO_READ + (NO_REPO if size == big else [])
        profiles = [os.path.join(out, "callgrind", f"{c}-{size}.out") for c in names]
        profiles = [p for p in profiles if os.path.exists(p)]
        if not profiles:
            continue
        table = subprocess.run([sys.executable, os.path.join(os.path.dirname(__file__), "breakdown.py")]
                               + profiles, capture_output=True, text=True)
        if table.returncode == 0:
            w("")
            w(f"Where the instructions go at {size} (callgrind, inclusive; rows overlap):")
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
