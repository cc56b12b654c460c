#!/usr/bin/env python3
"""Crashes: SIGKILL during installs and removals.

Phase 1 (random): installs that replace a key, installs of coexisting
multiple-instance keys and removals are started and killed with SIGKILL after
a random delay drawn from the commands' own measured running time, until the
wanted number of commands was really killed (a command that finished first
counts as completed and is checked as such).

Phase 2 (sweep): the fault shim kills the command right before its Nth file
operation (open, read, write, fsync, rename, unlink, stat, mkdir, close,
opendir below the installation), for N = 1, 2, ... until the command runs to
its end, for one install that replaces a key, one install of a new
multiple-instance key and one removal, each from the same starting state.

After every kill:
  * "registry.xml" exists and parses, before anything else runs;
  * the next command (--get-key-number of the main key) succeeds, and then
    the repository is as it was before the killed command or as the command
    leaves it, nothing between: every key installed before is still active
    with its own document, except the keys the command was taking out, whose
    documents are then in "backup" with a history record each; no key
    nobody installed is active; one key at most per single-instance product;
    every entry has its file in "keys" and every file in "keys" its entry;
  * after the next writing command (an install of a throw-away key) no
    temporary file of the program's own naming is left: "registryXXXXXXXX"
    in the repository, "lock/intent*", "instances/.instanceXXXXXXXX".
Each of these counts as a failure. Stray temporary files right after the kill
(before any writer ran) are only counted.

Usage: crash.py BUILD_DIR [--quick] [--kills N] [--seed S] [--no-sweep] [--keep]
"""

import argparse
import os
import random
import re
import signal
import sys
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stresslib  # noqa: E402

SINGLE_PRODUCTS = ("crash-single-a", "crash-single-b")
MULTI_PRODUCT = "crash-multi"
MAIN_ID = "TRV.00000001.0001"
SINGLES_FOR_CHECK = SINGLE_PRODUCTS + (stresslib.MAIN_PRODUCT,)
# The writing command after each judgement installs keys of this product, so
# that it replaces its own key and leaves the rest alone.
WRITER_PRODUCT = "crash-writer"
INSTANCE_DRAFT = re.compile(r"^\.instance[A-Za-z0-9]{8}$")


def leftovers(repository):
    """Temporary files of the program's own naming below `repository`."""
    found = ["%s" % n for n in os.listdir(repository) if stresslib.TEMP_NAME.match(n)]
    found += ["lock/%s" % n for n in os.listdir(os.path.join(repository, "lock"))
              if n.startswith("intent")]
    instances = os.path.join(repository, "instances")
    if os.path.isdir(instances):
        found += ["instances/%s" % n for n in os.listdir(instances) if INSTANCE_DRAFT.match(n)]
    return sorted(found)


class Figures:
    def __init__(self):
        self.kills = 0
        self.completed = 0
        self.command_failures = 0
        self.unreadable_after_kill = 0
        self.inconsistent = 0          # serious verdicts
        self.unknown_key_states = 0
        self.unrecorded_removals = 0
        self.finished_removals = 0
        self.duplicate_states = 0
        self.outcomes = {"old": 0, "new": 0, "between": 0}
        self.stray_temporaries = 0
        self.junk_in_keys = 0
        self.leftover_states = 0
        self.writer_failures = 0
        self.problems = []

    def problem(self, text):
        self.problems.append(text)


class Model:
    """What the driver knows about the repository: every document it ever
    installed and a serial for fresh key numbers."""

    def __init__(self, seed):
        self.random = random.Random(seed)
        self.documents = {}
        self.serial = 0

    def new_install(self, product, multiple):
        self.serial += 1
        key_id = "C%s.%08d.0001" % ("M" if multiple else "S", self.serial)
        if multiple:
            document = stresslib.typed_key(key_id, product)
        elif self.serial % 2:
            document = stresslib.additional_key(key_id, product)
        else:
            document = stresslib.property_key(key_id, product)
        self.documents[key_id] = document
        return stresslib.Op("install", key_id, product, document, multiple)

    def pick(self, before):
        removable = sorted(k for k in before if k != MAIN_ID)
        roll = self.random.random()
        if removable and (roll < 0.3 or len(removable) > 10):
            key_id = self.random.choice(removable)
            return stresslib.Op("remove", key_id, before[key_id])
        if roll < 0.65:
            return self.new_install(self.random.choice(SINGLE_PRODUCTS), False)
        return self.new_install(MULTI_PRODUCT, True)


