#!/usr/bin/env python3
"""Concurrent writers and readers against one repository.

Several writer threads each run the real program many times: installs of new
keys of the writer's own single-instance product (each replacing the one
before), installs of multiple-instance keys (typed-property documents with the
multiple flag) of the writer's own add-on product, which coexist, and removals of its installed keys. Writer 0's
single-instance product is the main product, so the reader threads, which
loop --fetch and --get-key-number all the time, race against replacements of
the very key they print. Each writer knows exactly what it did, so the final
repository is known:

  * "registry.xml" parses and "active" is exactly the union of what the
    writers left installed (no lost install, no resurrected removal);
  * every entry names a file in "keys" holding the document installed under
    that ID, and "keys" holds no file that no entry names;
  * "history" holds min(removals, 101) records; for every writer the records
    are its newest removals, newest first, each naming its backup file,
    whose content is the removed document;
  * every removed document is somewhere in "backup";
  * a reader only ever failed with "not found" (the key or its file was
    replaced between lookup and read), and printed only main keys.

Usage: concurrency.py BUILD_DIR [--quick] [--writers N] [--ops N] [--seed S] [--keep]
Exit status 0 when no check failed.
"""

import argparse
import os
import random
import sys
import threading
import time

sys.dont_write_bytecode = True  # keep the source folder clean
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import stresslib  # noqa: E402

HISTORY_BOUND = 101


class Writer:
    def __init__(self, index, installation, ops, seed, main_ids, main_docs, lock):
        self.index = index
        self.installation = installation
        self.ops = ops
        self.random = random.Random(seed)
        self.single_product = stresslib.MAIN_PRODUCT if index == 0 else "stress-single-%d" % index
        self.multi_product = "stress-multi-%d" % index
        self.single = None            # key ID of the installed single-instance key
        self.multi = []               # key IDs of the installed multiple-instance keys
        self.removed = []             # key IDs in the order they left "active"
        self.documents = {}           # key ID -> document text
        self.products = {}            # key ID -> product
        self.failures = []
        self.latencies = []
        self.operations = 0
        self.serial = 0
        self.main_ids = main_ids      # shared with readers: every main key ever installed
        self.main_docs = main_docs
        self.lock = lock

    def next_id(self, kind):
        self.serial += 1
        # Distinct middle parts: multiple-instance keys of one product with
        # the same number (the part before the version) would replace each other.
        return "%s%d.%04d%04d.0001" % (kind, self.index, self.index, self.serial)

    def timed(self, function, *arguments):
        started = time.monotonic()
        code, out = function(*arguments)
        self.latencies.append(time.monotonic() - started)
        self.operations += 1
        return code, out

    def expect_success(self, what, code, out):
        if code != 0:
            self.failures.append("writer %d: %s exited %s: %s" % (self.index, what, code, out.strip()))
            return False
        return True

    def install_single(self):
        key_id = self.next_id("S")
        make = stresslib.additional_key if self.serial % 3 == 0 else stresslib.property_key
        document = make(key_id, self.single_product)
        if self.single_product == stresslib.MAIN_PRODUCT:
            with self.lock:
                self.main_ids.add(key_id)
                self.main_docs.add(document)
        code, out = self.timed(self.installation.install, document)
        if self.expect_success("install %s" % key_id, code, out):
            if self.single:
                self.removed.append(self.single)
            self.single = key_id
            self.documents[key_id] = document
            self.products[key_id] = self.single_product

    def install_multi(self):
        key_id = self.next_id("M")
        document = stresslib.typed_key(key_id, self.multi_product)
        code, out = self.timed(self.installation.install, document)
        if self.expect_success("install %s" % key_id, code, out):
            self.multi.append(key_id)
            self.documents[key_id] = document
            self.products[key_id] = self.multi_product

    def remove_one(self):
        choices = list(self.multi)
        # The main key stays installed so that readers mostly succeed.
        if self.single and self.single_product != stresslib.MAIN_PRODUCT:
            choices.append(self.single)
        if not choices:
            self.install_multi()
            return
        key_id = self.random.choice(choices)
        code, out = self.timed(self.installation.remove_key, key_id)
        if self.expect_success("remove %s" % key_id, code, out):
            if key_id == self.single:
                self.single = None
            else:
                self.multi.remove(key_id)
            self.removed.append(key_id)

    def run(self):
        for step in range(self.ops):
            roll = self.random.random()
            if roll < 0.35:
                self.install_single()
            elif roll < 0.70:
                self.install_multi()
            else:
                self.remove_one()

    def expected_active(self):
        ids = list(self.multi)
        if self.single:
            ids.append(self.single)
        return ids


