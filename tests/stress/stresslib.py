"""Shared pieces of the stress drivers: a throw-away installation of the
program, key documents, and reading the repository back from disk.

Standard library only; every driver imports this module from its own folder.
"""

import os
import re
import itertools
import shutil
import subprocess
import tempfile
import xmlrpc.client

PROPERTY_NS = "http://tarvo.example/xsd/product-key-1.x.xsd"
MAIN_PRODUCT = "tarvo-win"
TEMP_NAME = re.compile(r"^registry[A-Za-z0-9]{8}$")


def property_key(number, product):
    """A property key document; its keys never coexist with another key of
    the same product."""
    return (
        '<?xml version="1.0"?><doc><key xmlns="%s"><properties>'
        '<property><name>key-number</name><value>"%s"</value></property>'
        '<property><name>product</name><value>"%s"</value></property>'
        "<property><name>license_update_date</name><value>20270115</value></property>"
        "</properties></key></doc>\n" % (PROPERTY_NS, number, product)
    )


def additional_key(number, product):
    """An additional key in line form (single-instance as well)."""
    return (
        "-----BEGIN TARVO ADDITIONAL KEY-----\n"
        "product='%s'\n"
        "key_number='%s'\n"
        "license_update_date=20270201\n"
        "-----END TARVO ADDITIONAL KEY-----\n" % (product, number)
    )


def typed_key(key_id, product, multiple=True, format_name="brightloom-2"):
    """A typed-property key document: the only format that carries the
    `multiple` flag, so keys of one product with different numbers coexist.
    `key_id` is split at its last "." into number and version."""
    number, version = key_id.rsplit(".", 1)
    return (
        '<?xml version="1.0" encoding="UTF-8"?>\n'
        '<license format="%s">\n'
        '  <product type="string">%s</product>\n'
        '  <key-number type="string">%s</key-number>\n'
        '  <key-version type="string">%s</key-version>\n'
        '  <update-date type="date">2027-03-01</update-date>\n'
        '  <multiple type="boolean">%s</multiple>\n'
        "  <description><keytype>Stress</keytype></description>\n"
        "</license>\n" % (format_name, product, number, version, "true" if multiple else "false")
    )


class RegistryError(Exception):
    pass


def parse_registry_text(text):
    """The root struct of a registry document (an XML-RPC value)."""
    if not text.strip():
        raise RegistryError("empty registry document")
    body = text
    if body.lstrip().startswith("<?xml"):
        end = body.find("?>")
        if end < 0:
            raise RegistryError("broken XML declaration")
        body = body[end + 2:]
    wrapped = ('<?xml version="1.0" encoding="UTF-8"?><methodResponse><params><param>'
               + body + "</param></params></methodResponse>")
    try:
        params, _ = xmlrpc.client.loads(wrapped)
    except Exception as error:  # ExpatError, ResponseError, ValueError ...
        raise RegistryError("registry does not parse: %s" % error)
    if len(params) != 1 or not isinstance(params[0], dict):
        raise RegistryError("registry root is not a struct")
    return params[0]


def read_registry(path):
    try:
        with open(path, "rb") as stream:
            data = stream.read()
    except FileNotFoundError:
        raise RegistryError("registry.xml is missing")
    except OSError as error:
        raise RegistryError("registry.xml cannot be read: %s" % error)
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise RegistryError("registry.xml is not UTF-8")
    return parse_registry_text(text)


def read_bytes(path):
    with open(path, "rb") as stream:
        return stream.read()


def directory_files(path):
    """name -> bytes of every regular file in `path` (empty when missing)."""
    result = {}
    try:
        names = os.listdir(path)
    except FileNotFoundError:
        return result
    for name in names:
        full = os.path.join(path, name)
        if os.path.isfile(full) and not os.path.islink(full):
            try:
                result[name] = read_bytes(full)
            except OSError:
                pass
    return result


