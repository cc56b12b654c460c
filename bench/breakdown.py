#!/usr/bin/env python3
"""Where a command's instructions go: inclusive cost of the parts that matter
for the per-command budget, read from a callgrind profile.

Usage: breakdown.py PROFILE.out [PROFILE.out...]

Inclusive costs overlap (a load contains key parsing and the registry read),
so the rows do not add up; each row answers "how much would go away if this
part cost nothing".
"""

import re
import subprocess
import sys

# row label, regular expression on the function name callgrind_annotate prints
PARTS = [
    ("whole process", r"^PROGRAM TOTALS$"),
    ("dynamic loading and relocation (ld.so before main)", r"rtld\.c:_dl_start "),
    ("static initialisers", r"_GLOBAL__sub_I_"),
    ("lazy symbol binding after start (PLT)", r"_dl_runtime_resolve"),
    ("command line masked for the start log line", r":maskCommandLine\("),
    ("configuration store reads", r":registry::|:(kelmar::)?parseStore\(|:findValue\(Root"),
    ("key intake (readSource)", r"RunTime::KeyData::readSource\("),
    ("repository constructor (open: info, first load)", r"kelmar::key::Repository::Repository\("),
    ("Repository::install", r"kelmar::key::Repository::install\("),
    ("Repository::remove", r"kelmar::key::Repository::remove\("),
    ("all loads (Repository::load)", r"kelmar::key::Repository::load\(kelmar::key::Repository::LoadMode\)"),
    ("stored keys read and parsed (loadStoredKeys)", r"kelmar::key::Repository::loadStoredKeys\("),
    ("registry.xml parsed (parseRegistryDocument)", r"kelmar::key::parseRegistryDocument\("),
    ("registry.xml written (Repository::writeRegistry)", r"kelmar::key::Repository::writeRegistry\("),
    ("  serialised (serializeRegistry)", r"kelmar::key::serializeRegistry\["),
    ("  read-back check (checkRegistryText)", r"kelmar::key::checkRegistryText\("),
    ("xmlrpc-c response parser (all registry parses)", r"xmlrpc_parse_response2 "),
    ("  dateTime values (xmlrpc_parseDatetime)", r"xmlrpc_parseDatetime "),
    ("  regcomp (a regex compiled per dateTime)", r"regcomp\.c:regcomp "),
    ("registerKey", r"kelmar::key::Repository::registerKey\("),
    ("repository teardown (~Repository)", r"kelmar::key::Repository::~Repository\(\)"),
    ("malloc + free (self, whole process)", None),
]


def inclusive(profile):
    text = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100", profile],
                          capture_output=True, text=True, check=True).stdout
    rows = []
    for line in text.splitlines():
        hit = re.match(r"\s*([\d,]+) \([\s\d.]+%\)\s+(.*)$", line)
        if hit:
            rows.append((int(hit.group(1).replace(",", "")), hit.group(2)))
    return rows


def self_cost(profile, pattern):
    text = subprocess.run(["callgrind_annotate", "--threshold=100", profile],
                          capture_output=True, text=True, check=True).stdout
    total = 0
    for line in text.splitlines():
        hit = re.match(r"\s*([\d,]+) \([\s\d.]+%\)\s+(.*)$", line)
        if hit and re.search(pattern, hit.group(2)):
            total += int(hit.group(1).replace(",", ""))
    return total


def main():
    profiles = sys.argv[1:]
    columns = [inclusive(p) for p in profiles]
    totals = [next(c for c, name in rows if name == "PROGRAM TOTALS") for rows in columns]
    names = [re.sub(r"^.*/|\.out$", "", p) for p in profiles]
    print("| part (inclusive instructions) | " + " | ".join(names) + " |")
    print("|---|" + "---:|" * len(profiles))
    for label, pattern in PARTS:
        cells = []
        for rows, total, profile in zip(columns, totals, profiles):
            if pattern is None:
                value = self_cost(profile, r"malloc\.c:|operator (new|delete)")
            else:
                # A function may appear once per recursion level ('2, '3...):
                # the outermost (largest) entry is the inclusive cost.
                matches = [(c, name) for c, name in rows if re.search(pattern, name)]
                outer = [c for c, name in matches if not re.search(r"'\d+ ", name)]
                value = max(outer or [c for c, _ in matches], default=0)
            cells.append("–" if value == 0 else f"{value / 1e6:,.1f} M ({100 * value / total:.0f}%)")
        print(f"| {label} | " + " | ".join(cells) + " |")


if __name__ == "__main__":
    main()
