"""A throw-away installation that looks like a real one, for the examples of
the documentation to run in: tmpfs on /opt/tarvo and /etc/tarvo inside a
private mount namespace, corvent's default store, the panel's repository,
the sample files the examples name, and corvent first on PATH."""

import json
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

PRODUCT_ROOT = "/opt/tarvo"
STORE_FOLDER = "/etc/tarvo"
STORE = STORE_FOLDER + "/registry.reg"
REPOSITORY = PRODUCT_ROOT + "/admin/repository"

# Set in the environment of the copy of the checker that runs inside the
# namespace: the mount namespace of the process that started it, which the
# copy must not share.
_PARENT_NAMESPACE = "CORVENT_DOCS_PARENT_MNT_NS"


def mount_namespace():
    """This process's mount namespace, or None when /proc cannot tell (not
    mounted, as in a bare chroot)."""
    try:
        return os.readlink("/proc/self/ns/mnt")
    except OSError:
        return None


def in_private_namespace():
    parent = os.environ.get(_PARENT_NAMESPACE)
    current = mount_namespace()
    return bool(parent) and current is not None and parent != current


def why_not_isolated():
    """None when this process may enter a private mount namespace, else the
    reason it cannot (the examples are then skipped)."""
    if os.geteuid() != 0:
        return "not running as root"
    if shutil.which("unshare") is None:
        return "unshare is not installed"
    if mount_namespace() is None:
        return "/proc/self/ns/mnt cannot be read (is /proc mounted?)"
    probe = subprocess.run(["unshare", "--mount", "--propagation", "private", "true"],
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        return "unshare --mount fails: " + probe.stderr.decode(errors="replace").strip()
    return None


def reexecute_isolated():
    """Runs this checker again, with the same arguments, in a private mount
    namespace, and exits with its status."""
    env = dict(os.environ)
    env[_PARENT_NAMESPACE] = mount_namespace()
    argv = ["unshare", "--mount", "--propagation", "private", sys.executable] + sys.argv
    sys.stdout.flush()
    os.execvpe("unshare", argv, env)


def property_key(number, product, lim_date="20301231"):
    return """<?xml version="1.0" encoding="UTF-8"?>
<key-document>
  <key xmlns="http://tarvo.example/xsd/product-key-1.x.xsd">
    <properties>
      <property><name>key-number</name><value>"%s"</value></property>
      <property><name>product</name><value>"%s"</value></property>
      <property><name>license_update_date</name><value>20270115</value></property>
      <property><name>lim_date</name><value>%s</value></property>
      <property><name>domains</name><value>unlimited</value></property>
    </properties>
  </key>
</key-document>
""" % (number, product, lim_date)


ADDON_KEY = """-----BEGIN TARVO ADDITIONAL KEY-----
# add-on key
product='tarvo-antivirus'
key_number='ADD00007.0003'
license_update_date=20270201
lim_date=20301231
-----END TARVO ADDITIONAL KEY-----
"""

TYPED_PROPERTY_KEY = """<?xml version="1.0" encoding="UTF-8"?>
<license format="brightloom-2">
  <product type="string">tarvo-backup</product>
  <key-number type="string">BKP.4321</key-number>
  <key-version type="string">0005</key-version>
  <update-date type="date">2027-03-01</update-date>
  <description>
    <keytype>Backup Manager</keytype>
    <property value="50">backups</property>
  </description>
</license>
"""

# The installation the examples start from (also what a README transcript
# may show): the main key TRV.00001234.0001 installed; in the working folder
# renewal.eml (its renewal TRV.00001234.0003, armoured as sent by mail),
# addon.zip (the add-on key ADD00007.0003 of tarvo-antivirus) and key.zip
# (the tarvo-backup key BKP.4321.0005). The checker keeps its own keys
# (the first main key, and TRV.00001234.0002 that the handler proof installs)
# in a folder of its own.
INITIAL_KEY = "TRV.00001234.0001"
HANDLER_PROOF_KEY = "TRV.00001234.0002"


class Installation:
    def __init__(self, corvent, store_text):
        self.corvent = os.path.abspath(corvent)
        self.store_text = store_text
        self.scratch = tempfile.mkdtemp(prefix="corvent-docs-")
        self.work = os.path.join(self.scratch, "work")
        self.private = os.path.join(self.scratch, "checker")
        self.bin = os.path.join(self.scratch, "bin")
        self.created = []
        self.mounted = []

    # --- set-up and tear-down -------------------------------------------

    def __enter__(self):
        try:
            self._mount(PRODUCT_ROOT)
            self._mount(STORE_FOLDER)
            self._make_repository()
            self._make_samples()
            self._install_initial_key()
        except BaseException:
            self.__exit__(None, None, None)
            raise
        return self

    def __exit__(self, *exc):
        for point in reversed(self.mounted):
            subprocess.run(["umount", point], check=False)
        self.mounted = []
        for folder in reversed(self.created):
            try:
                os.rmdir(folder)
            except OSError:
                pass
        self.created = []
        shutil.rmtree(self.scratch, ignore_errors=True)
        return False

    def _mount(self, point):
        if not in_private_namespace():
            raise RuntimeError("refusing to mount on %s outside a private mount namespace" % point)
        # A mount point that has to be made is removed again afterwards.
        missing = []
        folder = point
        while not os.path.exists(folder):
            missing.append(folder)
            folder = os.path.dirname(folder)
        for folder in reversed(missing):
            os.mkdir(folder)
            self.created.append(folder)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755,size=64m", "tmpfs", point],
                       check=True)
        self.mounted.append(point)

    def _make_repository(self):
        for name in ("keys", "backup", "lock", "restart"):
            os.makedirs(os.path.join(REPOSITORY, name))
        os.makedirs(os.path.join(PRODUCT_ROOT, "admin", "logs"))
        _write(os.path.join(REPOSITORY, "info"), "qv-key-repository-1.0\n")
        _write(STORE, self.store_text)

    def _make_samples(self):
        for folder in (self.work, self.private, self.bin):
            os.makedirs(folder)
        os.symlink(self.corvent, os.path.join(self.bin, "corvent"))
        _write(os.path.join(self.private, "main.xml"), property_key(INITIAL_KEY, "tarvo-win"))
        _write(os.path.join(self.private, "second.xml"),
               property_key(HANDLER_PROOF_KEY, "tarvo-win"))
        renewal = os.path.join(self.private, "renewal.xml")
        _write(renewal, property_key("TRV.00001234.0003", "tarvo-win"))
        with open(renewal, "rb") as f:
            encoded = subprocess.run(["uuencode", "renewal.xml"], stdin=f, stdout=subprocess.PIPE,
                                     check=True).stdout.decode()
        _write(os.path.join(self.work, "renewal.eml"),
               "Hello,\nplease find your renewed key below.\n\n-----BEGIN TARVO KEY-----\n"
               + encoded + "-----END TARVO KEY-----\n")
        _write(os.path.join(self.private, "addon.key"), ADDON_KEY)
        _write(os.path.join(self.private, "key.xml"), TYPED_PROPERTY_KEY)
        for archive, member in (("addon.zip", "addon.key"), ("key.zip", "key.xml")):
            subprocess.run(["bsdtar", "-a", "-cf", os.path.join(self.work, archive), member],
                           cwd=self.private, check=True)

    def _install_initial_key(self):
        status, out, err = self.corvent_run(
            ["--install", "--source-file=" + os.path.join(self.private, "main.xml")])
        if status != 0:
            raise RuntimeError("installing the initial main key failed (status %d):\n%s%s"
                               % (status, out, err))

    # --- running things -------------------------------------------------

    def environment(self):
        env = dict(os.environ)
        env.pop("TARVO_REGISTRY", None)
        env.pop(_PARENT_NAMESPACE, None)
        env["PATH"] = self.bin + os.pathsep + env.get("PATH", "/usr/bin:/bin")
        return env

    def corvent_run(self, args):
        return run_command([self.corvent] + args, self.work, self.environment(), subprocess.PIPE)

    def installed_ids(self):
        status, out, err = self.corvent_run(["--list", "--format=json"])
        if status != 0:
            raise RuntimeError("corvent --list --format=json failed (status %d):\n%s%s"
                               % (status, out, err))
        return [key["id"] for key in json.loads(out)["keys"]]

    def key_id_of(self, source):
        """The key ID of the key held in a source, or None when it cannot be
        told (the source is missing or unreadable)."""
        status, out, _ = self.corvent_run(["--inspect", "--source-file=" + source, "--format=json"])
        if status != 0:
            return None
        try:
            return json.loads(out)["key"]["id"]
        except (ValueError, KeyError, TypeError):
            return None

    def run_script(self, text, cwd=None):
        """Runs text as a bash script with every complete command checked:
        a failing command, even inside an && list, ends it with that status.
        Returns (status, combined output)."""
        script = "set -eo pipefail\n" + strict_script(text)
        status, out, _ = run_command(["bash", "-c", script, "docs-example"], cwd or self.work,
                                     self.environment())
        return status, out