class Snapshot:
    """The repository as found on disk."""

    def __init__(self, repository):
        self.repository = repository
        self.registry_error = None
        self.root = None
        try:
            self.root = read_registry(os.path.join(repository, "registry.xml"))
        except RegistryError as error:
            self.registry_error = str(error)
        self.keys = directory_files(os.path.join(repository, "keys"))
        self.backup = directory_files(os.path.join(repository, "backup"))
        self.instances = directory_files(os.path.join(repository, "instances"))
        self.temporaries = sorted(n for n in os.listdir(repository) if TEMP_NAME.match(n))

    @property
    def active(self):
        if self.root is None:
            return {}
        active = self.root.get("active", {})
        return active if isinstance(active, dict) else {}

    @property
    def history(self):
        if self.root is None:
            return []
        history = self.root.get("history", [])
        return history if isinstance(history, list) else []

    def entry_problems(self):
        """Registry entries that do not describe a stored key."""
        problems = []
        for key_id, entry in self.active.items():
            if not isinstance(entry, dict):
                problems.append("%s: entry is not a struct" % key_id)
                continue
            for member in ("update_time", "key_product_name"):
                if member not in entry:
                    problems.append("%s: entry lacks %s" % (key_id, member))
            name = entry.get("filename")
            if not isinstance(name, str) or name not in self.keys:
                problems.append("%s: file %r not in keys" % (key_id, name))
        return problems

    def unregistered_files(self):
        named = {e.get("filename") for e in self.active.values() if isinstance(e, dict)}
        return sorted(n for n in self.keys if n not in named)

    def document_of(self, key_id):
        entry = self.active.get(key_id)
        if not isinstance(entry, dict):
            return None
        return self.keys.get(entry.get("filename"))

    def backup_contents(self):
        return set(self.backup.values())


class Installation:
    """A product root with an empty repository, its own configuration store
    and its own TMPDIR, all below `base`."""

    def __init__(self, base, corvent, handler=True):
        self.base = base
        self.corvent = corvent
        self.root = os.path.join(base, "root")
        self.repository = os.path.join(self.root, "admin", "repository")
        self.tmpdir = os.path.join(base, "tmp")
        self.sources = os.path.join(base, "sources")
        for sub in ("keys", "backup", "lock", "restart"):
            os.makedirs(os.path.join(self.repository, sub), exist_ok=True)
        os.makedirs(os.path.join(self.root, "admin", "logs"), exist_ok=True)
        os.makedirs(self.tmpdir, exist_ok=True)
        os.makedirs(self.sources, exist_ok=True)
        with open(os.path.join(self.repository, "info"), "w") as stream:
            stream.write("qv-key-repository-1.0\n")
        if handler:
            path = os.path.join(self.repository, "restart", "noop")
            with open(path, "w") as stream:
                stream.write("#!/bin/sh\nexit 0\n")
            os.chmod(path, 0o755)
        self.store = os.path.join(base, "registry.reg")
        with open(self.store, "w") as stream:
            stream.write(
                "Windows Registry Editor Version 5.00\n\n"
                "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarvo\\ZRA Config\\Config]\n"
                '"PRODUCT_ROOT_D"="%s"\n'
                '"CrashDumpsEnabled"=dword:00000000\n' % self.root
            )
        self._serial = itertools.count(1)

    @classmethod
    def fresh(cls, corvent, prefix="corvent-stress-", handler=True):
        return cls(tempfile.mkdtemp(prefix=prefix), corvent, handler)

    def copy_to(self, base):
        """An identical installation (same repository content) below `base`."""
        shutil.copytree(self.base, base, symlinks=True)
        clone = Installation.__new__(Installation)
        clone.__dict__.update(self.__dict__)
        clone.base = base
        clone.root = os.path.join(base, "root")
        clone.repository = os.path.join(clone.root, "admin", "repository")
        clone.tmpdir = os.path.join(base, "tmp")
        clone.sources = os.path.join(base, "sources")
        clone.store = os.path.join(base, "registry.reg")
        with open(clone.store, "w") as stream:
            with open(self.store) as original:
                stream.write(original.read().replace(self.root, clone.root))
        return clone

    def remove(self):
        shutil.rmtree(self.base, ignore_errors=True)

    def environment(self, extra=None):
        env = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD",)}
        env["TARVO_REGISTRY"] = self.store
        env["TMPDIR"] = self.tmpdir
        if extra:
            env.update(extra)
        return env

    def source_file(self, document, name=None):
        # next() on a count is atomic, so threads never share a name.
        path = os.path.join(self.sources, name or ("key%06d" % next(self._serial)))
        with open(path, "w") as stream:
            stream.write(document)
        return path

    def command(self, *arguments):
        return [self.corvent] + list(arguments)

    def run(self, *arguments, extra_env=None, timeout=60):
        """(exit code, standard output text); exit code -9 etc. for a signal,
        None when the command hung past `timeout`."""
        try:
            done = subprocess.run(self.command(*arguments), env=self.environment(extra_env),
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                  stdin=subprocess.DEVNULL, timeout=timeout)
        except subprocess.TimeoutExpired as expired:
            out = expired.stdout or b""
            return None, out.decode("utf-8", "replace")
        return done.returncode, done.stdout.decode("utf-8", "replace")

    def spawn(self, *arguments, extra_env=None):
        return subprocess.Popen(self.command(*arguments), env=self.environment(extra_env),
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                stdin=subprocess.DEVNULL)

    def install(self, document, extra_env=None, timeout=60):
        return self.run("--install", "--source-file=" + self.source_file(document),
                        extra_env=extra_env, timeout=timeout)

    def remove_key(self, key_id, extra_env=None, timeout=60):
        return self.run("--remove-additional", "--key-file=" + key_id,
                        extra_env=extra_env, timeout=timeout)

    def snapshot(self):
        return Snapshot(self.repository)


