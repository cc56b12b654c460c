#!/usr/bin/env python3
"""Runs the program against hostile inputs and prints, for each, the exit
code, the wall time, the peak resident memory and what it left behind.

    python3 bench/hostile.py [path/to/corvent ...]

With several binaries (an older build first) the table puts them side by
side. Every case runs in a throw-away installation; cases that need root
(tmpfs mounts, the shared lock directory) are skipped without it. Nothing
here decides pass or fail: the end-to-end tests do that. This is the
instrument that gives the figures.
"""

import fcntl
import io
import os
import select
import signal
import subprocess
import sys
import tarfile
import tempfile
import time
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "stress"))
import stresslib  # noqa: E402

GIB = 1 << 30
TIMEOUT = 180
KEY = stresslib.property_key("HOSTILE.0001", "tarvo-win")


class Result:
    def __init__(self, code, seconds, peak_kib, out, note=""):
        self.code = code
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.out = out
        self.note = note

    def cell(self):
        code = "hung" if self.code is None else str(self.code)
        text = "%s, %.2f s, %.1f MiB" % (code, self.seconds, self.peak_kib / 1024.0)
        return text + ("; " + self.note if self.note else "")


def run(inst, arguments, stdin=None, stdout=None, env=None, timeout=TIMEOUT):
    """Runs the program, returns a Result; a run past `timeout` is killed and
    reported as hung."""
    command = inst.command(*arguments)
    pipe_out = stdout is None
    started = time.monotonic()
    child = subprocess.Popen(command, env=inst.environment(env), stdin=stdin or subprocess.DEVNULL,
                             stdout=subprocess.PIPE if pipe_out else stdout,
                             stderr=subprocess.STDOUT if pipe_out else subprocess.DEVNULL)
    out = b""
    deadline = started + timeout
    if pipe_out:
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                break
            ready, _, _ = select.select([child.stdout], [], [], left)
            if not ready:
                break
            chunk = os.read(child.stdout.fileno(), 1 << 16)
            if not chunk:
                break
            out += chunk
    hung = False
    while True:
        pid, status, usage = os.wait4(child.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() > deadline:
            child.kill()
            hung = True
        time.sleep(0.05)
    child.returncode = 0
    if child.stdout:
        child.stdout.close()
    seconds = time.monotonic() - started
    if hung:
        code = None
    elif os.WIFSIGNALED(status):
        code = 128 + os.WTERMSIG(status)
    else:
        code = os.WEXITSTATUS(status)
    return Result(code, seconds, usage.ru_maxrss, out.decode("utf-8", "replace"))


def leftovers(inst):
    names = [n for n in os.listdir(inst.tmpdir) if n.startswith("{")]
    return "%d folder(s) left in TMPDIR" % len(names) if names else ""


def first_line(text, limit=90):
    line = text.strip().splitlines()[0] if text.strip() else ""
    return line[:limit]


# --- the sources ------------------------------------------------------------

def sparse_tgz(inst):
    plain = os.path.join(inst.base, "sparse.key")
    with open(plain, "wb") as stream:
        stream.write(KEY.encode())
        stream.truncate(len(KEY) + GIB)
    archive = os.path.join(inst.sources, "sparse.tgz")
    subprocess.run(["tar", "-C", inst.base, "-czSf", archive, "sparse.key"], check=True)
    os.unlink(plain)
    return archive


def zero_stream(size):
    chunk = bytes(1 << 20)
    for _ in range(size // len(chunk)):
        yield chunk


def zip_bomb(inst):
    archive = os.path.join(inst.sources, "bomb.zip")
    with zipfile.ZipFile(archive, "w", zipfile.ZIP_DEFLATED, compresslevel=9) as zf:
        with zf.open("key.xml", "w", force_zip64=True) as entry:
            entry.write(KEY.encode())
            for chunk in zero_stream(GIB):
                entry.write(chunk)
    return archive


def gzip_bomb(inst):
    archive = os.path.join(inst.sources, "bomb.key.gz")
    compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
    with open(archive, "wb") as stream:
        stream.write(compressor.compress(KEY.encode()))
        for chunk in zero_stream(GIB):
            stream.write(compressor.compress(chunk))
        stream.write(compressor.flush())
    return archive


def entity_document(inst):
    """One 100 KB internal entity referenced from 20,000 attributes of the
    root of a typed-property key, whose reader looks at the root's
    attributes."""
    entity = "x" * 100000
    uses = "".join(' a%d="&e;"' % i for i in range(20000))
    document = stresslib.typed_key("HOSTILE.0001", "tarvo-win", multiple=False)
    document = document.replace('<?xml version="1.0" encoding="UTF-8"?>\n',
                                '<?xml version="1.0" encoding="UTF-8"?>\n'
                                '<!DOCTYPE license [<!ENTITY e "%s">]>\n' % entity)
    document = document.replace('<license format="brightloom-2"',
                                '<license format="brightloom-2"' + uses)
    return inst.source_file(document, "entity.xml")


def deep_tar(inst):
    archive = os.path.join(inst.sources, "deep.tar")
    with tarfile.open(archive, "w", format=tarfile.PAX_FORMAT) as tar:
        path = ""
        for _ in range(2200):
            path = path + "d/" if path else "d/"
            info = tarfile.TarInfo(path.rstrip("/"))
            info.type = tarfile.DIRTYPE
            info.mode = 0o755
            tar.addfile(info)
        info = tarfile.TarInfo(path + "key.xml")
        data = KEY.encode()
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    return archive


def nul_then_zip(inst):
    buffer = io.BytesIO()
    with zipfile.ZipFile(buffer, "w") as zf:
        zf.writestr("other.xml", stresslib.property_key("OTHER.0002", "tarvo-win"))
    path = os.path.join(inst.sources, "nul-zip.key")
    with open(path, "wb") as stream:
        stream.write(KEY.encode() + b"\0" + buffer.getvalue())
    return path


# --- the cases --------------------------------------------------------------

def case_sparse_tgz(inst):
    result = run(inst, ["--install", "--source-file=" + sparse_tgz(inst)])
    sizes = [os.path.getsize(os.path.join(inst.repository, "keys", n))
             for n in os.listdir(os.path.join(inst.repository, "keys"))]
    result.note = "; ".join(x for x in [first_line(result.out), leftovers(inst),
                                        "keys/ holds %d bytes" % sum(sizes) if sizes else ""] if x)
    return result


def case_install(make):
    def case(inst):
        result = run(inst, ["--install", "--source-file=" + make(inst)])
        result.note = "; ".join(x for x in [first_line(result.out), leftovers(inst)] if x)
        return result
    return case


def case_dev_zero(inst):
    result = run(inst, ["--fetch-file", "--source-file=/dev/zero"], timeout=60)
    result.note = first_line(result.out)
    return result


def case_entity_later_load(inst):
    run(inst, ["--install", "--source-file=" + entity_document(inst)])
    result = run(inst, ["--get-key-number"])
    result.note = "later load: " + first_line(result.out)
    return result


def case_carriage_return(inst):
    document = stresslib.property_key("CR&#13;.0001", "tarvo-win")
    first = run(inst, ["--install", "--source-file=" + inst.source_file(document)])
    snapshot = inst.snapshot()
    note = "install: %s; active after: %d, files in keys/: %d" % (
        first_line(first.out) or "ok", len(snapshot.active),
        len(os.listdir(os.path.join(inst.repository, "keys"))))
    run(inst, ["--get-key-number"])
    try:
        active = len(inst.snapshot().active)
    except Exception as error:  # a registry that does not parse is a finding too
        active = "unreadable (%s)" % error
    first.note = note + "; active after next load: %s" % active
    return first


def case_nul_then_zip(inst):
    source = nul_then_zip(inst)
    number = run(inst, ["--get-key-number", "--key-file=" + source])
    install = run(inst, ["--install", "--source-file=" + source])
    fetched = run(inst, ["--fetch"])
    install.note = "number: %s; install: %s; fetch prints %d bytes%s" % (
        first_line(number.out), first_line(install.out) or "ok", len(fetched.out),
        ", differs from the document" if fetched.out != KEY else "")
    return install


def fifo_at(relative):
    def case(inst):
        path = os.path.join(inst.repository, relative)
        if relative.startswith("keys/"):
            run(inst, ["--install", "--source-file=" + inst.source_file(KEY)])
            keys = os.listdir(os.path.join(inst.repository, "keys"))
            path = os.path.join(inst.repository, "keys", keys[0])
        if os.path.exists(path):
            os.unlink(path)
        os.mkfifo(path)
        result = run(inst, ["--fetch"], timeout=10)
        result.note = first_line(result.out)
        return result
    return case


def case_hard_link_lock(inst):
    victim = os.path.join(inst.base, "victim")
    with open(victim, "w") as stream:
        stream.write("precious\n")
    lock = os.path.join(inst.repository, "lock", "repository")
    if os.path.exists(lock):
        os.unlink(lock)
    os.link(victim, lock)
    result = run(inst, ["--install", "--source-file=" + inst.source_file(KEY)])
    result.note = "%s; linked file now %d bytes" % (first_line(result.out) or "ok",
                                                   os.path.getsize(victim))
    return result


def case_foreign_lock(inst):
    if os.geteuid() != 0:
        return None
    path = "/run/lock/corvent-tarvolog_debug_mutex"
    created = not os.path.exists(path)
    holder = subprocess.Popen(["flock", path, "sleep", "30"])
    time.sleep(0.5)
    try:
        result = run(inst, ["--remove-additional", "--key-file=nothing"], timeout=10)
    finally:
        holder.send_signal(signal.SIGTERM)
        holder.wait()
        if created:
            os.unlink(path)
    result.note = "with the debug-log mutex file held by another process"
    return result


def case_closed_pipe(arguments):
    def case(inst):
        read_end, write_end = os.pipe()
        os.close(read_end)
        result = run(inst, arguments, stdout=write_end)
        os.close(write_end)
        return result
    return case


def case_full_device(inst):
    with open("/dev/full", "wb") as full:
        return run(inst, ["--get-key-number", "--source-file=" + inst.source_file(KEY)],
                   stdout=full)


def with_tmpfs(inst, where, size):
    os.makedirs(where, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%s" % size, "tmpfs", where], check=True)


def case_full_tmpdir(kind):
    def case(inst):
        if os.geteuid() != 0:
            return None
        document = KEY.replace("</doc>", "<!--%s--></doc>" % ("p" * 200000))
        source = os.path.join(inst.sources, "big" + kind)
        if kind == ".zip":
            with zipfile.ZipFile(source, "w", zipfile.ZIP_DEFLATED) as zf:
                zf.writestr("key.xml", document)
        elif kind == ".tgz":
            with tarfile.open(source, "w:gz") as tar:
                info = tarfile.TarInfo("key.xml")
                info.size = len(document)
                tar.addfile(info, io.BytesIO(document.encode()))
        else:
            compressor = zlib.compressobj(9, zlib.DEFLATED, 31)
            with open(source, "wb") as stream:
                stream.write(compressor.compress(document.encode()) + compressor.flush())
        with_tmpfs(inst, inst.tmpdir, "64k")
        try:
            result = run(inst, ["--fetch-file", "--source-file=" + source])
            printed = result.out
            nuls = printed.count("\0")
            result.note = "%s; printed %d bytes, %d NUL, %s" % (
                first_line(printed.replace("\0", "")), len(printed), nuls,
                "all of the document" if printed == document else "not the document")
        finally:
            subprocess.run(["umount", inst.tmpdir], check=False)
        return result
    return case


def case_full_repository(inst):
    if os.geteuid() != 0:
        return None
    keys = os.path.join(inst.repository, "keys")
    with_tmpfs(inst, keys, "64k")
    try:
        document = KEY.replace("</doc>", "<!--%s--></doc>" % ("p" * 200000))
        result = run(inst, ["--install", "--source-file=" + inst.source_file(document)])
        result.note = first_line(result.out, 140)
    finally:
        subprocess.run(["umount", keys], check=False)
    return result


UNKNOWN_ENTRY = (
    "<member><name>UNKNOWN%05d.0001</name>\n<value><struct>\n"
    "<member><name>update_time</name>\n"
    "<value><dateTime.iso8601>20270115T19:06:21</dateTime.iso8601></value></member>\n"
    "<member><name>filename</name>\n<value><string>gone%05d</string></value></member>\n"
    "<member><name>key_product_name</name>\n<value><string>addon%05d</string></value></member>\n"
    "</struct></value></member>\n")


def unknown_entries(count):
    """A registry whose active entries name key files that are gone: the
    load keeps them as unknown keys."""
    def case(inst):
        run(inst, ["--install", "--source-file=" + inst.source_file(KEY)])
        registry = os.path.join(inst.repository, "registry.xml")
        with open(registry) as stream:
            text = stream.read()
        marker = "<member><name>active</name>\n<value><struct>\n"
        entries = "".join(UNKNOWN_ENTRY % (i, i, i) for i in range(count))
        with open(registry, "w") as stream:
            stream.write(text.replace(marker, marker + entries))
        document = stresslib.property_key("HOSTILE.0002", "tarvo-win")
        result = run(inst, ["--install", "--source-file=" + inst.source_file(document)])
        result.note = first_line(result.out) or "second install into %d unknown entries" % count
        return result
    return case


CASES = [
    ("sparse .tgz entry: key + 1 GiB hole", case_sparse_tgz),
    ("zip entry expanding to 1 GiB", case_install(zip_bomb)),
    ("plain .gz expanding to 1 GiB", case_install(gzip_bomb)),
    ("--source-file=/dev/zero", case_dev_zero),
    ("full TMPDIR, --fetch-file of a .zip", case_full_tmpdir(".zip")),
    ("full TMPDIR, --fetch-file of a .tgz", case_full_tmpdir(".tgz")),
    ("full TMPDIR, --fetch-file of a .gz", case_full_tmpdir(".key.gz")),
    ("349 KB document, 100 KB entity x 20,000: install", case_install(entity_document)),
    ("same document installed: the next load", case_entity_later_load),
    ("archive with a folder deeper than PATH_MAX", case_install(deep_tar)),
    ("key number holding a carriage return (&#13;)", case_carriage_return),
    ("document + NUL + zip", case_nul_then_zip),
    ("FIFO at info (--fetch)", fifo_at("info")),
    ("FIFO at a stored key (--fetch)", fifo_at("keys/")),
    ("hard link at lock/repository", case_hard_link_lock),
    ("debug-log mutex held by another user", case_foreign_lock),
    ("usage text to a closed pipe", case_closed_pipe(["--bogus"])),
    ("error report to a closed pipe", case_closed_pipe(["--fetch", "--key-file=none"])),
    ("--get-key-number to a closed pipe", case_closed_pipe(["--get-key-number",
                                                            "--source-file=/etc/hostname"])),
    ("--get-key-number > /dev/full", case_full_device),
    ("full repository file system: install", case_full_repository),
    ("install into 1,000 unknown entries", unknown_entries(1000)),
    ("install into 10,000 unknown entries", unknown_entries(10000)),
]


def main():
    binaries = [os.path.abspath(b) for b in sys.argv[1:]] or [stresslib.find_corvent("build")]
    rows = []
    for title, case in CASES:
        cells = []
        for binary in binaries:
            inst = stresslib.Installation.fresh(binary, prefix="corvent-hostile-")
            try:
                result = case(inst)
                cells.append(result.cell() if result else "skipped (needs root)")
            except Exception as error:
                cells.append("could not run: %s" % error)
            finally:
                inst.remove()
        rows.append((title, cells))
        print("| %s | %s |" % (title, " | ".join(cells)), flush=True)


if __name__ == "__main__":
    main()
