#!/usr/bin/env python3
"""Injected I/O faults: every file operation of a command fails once.

The fault shim (fault_shim.c, preloaded) makes the Nth call of one class of
file operations below the installation fail with a chosen errno. For each
command (an install that replaces a key, an install of a new coexisting key,
a removal, and the two readers --fetch and --get-key-number), each class and
errno, the driver runs the command from the same starting repository for
N = 1, 2, ... until it completes without reaching the Nth call. For each N:

  * right after the command "registry.xml" exists and parses;
  * the command exits 0 or 1; with 1 its output names what failed (the
    system's text for the errno, or the file);
  * after the next, fault-free command the repository is in the old state or
    the new state (a command that exited 0 must have made the change), with
    no key lost, no document lost, no entry without its file;
  * a reader that exits 0 printed exactly the main key.

Usage: faults.py BUILD_DIR [--quick] [--only OP:CALL:ERRNO[:N]] [--keep]
  OP is install-replace, install-add, remove, fetch or number.
"""

import argparse
import os
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stresslib  # noqa: E402

MAIN_ID = "TRV.00000001.0001"
SINGLE = "fault-single"
MULTI = "fault-multi"

# (class, errno, sticky): every counted call from N on fails when sticky.
FULL_MATRIX = [
    ("write", "ENOSPC", False), ("write", "EIO", False), ("write", "ENOSPC", True),
    ("fsync", "EIO", False), ("rename", "EIO", False), ("open", "EACCES", False),
    ("open", "ENOSPC", False), ("unlink", "EIO", False), ("read", "EIO", False),
    ("stat", "EIO", False), ("stat", "EACCES", False), ("close", "EIO", False),
    ("mkdir", "EIO", False), ("opendir", "EIO", False),
]
QUICK_MATRIX = [
    ("write", "ENOSPC", False), ("fsync", "EIO", False), ("rename", "EIO", False),
    ("open", "EACCES", False), ("unlink", "EIO", False), ("read", "EIO", False),
    ("stat", "EIO", False), ("opendir", "EIO", False),
]
ERRNO_TEXT = {name: os.strerror(getattr(__import__("errno"), name))
              for name in ("ENOSPC", "EIO", "EACCES", "EPERM", "EXDEV", "EBUSY")}


def build_template(corvent):
    """Main key, one single-instance key, two coexisting keys, one removal
    in the history."""
    installation = stresslib.Installation.fresh(corvent, prefix="corvent-faults-")
    documents = {}
    setup = [
        (MAIN_ID, stresslib.property_key(MAIN_ID, stresslib.MAIN_PRODUCT)),
        ("FS.00000010.0001", stresslib.property_key("FS.00000010.0001", SINGLE)),
        ("FM.00000020.0001", stresslib.typed_key("FM.00000020.0001", MULTI)),
        ("FM.00000021.0001", stresslib.typed_key("FM.00000021.0001", MULTI)),
        ("FM.00000022.0001", stresslib.typed_key("FM.00000022.0001", MULTI)),
    ]
    for key_id, document in setup:
        documents[key_id] = document
        code, out = installation.install(document)
        if code != 0:
            raise SystemExit("template: install %s failed: %s" % (key_id, out.strip()))
    code, out = installation.remove_key("FM.00000022.0001")
    if code != 0:
        raise SystemExit("template: remove failed: %s" % out.strip())
    return installation, documents


def operations(documents):
    replace = stresslib.Op("install", "FS.00000011.0001", SINGLE,
                           stresslib.additional_key("FS.00000011.0001", SINGLE))
    add = stresslib.Op("install", "FM.00000023.0001", MULTI,
                       stresslib.typed_key("FM.00000023.0001", MULTI), True)
    for op in (replace, add):
        documents[op.key_id] = op.document
    return {
        "install-replace": replace,
        "install-add": add,
        "remove": stresslib.Op("remove", "FM.00000020.0001", MULTI),
        "fetch": stresslib.Op("fetch", None, None),
        "number": stresslib.Op("number", None, None),
    }


def names_the_failure(out, errno_name, hit):
    """True when the error report says what failed: the system's text for
    the injected errno, or the file the failing call was about."""
    if ERRNO_TEXT.get(errno_name, "\0") in out:
        return True
    for piece in fault_paths(hit):
        if piece in out or os.path.basename(piece) in out:
            return True
    return False