def check_after(installation, before, before_history, before_broken, op, killed, code, out, model,
                figures, label):
    """Runs the next command and judges the repository against `before`."""
    if killed:
        raw = installation.snapshot()
        if raw.registry_error:
            figures.unreadable_after_kill += 1
            figures.problem("%s: right after the kill: %s" % (label, raw.registry_error))
        figures.stray_temporaries = max(figures.stray_temporaries, len(raw.temporaries))
    elif code != 0:
        figures.command_failures += 1
        figures.problem("%s: uninterrupted command exited %s: %s" % (label, code, out.strip()))

    next_code, next_out = installation.run("--get-key-number", timeout=30)
    if next_code is None:
        figures.problem("%s: the next command hung (lock not released?)" % label)
        return False
    if next_code != 0 or next_out.strip() != MAIN_ID:
        figures.problem("%s: next command exited %s: %s" % (label, next_code, next_out.strip()))
    snap = installation.snapshot()
    verdict = stresslib.judge(before, before_history, op, snap, model.documents, SINGLES_FOR_CHECK,
                              before_broken)
    figures.outcomes[verdict.state] += 1
    serious = verdict.serious()
    if serious:
        figures.inconsistent += 1
        for text in serious:
            figures.problem("%s: %s" % (label, text))
    if verdict.broken_entries:
        figures.unknown_key_states += 1
        figures.problem("%s: entries without their file: %s" % (label, verdict.broken_entries))
    if verdict.finished:
        figures.finished_removals += 1
        figures.problem("%s: an earlier removal finished by the load without history record: %s"
                        % (label, verdict.finished))
    if verdict.unrecorded:
        figures.unrecorded_removals += 1
        figures.problem("%s: taken out without history record: %s" % (label, verdict.unrecorded))
    if verdict.junk:
        figures.junk_in_keys += 1
        figures.problem("%s: files in keys without an entry (no key): %s" % (label, verdict.junk))
    if verdict.duplicates:
        figures.duplicate_states += 1
        figures.problem("%s: two keys of one product: %s" % (label, verdict.duplicates))
    explained = (serious or verdict.broken_entries or verdict.finished or verdict.unrecorded
                 or verdict.junk or verdict.duplicates)
    if verdict.state == "between" and not explained:
        figures.problem("%s: neither the state before nor the state after" % label)
    if not killed and code == 0 and verdict.state != "new":
        figures.inconsistent += 1
        figures.problem("%s: completed command left state %s" % (label, verdict.state))
    return check_next_writer(installation, model, figures, label)


def check_next_writer(installation, model, figures, label):
    """Runs a writing command and checks that it left no temporary file."""
    op = model.new_install(WRITER_PRODUCT, False)
    code, out = op.run(installation)
    if code is None:
        figures.problem("%s: the writing command after it hung" % label)
        return False
    if code != 0:
        figures.writer_failures += 1
        figures.problem("%s: the writing command after it exited %s: %s"
                        % (label, code, out.strip()))
    left = leftovers(installation.repository)
    if left:
        figures.leftover_states += 1
        figures.problem("%s: left after the next writing command: %s" % (label, left))
    return True