def find_corvent(build_dir):
    path = os.path.join(os.path.abspath(build_dir), "corvent")
    if not os.access(path, os.X_OK):
        raise SystemExit("no executable %s (build the corvent target first)" % path)
    return path


def looks_like_not_found(output):
    """A reader's failure that only says the key (or its file) was not there."""
    text = output.lower()
    return ("cannot find a key" in text or "no such file" in text
            or "not found" in text)


SHIM_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "fault_shim.c")


def fault_shim(build_dir):
    """Path of fault_shim.so: the one CMake built next to the program's build,
    else compiled here with the system C compiler into a cache folder."""
    built = os.path.join(os.path.abspath(build_dir), "tests", "stress", "fault_shim.so")
    if os.path.exists(built) and os.path.getmtime(built) >= os.path.getmtime(SHIM_SOURCE):
        return built
    cache = os.path.join(tempfile.gettempdir(), "corvent-stress-shim-%d" % os.getuid())
    os.makedirs(cache, exist_ok=True)
    target = os.path.join(cache, "fault_shim.so")
    if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(SHIM_SOURCE):
        compiler = os.environ.get("CC", "cc")
        draft = target + ".%d" % os.getpid()
        subprocess.run([compiler, "-O2", "-Wall", "-shared", "-fPIC", "-o", draft, SHIM_SOURCE, "-ldl"],
                       check=True)
        os.replace(draft, target)
    return target


def shim_environment(shim, call, n, log, path_filter, errno_name="EIO", action="fail", sticky=False):
    return {
        "LD_PRELOAD": shim,
        "FAULT_CALL": call,
        "FAULT_N": str(n),
        "FAULT_ERRNO": errno_name,
        "FAULT_ACTION": action,
        "FAULT_STICKY": "1" if sticky else "0",
        "FAULT_PATH": path_filter,
        "FAULT_LOG": log,
    }


def read_fault_log(path):
    """(counted calls, the injected call's line or None)."""
    try:
        with open(path, errors="replace") as stream:
            lines = stream.read().splitlines()
    except FileNotFoundError:
        return [], None
    hit = next((line for line in lines if line.startswith("FAULT ")), None)
    return lines, hit


class Op:
    """One changing command: install of `document` (key `key_id` of
    `product`) or removal of `key_id`."""

    def __init__(self, kind, key_id, product, document=None, multiple=False):
        self.kind = kind
        self.key_id = key_id
        self.product = product
        self.document = document
        self.multiple = multiple

    def run(self, installation, extra_env=None, timeout=60):
        if self.kind == "fetch":
            return installation.run("--fetch", extra_env=extra_env, timeout=timeout)
        if self.kind == "number":
            return installation.run("--get-key-number", extra_env=extra_env, timeout=timeout)
        if self.kind == "install":
            return installation.install(self.document, extra_env=extra_env, timeout=timeout)
        return installation.remove_key(self.key_id, extra_env=extra_env, timeout=timeout)

    def spawn(self, installation):
        if self.kind == "install":
            source = installation.source_file(self.document)
            return installation.spawn("--install", "--source-file=" + source)
        return installation.spawn("--remove-additional", "--key-file=" + self.key_id)

    def targets(self, before):
        """Installed keys (ID -> product) the command may take out."""
        if self.kind in ("fetch", "number"):
            return set()
        if self.kind == "remove":
            return {self.key_id} & set(before)
        if self.multiple:
            return set()
        return {key_id for key_id, product in before.items() if product == self.product}

    def __str__(self):
        return "%s %s" % (self.kind, self.key_id or "")


def active_products(snapshot):
    return {key_id: entry.get("key_product_name") for key_id, entry in snapshot.active.items()
            if isinstance(entry, dict)}