def fault_paths(hit):
    """The file (two for a rename) of the shim's "FAULT n class function
    path [-> path]" line."""
    fields = hit.split(" ", 4) if hit else []
    if len(fields) < 5:
        return []
    return [piece.strip() for piece in fields[4].split(" -> ") if piece.strip()]


def silent_by_design(trial, call, hit):
    """Failures the program passes over on purpose, so no error report is
    owed: a key file in "keys" that cannot be read is skipped by the load (a
    warning at most), and logging never fails its caller."""
    keys = os.path.join(trial.repository, "keys") + "/"
    logs = os.path.join(trial.root, "admin", "logs") + "/"
    paths = fault_paths(hit)
    if any(p.startswith(logs) for p in paths):
        return True
    return call in ("open", "read", "stat", "close") and any(p.startswith(keys) for p in paths)


class Outcome:
    """Bad findings of one fault point, each (category, text): "loss" (a key,
    a document or the registry gone), "half" (neither the old nor the new
    state, or success claimed for a change not made), "report" (exit code or
    error text)."""

    def __init__(self):
        self.bad = []
        self.notes = []
        self.state = None


def judge_trial(trial, op, call, before, before_history, documents, code, out, hit, errno_name,
                main_document):
    outcome = Outcome()
    raw = trial.snapshot()
    if raw.registry_error:
        outcome.bad.append(("loss", "right after the command: " + raw.registry_error))
    if code not in (0, 1):
        outcome.bad.append(("report", "exit code %s" % code))
    if code == 1 and not silent_by_design(trial, call, hit) and not names_the_failure(out, errno_name, hit):
        outcome.bad.append(("report", "error does not say what failed: %r" % out.strip()[:300]))
    if raw.temporaries:
        outcome.notes.append("temporary file left: %s" % ", ".join(raw.temporaries))
    if op.kind == "fetch" and code == 0 and out != main_document:
        outcome.bad.append(("report", "--fetch exited 0 but printed %r" % out[:120]))
    if op.kind == "number" and code == 0 and out.strip() != MAIN_ID:
        outcome.bad.append(("report", "--get-key-number exited 0 but printed %r" % out[:120]))

    next_code, next_out = trial.run("--get-key-number", timeout=30)
    if next_code != 0 or next_out.strip() != MAIN_ID:
        outcome.bad.append(("loss", "next command exited %s: %s" % (next_code, next_out.strip()[:300])))
    snap = trial.snapshot()
    verdict = stresslib.judge(before, before_history, op, snap, documents, (SINGLE, stresslib.MAIN_PRODUCT))
    outcome.bad += [("loss", text) for text in verdict.serious()]
    if verdict.broken_entries:
        outcome.bad.append(("half", "entries without their file: %s" % verdict.broken_entries))
    if verdict.junk:
        outcome.notes.append("file in keys that is no key: %s" % verdict.junk)
    if verdict.duplicates:
        outcome.bad.append(("half", "two keys of one product: %s" % verdict.duplicates))
    if verdict.unrecorded:
        outcome.bad.append(("half", "taken out without history record: %s" % verdict.unrecorded))
    if verdict.state == "between" and not outcome.bad:
        outcome.bad.append(("half", "state between old and new (active %s)" % sorted(snap.active)))
    if op.kind in ("install", "remove") and code == 0 and verdict.state != "new":
        outcome.bad.append(("half", "exited 0 but the repository is in the %s state" % verdict.state))
    outcome.state = verdict.state
    return outcome


def run_points(template, documents, op_name, op, call, errno_name, sticky, shim, main_document,
               report, only_n=None, keep=False):
    """All fault points of one command for one call class; returns the
    number of points tried."""
    snap = template.snapshot()
    before = stresslib.active_products(snap)
    before_history = stresslib.history_ids_of(snap)
    n = only_n or 1
    tried = 0
    while True:
        trial = template.copy_to(template.base + "-trial")
        log = trial.base + ".calls"
        env = stresslib.shim_environment(shim, call, n, log, trial.base, errno_name, sticky=sticky)
        code, out = op.run(trial, extra_env=env, timeout=60)
        _, hit = stresslib.read_fault_log(log)
        label = "%s %s#%d %s%s" % (op_name, call, n, errno_name, " sticky" if sticky else "")
        if hit is None:
            # The command got past its last call of this class: it must
            # simply have worked.
            if code != 0:
                report.bad.append((label, "report: no fault injected, yet exit %s: %s" % (code, out.strip()[:300]),
                                   trial.base))
            cleanup(trial, log, keep)
            break
        tried += 1
        outcome = judge_trial(trial, op, call, before, before_history, documents, code, out, hit,
                              errno_name, main_document)
        report.count(op_name, call, code, outcome.state)
        where = " -> ".join(fault_paths(hit)).replace(trial.base, "")
        for category, text in outcome.bad:
            report.bad.append((label, "%s [%s] exit %s: %s" % (category, where, code, text), trial.base))
        for text in outcome.notes:
            report.notes.append((label, "[%s] %s" % (where, text)))
        cleanup(trial, log, keep and (bool(outcome.bad) or only_n is not None))
        if only_n is not None:
            break
        n += 1
        if n > 5000:
            report.bad.append((label, "report: more than 5000 calls; giving up", ""))
            break
    return tried