def calibrate(installation, model, rounds=6):
    """Typical running time of a changing command, in seconds."""
    times = []
    for _ in range(rounds):
        op = model.new_install(MULTI_PRODUCT, True)
        started = time.monotonic()
        code, out = op.run(installation)
        times.append(time.monotonic() - started)
        if code != 0:
            raise SystemExit("calibration install failed: %s" % out.strip())
        code, out = installation.remove_key(op.key_id)
        if code != 0:
            raise SystemExit("calibration removal failed: %s" % out.strip())
    times.sort()
    return times[len(times) // 2]


def random_kills(installation, model, wanted, figures):
    typical = calibrate(installation, model)
    print("random kills: typical command %.0f ms, delays drawn from 0..%.0f ms"
          % (typical * 1000, typical * 1300))
    attempts = 0
    while figures.kills < wanted:
        attempts += 1
        if attempts > wanted * 20:
            figures.problem("random kills: could not kill often enough (%d kills)" % figures.kills)
            break
        snap = installation.snapshot()
        if snap.registry_error:
            figures.problem("before attempt %d: %s" % (attempts, snap.registry_error))
            break
        before = stresslib.active_products(snap)
        before_history = stresslib.history_ids_of(snap)
        before_broken = stresslib.broken_entries_of(snap)
        op = model.pick(before)
        process = op.spawn(installation)
        time.sleep(model.random.uniform(0, typical * 1.3))
        if process.poll() is None:
            process.send_signal(signal.SIGKILL)
        out = process.communicate()[0].decode("utf-8", "replace")
        killed = process.returncode == -signal.SIGKILL
        if killed:
            figures.kills += 1
        else:
            figures.completed += 1
        label = "kill attempt %d (%s)" % (attempts, op)
        if not check_after(installation, before, before_history, before_broken, op, killed,
                           process.returncode, out, model, figures, label):
            break


def sweep(installation, model, shim, figures, stride):
    """Kills one command of each kind before each of its file operations."""
    # A starting state with one key of each single product and two
    # multiple-instance keys.
    setup = [model.new_install(SINGLE_PRODUCTS[0], False), model.new_install(MULTI_PRODUCT, True),
             model.new_install(MULTI_PRODUCT, True)]
    for op in setup:
        code, out = op.run(installation)
        if code != 0:
            figures.problem("sweep setup %s failed: %s" % (op, out.strip()))
            return 0
    snap = installation.snapshot()
    before = stresslib.active_products(snap)
    before_history = stresslib.history_ids_of(snap)
    ops = [model.new_install(SINGLE_PRODUCTS[0], False), model.new_install(MULTI_PRODUCT, True),
           stresslib.Op("remove", setup[1].key_id, MULTI_PRODUCT)]
    sweeps = 0
    for op in ops:
        n = 1
        while True:
            trial = installation.copy_to(installation.base + "-sweep")
            log = trial.base + ".log"
            env = stresslib.shim_environment(shim, "any", n, log, trial.base, action="kill")
            code, out = op.run(trial, extra_env=env)
            killed = code == -signal.SIGKILL
            lines, hit = stresslib.read_fault_log(log)
            if killed:
                figures.kills += 1
            else:
                figures.completed += 1
            label = "sweep %s, killed before call %d (%s)" % (op, n, hit or "no fault")
            check_after(trial, before, before_history, set(), op, killed, code, out, model, figures,
                        label)
            sweeps += 1
            trial.remove()
            os.unlink(log) if os.path.exists(log) else None
            if not killed:
                if hit:
                    figures.problem("%s: the shim fired but the command was not killed" % label)
                break
            n += stride
    return sweeps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--quick", action="store_true", help="60 random kills, every 4th sweep point")
    parser.add_argument("--kills", type=int)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--no-sweep", action="store_true")
    parser.add_argument("--keep", action="store_true")
    args = parser.parse_args()
    wanted = args.kills or (60 if args.quick else 300)
    corvent = stresslib.find_corvent(args.build_dir)

    installation = stresslib.Installation.fresh(corvent, prefix="corvent-crash-")
    print("crash: %d random kills, seed %d, in %s" % (wanted, args.seed, installation.base))
    model = Model(args.seed)
    main_document = stresslib.property_key(MAIN_ID, stresslib.MAIN_PRODUCT)
    model.documents[MAIN_ID] = main_document
    code, out = installation.install(main_document)
    if code != 0:
        print("setup: installing the main key failed (%s): %s" % (code, out.strip()))
        return 2

    figures = Figures()
    started = time.monotonic()
    random_kills(installation, model, wanted, figures)
    random_kills_done = figures.kills
    sweep_points = 0
    if not args.no_sweep:
        shim = stresslib.fault_shim(args.build_dir)
        sweep_base = stresslib.Installation.fresh(corvent, prefix="corvent-crash-sweep-")
        sweep_base.install(main_document)
        sweep_points = sweep(sweep_base, model, shim, figures, 4 if args.quick else 1)
        sweep_base.remove()
    elapsed = time.monotonic() - started

    print("kills:                     %d (%d random, %d at sweep points)"
          % (figures.kills, random_kills_done, figures.kills - random_kills_done))
    print("sweep points tried:        %d" % sweep_points)
    print("commands that completed:   %d" % figures.completed)
    print("outcomes old/new/between:  %d/%d/%d" % (figures.outcomes["old"], figures.outcomes["new"],
                                                  figures.outcomes["between"]))
    print("stray temporary files:     %d (most seen at once right after a kill)"
          % figures.stray_temporaries)
    print("failures, by kind:")
    print("  failures of completed:   %d" % figures.command_failures)
    print("  unreadable after kill:   %d" % figures.unreadable_after_kill)
    print("  lost or stray keys:      %d" % figures.inconsistent)
    print("  two keys of one product: %d" % figures.duplicate_states)
    print("  taken out, no record:    %d" % figures.unrecorded_removals)
    print("  entry without its file:  %d" % figures.unknown_key_states)
    print("  file in keys, no entry:  %d" % figures.junk_in_keys)
    print("  finished by the load:    %d" % figures.finished_removals)
    print("  leftovers after writer:  %d" % figures.leftover_states)
    print("  writer failed:           %d" % figures.writer_failures)
    print("time:                      %.0f s" % elapsed)
    for problem in figures.problems[:40]:
        print("  FAIL " + problem)
    if len(figures.problems) > 40:
        print("  ... %d more" % (len(figures.problems) - 40))
    failed = bool(figures.problems)
    print("crash: %s" % ("FAILED (%d problems)" % len(figures.problems) if failed else "ok"))
    if failed or args.keep:
        print("installation kept in %s" % installation.base)
    else:
        installation.remove()
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