# Seconds an example or a transcript command may take.
COMMAND_TIMEOUT = 120


def run_command(argv, cwd, env, stderr=subprocess.STDOUT):
    """Runs a command with no input, in a process group of its own that is
    killed when it outlasts COMMAND_TIMEOUT (so a background child holding
    the output pipe cannot stall the checker). Returns (status, standard
    output, standard error or None), status -1 after a timeout."""
    proc = subprocess.Popen(argv, cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=stderr, start_new_session=True)
    try:
        out, err = proc.communicate(timeout=COMMAND_TIMEOUT)
        status = proc.returncode
    except subprocess.TimeoutExpired:
        os.killpg(proc.pid, signal.SIGKILL)
        out, err = proc.communicate()
        out += b"\n[killed after %d seconds]\n" % COMMAND_TIMEOUT
        status = -1
    return status, _text(out), _text(err)


def _text(data):
    return data.decode(errors="replace") if data is not None else None


def _write(path, text):
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def complete_commands(text):
    """Splits a script into its complete commands, each a list of lines: the
    shell's own parser says when the lines gathered so far end a command."""
    commands = []
    gathered = []
    for line in text.split("\n"):
        if not gathered and (not line.strip() or line.lstrip().startswith("#")):
            continue
        gathered.append(line)
        if line.endswith("\\"):
            continue
        probe = subprocess.run(["bash", "-n", "-c", "\n".join(gathered)], stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        if probe.returncode == 0 and not probe.stderr:
            commands.append(gathered)
            gathered = []
    if gathered:
        commands.append(gathered)  # bash reports the syntax error when it runs
    return commands


def strict_script(text):
    # set -e lets a failure inside `a && b` pass unless it is the script's
    # last command; an example must not hide one that way.
    parts = ["trap 'printf \"\\n[command failed with status %s: %s]\\n\" \"$?\" \"$BASH_COMMAND\"' ERR"]
    for command in complete_commands(text):
        parts.append("\n".join(command))
        parts.append('__status=$?; if [ "$__status" -ne 0 ]; then '
                     "printf '\\n[command failed with status %%s: %%s]\\n' \"$__status\" %s; "
                     'exit "$__status"; fi' % shlex.quote(command[0].strip()))
    return "\n".join(parts) + "\n"