def cleanup(trial, log, keep):
    if keep:
        print("  kept %s (shim log %s)" % (trial.base, log))
        # The next trial needs the name; keep this one under a unique name.
        kept = trial.base + "-kept-%d" % int(time.time() * 1000)
        os.rename(trial.base, kept)
        if os.path.exists(log):
            os.rename(log, kept + ".calls")
        print("  -> moved to %s" % kept)
        return
    trial.remove()
    if os.path.exists(log):
        os.unlink(log)


class Report:
    def __init__(self):
        self.bad = []
        self.notes = []
        self.points = {}
        self.exits = {0: 0, 1: 0}
        self.states = {"old": 0, "new": 0, "between": 0}

    def count(self, op_name, call, code, state):
        self.points[(op_name, call)] = self.points.get((op_name, call), 0) + 1
        self.exits[code] = self.exits.get(code, 0) + 1
        self.states[state] = self.states.get(state, 0) + 1


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--quick", action="store_true",
                        help="one errno per call class; install-replace and remove only")
    parser.add_argument("--only", help="OP:CALL:ERRNO[:N] (append :sticky to the errno for a full disk)")
    parser.add_argument("--keep", action="store_true", help="keep the repositories of bad outcomes")
    args = parser.parse_args()
    corvent = stresslib.find_corvent(args.build_dir)
    shim = stresslib.fault_shim(args.build_dir)

    template, documents = build_template(corvent)
    main_document = documents[MAIN_ID]
    ops = operations(documents)
    if args.only:
        parts = args.only.split(":")
        op_names = [parts[0]]
        errno_name = parts[2] if len(parts) > 2 else "EIO"
        sticky = errno_name.endswith("+sticky")
        matrix = [(parts[1], errno_name.replace("+sticky", ""), sticky)]
        only_n = int(parts[3]) if len(parts) > 3 else None
    elif args.quick:
        op_names, matrix, only_n = ["install-replace", "remove"], QUICK_MATRIX, None
    else:
        op_names, matrix, only_n = list(ops), FULL_MATRIX, None
    print("faults: %s x %d fault kinds, template %s, shim %s"
          % (",".join(op_names), len(matrix), template.base, shim))

    report = Report()
    started = time.monotonic()
    tried = 0
    for op_name in op_names:
        for call, errno_name, sticky in matrix:
            points = run_points(template, documents, op_name, ops[op_name], call, errno_name, sticky,
                                shim, main_document, report, only_n, args.keep)
            tried += points
    elapsed = time.monotonic() - started

    print("fault points tried:    %d in %.0f s" % (tried, elapsed))
    print("per command and call:  " + ", ".join("%s/%s %d" % (o, c, n) for (o, c), n in sorted(report.points.items())))
    print("exit 0 / exit 1:       %d / %d" % (report.exits.get(0, 0), report.exits.get(1, 0)))
    print("old / new / between:   %d / %d / %d" % (report.states["old"], report.states["new"],
                                                   report.states["between"]))
    print("bad outcomes:          %d (loss %d, half-done %d, report %d)" % (
        len(report.bad), *(sum(1 for _, text, _ in report.bad if text.startswith(c + " "))
                           for c in ("loss", "half", "report"))))
    for label, text, where in report.bad[:60]:
        print("  BAD %s: %s" % (label, text))
    if len(report.bad) > 60:
        print("  ... %d more" % (len(report.bad) - 60))
    if report.notes:
        print("notes:                 %d" % len(report.notes))
        for label, text in report.notes[:15]:
            print("  note %s: %s" % (label, text.replace(template.base + "-trial", "")))
    print("faults: %s" % ("FAILED (%d bad outcomes)" % len(report.bad) if report.bad else "ok"))
    template.remove()
    return 1 if report.bad else 0


if __name__ == "__main__":
    sys.exit(main())