class Verdict:
    """How a repository compares with the state before one command."""

    def __init__(self):
        self.state = None          # "old", "new" or "between"
        self.lost = []             # keys that had to stay and are gone
        self.unexpected = []       # active keys that nobody installed
        self.documents_lost = []   # taken-out keys whose document is nowhere
        self.broken_entries = []   # entries without their file (unknown keys)
        self.mismatched = []       # entries whose file holds another document
        self.unregistered = []     # key documents in "keys" that no entry names
        self.junk = []             # other files in "keys" that no entry names
        self.unrecorded = []       # taken-out keys without a history record
        self.duplicates = []       # single-instance products with two keys
        self.finished = []         # interrupted removals the load finished
        self.registry_error = None

    def serious(self):
        """Problems that lose a key or the registry: never acceptable."""
        problems = []
        if self.registry_error:
            problems.append("registry.xml: " + self.registry_error)
        problems += ["key lost: %s" % k for k in self.lost]
        problems += ["document lost: %s" % k for k in self.documents_lost]
        problems += ["unknown key appeared: %s" % k for k in self.unexpected]
        problems += ["entry %s names a file holding another document" % k for k in self.mismatched]
        problems += ["keys/%s is named by no entry" % k for k in self.unregistered]
        return problems


def history_ids_of(snapshot):
    return [r.get("key_number") if isinstance(r, dict) else None for r in snapshot.history]


def broken_entries_of(snapshot):
    return {key_id for key_id in snapshot.active if snapshot.document_of(key_id) is None}


def judge(before, before_history, op, snapshot, documents, single_products, before_broken=()):
    """Verdict of `snapshot` (taken after a load that followed the command)
    against `before` (ID -> product of the active keys before the command)
    and `before_history` (the history's key IDs then, newest first).
    `documents` maps every key ID ever installed to its document;
    `single_products` are the products whose keys replace each other;
    `before_broken` the entries that were already without their file."""
    verdict = Verdict()
    if snapshot.registry_error:
        verdict.registry_error = snapshot.registry_error
        verdict.state = "between"
        return verdict
    after = active_products(snapshot)
    targets = op.targets(before)
    new = {op.key_id} if op.kind == "install" else set()
    backup = snapshot.backup_contents()
    # An entry left without its file by an interrupted removal, whose
    # document is in "backup": the loader drops it when an installed key of
    # its product conflicts with it, which finishes that removal (without a
    # history record). The key was taken out by the earlier command, not
    # lost by this one.
    verdict.finished = sorted(
        k for k in (set(before_broken) & set(before)) - targets
        if k not in after and documents.get(k, "").encode() in backup)
    before = {k: p for k, p in before.items() if k not in verdict.finished}
    verdict.lost = sorted(set(before) - targets - set(after))
    verdict.unexpected = sorted(set(after) - set(before) - new)
    history_ids = {r.get("key_number") for r in snapshot.history if isinstance(r, dict)}
    for key_id in sorted(targets - set(after)):
        if documents.get(key_id, "").encode() not in backup:
            verdict.documents_lost.append(key_id)
        if key_id not in history_ids:
            verdict.unrecorded.append(key_id)
    for key_id, entry in snapshot.active.items():
        stored = snapshot.document_of(key_id)
        if stored is None:
            if key_id not in before_broken:
                verdict.broken_entries.append(key_id)
        elif key_id in documents and stored != documents[key_id].encode():
            verdict.mismatched.append(key_id)
    known = {document.encode() for document in documents.values()}
    for name in snapshot.unregistered_files():
        if snapshot.keys[name] in known:
            verdict.unregistered.append(name)
        else:
            verdict.junk.append(name)
    # Only the command's own product can gain a second key.
    for product in set(single_products) & {op.product}:
        holders = [k for k, p in after.items() if p == product]
        if len([k for k, p in before.items() if p == product]) > 1:
            continue
        if len(holders) > 1:
            verdict.duplicates.append("%s: %s" % (product, ", ".join(sorted(holders))))

    gone = set(before) - set(after)
    if set(after) == set(before) and history_ids_of(snapshot) == list(before_history):
        verdict.state = "old"
    elif (op.kind == "install" and op.key_id in after and gone <= targets
          and len(gone) == (1 if targets else 0) and not verdict.unrecorded
          and not verdict.broken_entries):
        verdict.state = "new"
    elif (op.kind == "remove" and gone == targets and set(after) <= set(before)
          and not verdict.unrecorded and not verdict.broken_entries):
        verdict.state = "new"
    else:
        verdict.state = "between"
    return verdict