class Reader:
    def __init__(self, index, installation, stop, main_ids, main_docs, lock):
        self.index = index
        self.installation = installation
        self.stop = stop
        self.main_ids = main_ids
        self.main_docs = main_docs
        self.lock = lock
        self.reads = 0
        self.not_found = 0
        self.failures = []

    def check(self, what, code, out, valid):
        self.reads += 1
        if code == 0:
            if not valid(out):
                self.failures.append("reader %d: %s printed an unknown key: %r"
                                     % (self.index, what, out[:200]))
        elif code == 1 and stresslib.looks_like_not_found(out):
            self.not_found += 1
        else:
            self.failures.append("reader %d: %s exited %s: %s" % (self.index, what, code, out.strip()))

    def run(self):
        turn = 0
        while not self.stop.is_set():
            turn += 1
            if turn % 2:
                code, out = self.installation.run("--fetch")
                with self.lock:
                    docs = set(self.main_docs)
                self.check("--fetch", code, out, lambda text: text in docs)
            else:
                code, out = self.installation.run("--get-key-number")
                with self.lock:
                    ids = set(self.main_ids)
                self.check("--get-key-number", code, out, lambda text: text.strip() in ids)


def check_final(installation, writers):
    """Problems of the final repository, and the figures."""
    problems = []
    figures = {}
    snap = installation.snapshot()
    if snap.registry_error:
        return ["registry.xml: " + snap.registry_error], figures

    expected = {}
    documents = {}
    for writer in writers:
        for key_id in writer.expected_active():
            expected[key_id] = writer.products[key_id]
        documents.update(writer.documents)

    active = snap.active
    lost = sorted(set(expected) - set(active))
    resurrected = sorted(set(active) - set(expected))
    figures["lost installs"] = len(lost)
    figures["removed keys still active"] = len(resurrected)
    for key_id in lost:
        problems.append("lost install: %s is not active" % key_id)
    for key_id in resurrected:
        problems.append("unexpected active entry %s" % key_id)
    for problem in snap.entry_problems():
        problems.append("active entry " + problem)
    for key_id, product in expected.items():
        entry = active.get(key_id)
        if not isinstance(entry, dict):
            continue
        if entry.get("key_product_name") != product:
            problems.append("%s: product %r, expected %r" % (key_id, entry.get("key_product_name"), product))
        stored = snap.document_of(key_id)
        if key_id in documents and stored is not None and stored.decode() != documents[key_id]:
            problems.append("%s: file in keys does not hold the installed document" % key_id)
    for name in snap.unregistered_files():
        problems.append("keys/%s is named by no entry (a later load would install it)" % name)
    figures["stray temporary files"] = len(snap.temporaries)
    for name in snap.temporaries:
        problems.append("temporary file %s left behind" % name)
    if snap.instances:
        problems.append("instances holds files: %s" % sorted(snap.instances))

    # History: the newest min(R, 101) removals; per writer, a newest-first
    # suffix of its own removal order.
    removals = sum(len(w.removed) for w in writers)
    history = snap.history
    figures["removals"] = removals
    figures["history records"] = len(history)
    figures["missing history records"] = max(0, min(removals, HISTORY_BOUND) - len(history))
    if len(history) != min(removals, HISTORY_BOUND):
        problems.append("history holds %d records, expected %d" % (len(history), min(removals, HISTORY_BOUND)))
    owner = {}
    for writer in writers:
        for key_id in writer.removed:
            owner[key_id] = writer
    seen = set()
    per_writer = {w.index: [] for w in writers}
    for record in history:
        key_id = record.get("key_number") if isinstance(record, dict) else None
        if key_id not in owner:
            problems.append("history record for a key never removed: %r" % (key_id,))
            continue
        if key_id in seen:
            problems.append("history holds %s twice" % key_id)
        seen.add(key_id)
        writer = owner[key_id]
        per_writer[writer.index].append(key_id)
        if record.get("key_product_name") != writer.products.get(key_id):
            problems.append("history %s: product %r" % (key_id, record.get("key_product_name")))
        name = record.get("filename")
        if name not in snap.backup:
            problems.append("history %s: backup file %r missing" % (key_id, name))
        elif snap.backup[name].decode() != writer.documents.get(key_id):
            problems.append("history %s: backup file %s holds another document" % (key_id, name))
    for writer in writers:
        got = per_writer[writer.index]
        want = list(reversed(writer.removed))[:len(got)]
        if got != want:
            problems.append("writer %d: history order %s, expected the newest removals %s"
                            % (writer.index, got[:6], want[:6]))
    # With at most 101 records, the history is all of them.
    if removals <= HISTORY_BOUND and seen != set(owner):
        problems.append("history misses removals: %s" % sorted(set(owner) - seen)[:10])

    backup_documents = {content.decode("utf-8", "replace") for content in snap.backup.values()}
    missing = [key_id for key_id, w in owner.items() if w.documents[key_id] not in backup_documents]
    figures["removed documents missing from backup"] = len(missing)
    for key_id in missing:
        problems.append("removed key %s: document not in backup" % key_id)

    # One more load over the final state must keep it as it is.
    code, out = installation.run("--get-key-number")
    if code != 0:
        problems.append("final --get-key-number exited %s: %s" % (code, out.strip()))
    after = installation.snapshot()
    if after.registry_error or set(after.active) != set(active) or len(after.history) != len(history):
        problems.append("a load over the final state changed it")
    return problems, figures


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("build_dir")
    parser.add_argument("--quick", action="store_true", help="4 writers x 15 operations")
    parser.add_argument("--writers", type=int)
    parser.add_argument("--ops", type=int)
    parser.add_argument("--readers", type=int, default=2)
    parser.add_argument("--seed", type=int, default=int(time.time()))
    parser.add_argument("--keep", action="store_true", help="keep the installation")
    args = parser.parse_args()
    writers_count = args.writers or (4 if args.quick else 8)
    ops = args.ops or (15 if args.quick else 50)
    corvent = stresslib.find_corvent(args.build_dir)

    installation = stresslib.Installation.fresh(corvent, prefix="corvent-concurrency-")
    print("concurrency: %d writers x %d operations, %d readers, seed %d, in %s"
          % (writers_count, ops, args.readers, args.seed, installation.base))
    main_setup_id = "TRV.00000001.0001"
    main_document = stresslib.property_key(main_setup_id, stresslib.MAIN_PRODUCT)
    code, out = installation.install(main_document)
    if code != 0:
        print("setup: installing the main key failed (%s): %s" % (code, out.strip()))
        return 2

    lock = threading.Lock()
    main_ids = {main_setup_id}
    main_docs = {main_document}
    writers = [Writer(i, installation, ops, args.seed * 100 + i, main_ids, main_docs, lock)
               for i in range(writers_count)]
    # The main key installed above is writer 0's first single-instance key.
    writers[0].single = main_setup_id
    writers[0].documents[main_setup_id] = main_document
    writers[0].products[main_setup_id] = stresslib.MAIN_PRODUCT
    stop = threading.Event()
    readers = [Reader(i, installation, stop, main_ids, main_docs, lock) for i in range(args.readers)]
    threads = [threading.Thread(target=r.run) for r in readers]
    writer_threads = [threading.Thread(target=w.run) for w in writers]
    started = time.monotonic()
    for thread in threads + writer_threads:
        thread.start()
    for thread in writer_threads:
        thread.join()
    stop.set()
    for thread in threads:
        thread.join()
    elapsed = time.monotonic() - started

    problems, figures = check_final(installation, writers)
    write_failures = [f for w in writers for f in w.failures]
    read_failures = [f for r in readers for f in r.failures]
    operations = sum(w.operations for w in writers)
    latencies = sorted(l for w in writers for l in w.latencies)
    reads = sum(r.reads for r in readers)

    print("writer operations:      %d in %.1f s (%.1f/s)" % (operations, elapsed, operations / elapsed))
    if latencies:
        print("writer latency:         median %.0f ms, max %.0f ms"
              % (1000 * latencies[len(latencies) // 2], 1000 * latencies[-1]))
    print("writer failures:        %d" % len(write_failures))
    print("reads:                  %d (%d 'not found')" % (reads, sum(r.not_found for r in readers)))
    print("reader failures:        %d" % len(read_failures))
    for name, value in figures.items():
        print("%-23s %d" % (name + ":", value))
    print("lost updates:           %d" % (figures.get("lost installs", 0)
                                         + figures.get("removed keys still active", 0)
                                         + figures.get("removed documents missing from backup", 0)
                                         + figures.get("missing history records", 0)))
    all_problems = write_failures + read_failures + problems
    for problem in all_problems[:40]:
        print("  FAIL " + problem)
    if len(all_problems) > 40:
        print("  ... %d more" % (len(all_problems) - 40))
    print("concurrency: %s" % ("FAILED (%d problems)" % len(all_problems) if all_problems else "ok"))
    if all_problems or args.keep:
        print("installation kept in %s" % installation.base)
    else:
        installation.remove()
    return 1 if all_problems else 0


if __name__ == "__main__":
    sys.exit(main())
