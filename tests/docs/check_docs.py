#!/usr/bin/env python3
"""Checks the documentation against the program by running what it shows.

    check_docs.py CORVENT            the man page and the README of this tree
    check_docs.py --self-test CORVENT  the checker against its fixtures

The man page must render without warnings and without a word broken at a
line end (MANWIDTH 80 and 60); every example block of it runs, in page
order, in a throw-away installation (see installation.py); every ```console
transcript of the README runs there too and its output must match, every
```sh block must succeed. The examples need root and a private mount
namespace; without them they are skipped and said so. Exit status 1 when
anything fails, with the document, the block's line and what differed.
"""

import argparse
import fcntl
import os
import re
import shlex
import shutil
import subprocess
import sys
import time

# The checker's modules sit beside it; no bytecode is left in the tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import installation  # noqa: E402
import markdown  # noqa: E402
import roff  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(os.path.dirname(HERE))
PARTS = ("render", "man", "readme")


class Report:
    def __init__(self):
        self.failures = []
        self.checked = 0

    def fail(self, where, what):
        self.failures.append("%s: %s" % (where, what))
        print("   -> FAILED: %s" % what.split("\n")[0])

    def ok(self, what="ok"):
        print("   -> " + what)


def indent(text, prefix="   | "):
    lines = text.rstrip("\n").split("\n") if text.strip() else ["(nothing)"]
    return "\n".join(prefix + line for line in lines)


# --- the man page's rendering ------------------------------------------

def check_render(page, report):
    print("== %s: rendering (groff -ww, man -l at MANWIDTH 80 and 60)" % page)
    report.checked += 1
    problems = roff.render_check(page)
    for problem in problems:
        print(indent(problem))
    if problems:
        report.fail(page, "%d rendering problem(s):\n%s" % (len(problems), "\n".join(problems)))
    else:
        report.ok("no warnings, no word broken at a line end")


# --- the man page's examples -------------------------------------------

_CRON = re.compile(r"^\s*((?:[\d*/,\-A-Za-z]+\s+){5})(\S+)\s+(.+)$")
_CRON_FIELD = re.compile(r"^[\d*/,\-]+$|^[A-Za-z]{3}([,\-][A-Za-z]{3})*$")


def cron_command(line):
    """The command part of a crontab line (five time fields and a user), or
    None when the line is no such line."""
    match = _CRON.match(line)
    if not match:
        return None
    fields = match.group(1).split()
    if not all(_CRON_FIELD.match(f) for f in fields) or not any(c.isdigit() or c == "*" for c in
                                                                  "".join(fields)):
        return None
    return match.group(3)


def block_kind(block):
    first = next((line for line in block.lines() if line.strip()), "")
    if first.strip() in ("Windows Registry Editor Version 5.00", "REGEDIT4"):
        return "store"
    if first.startswith("corvent: handler"):
        return "handler message"
    if first.startswith("corvent: waiting for the repository lock"):
        return "lock message"
    if first.startswith(("installed key", "removed key")):
        return "audit lines"
    return "script"


def as_script(text):
    """The block as it runs here: a crontab line runs its command, and the
    installed program's path names the corvent under test."""
    lines = []
    for line in text.split("\n"):
        command = cron_command(line)
        lines.append(command if command is not None else line)
    return re.sub(r"(?<![\w/.])/usr/bin/corvent\b", "corvent", "\n".join(lines))


def corvent_invocations(script):
    """(arguments) of every corvent command in a script, as far as the shell
    words can be told without running it."""
    found = []
    for command in installation.complete_commands(script):
        try:
            lexer = shlex.shlex(" ".join(line.rstrip("\\") for line in command), posix=True,
                                punctuation_chars=True)
            lexer.whitespace_split = True
            words = list(lexer)
        except ValueError:
            continue
        i = 0
        while i < len(words):
            if words[i] == "corvent":
                j = i + 1
                while j < len(words) and not set(words[j]) <= set("|&;<>()"):
                    j += 1
                found.append(words[i + 1:j])
                i = j
            else:
                i += 1
    return found


def source_of(args):
    for arg in args:
        if arg.startswith("--source-file="):
            return arg[len("--source-file="):]
    return None


def expectations(script, inst):
    """What the page says its install and remove commands do, as checks to
    make after the block: an installed key is listed, a --cleanup source is
    gone and one without it is kept, a removed key ID is no longer listed."""
    checks = []
    for args in corvent_invocations(script):
        if not args:
            continue
        if args[0] in ("--install", "--install-additional"):
            source = source_of(args)
            if not source or "$" in source or source.startswith(("REG:", "/dev/")):
                continue
            path = os.path.join(inst.work, source)
            key_id = inst.key_id_of(source)
            cleanup = any(a == "--cleanup" or a.startswith("--cleanup=") for a in args)
            checks.append(("install", source, path, key_id, cleanup))
        elif args[0] == "--remove-additional":
            for arg in args:
                if arg.startswith("--key-file="):
                    checks.append(("remove", arg[len("--key-file="):]))
    return checks


def unmet(checks, inst):
    problems = []
    if not checks:
        return problems
    installed = inst.installed_ids()
    flat = {key_id.replace(".", "") for key_id in installed}
    # The last install or removal of a key ID in the block decides whether
    # it must be listed afterwards.
    wanted = {}
    for check in checks:
        if check[0] == "install":
            _, source, path, key_id, cleanup = check
            if key_id is not None:
                wanted[key_id.replace(".", "")] = (True, "the key %s of %s" % (key_id, source))
            if cleanup and os.path.lexists(path):
                problems.append("%s is still there after an install with --cleanup" % source)
            if not cleanup and not os.path.lexists(path):
                problems.append("%s is gone after an install without --cleanup" % source)
        else:
            wanted[check[1].replace(".", "")] = (False, "the key %s" % check[1])
    for key, (present, what) in wanted.items():
        if present and key not in flat:
            problems.append("%s is not installed afterwards (installed: %s)"
                            % (what, ", ".join(installed)))
        elif not present and key in flat:
            problems.append("%s is still installed after its removal" % what)
    return problems


def check_man_examples(page, corvent, report):
    print("== %s: examples" % page)
    try:
        blocks = roff.example_blocks(page)
    except (roff.RoffError, OSError) as error:
        report.fail(page, str(error))
        return
    stores = [b for b in blocks if block_kind(b) == "store"]
    if not stores:
        report.fail(page, "no example configuration store block (one beginning "
                          "\"Windows Registry Editor Version 5.00\") to install with")
        return
    try:
        with installation.Installation(corvent, stores[0].text + "\n") as inst:
            for number, block in enumerate(blocks, 1):
                run_man_block(page, number, block, inst, report)
            # The examples install, replace and remove keys; their audit
            # lines are in the debug log once they all ran.
            for block in (b for b in blocks if block_kind(b) == "audit lines"):
                prove_audit_lines("%s:%d" % (page, block.line), block, inst, report)
    except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
        report.fail(page, "the examples stopped: %s" % error)


def run_man_block(page, number, block, inst, report):
    where = "%s:%d" % (page, block.line)
    kind = block_kind(block)
    print("\n-- %s (%s, example %d, %s)" % (where, block.section, number, kind))
    print(indent(block.text, "   > "))
    report.checked += 1
    if kind == "store":
        # Installed as /etc/tarvo/registry.reg before the first example ran;
        # every other example proves it.
        report.ok("used as the installation's configuration store")
    elif kind == "handler message":
        prove_handler_message(where, block, inst, report)
    elif kind == "lock message":
        prove_lock_message(where, block, inst, report)
    elif kind == "audit lines":
        report.ok("compared with the debug log after the last example")
    else:
        script = as_script(block.text)
        if script != block.text:
            print("   runs as:\n" + indent(script, "   > "))
        checks = expectations(script, inst)
        status, output = inst.run_script(script)
        print(indent(output))
        problems = unmet(checks, inst) if status == 0 else []
        if status != 0:
            report.fail(where, "exit status %d\n--- block:\n%s\n--- output:\n%s"
                        % (status, block.text, output.rstrip()))
        elif problems:
            report.fail(where, "%s\n--- block:\n%s\n--- output:\n%s"
                        % ("; ".join(problems), block.text, output.rstrip()))
        else:
            report.ok("ok (exit status 0)")


HANDLER_OUTPUT = "relay refused the notice"


def prove_handler_message(where, block, inst, report):
    """A failing handler's line on standard error, as the block shows it:
    a handler that prints and exits 3 is put in restart/ for one install."""
    name = re.search(r"/restart/([^\s:<>/]+)", block.text)
    handler = os.path.join(installation.REPOSITORY, "restart", name.group(1) if name else "mail")
    with open(handler, "w") as f:
        f.write("#!/bin/sh\necho '%s'\nexit 3\n" % HANDLER_OUTPUT)
    os.chmod(handler, 0o755)
    try:
        source = os.path.join(inst.private, "second.xml")
        status, out, err = inst.corvent_run(["--install", "--source-file=" + source])
    finally:
        os.unlink(handler)
    print("   ran: corvent --install --source-file=%s with %s exiting 3" % (source, handler))
    print(indent("exit status %d\n--- standard output:\n%s--- standard error:\n%s"
                 % (status, out, err)))
    problems = []
    if status != 0:
        problems.append("the install failed with status %d although only its handler failed"
                        % status)
    elif installation.HANDLER_PROOF_KEY not in inst.installed_ids():
        problems.append("the key %s is not installed" % installation.HANDLER_PROOF_KEY)
    err_lines = err.split("\n")
    for line in (l for l in block.lines() if l.strip()):
        regex = re.compile(".*".join(re.escape(part) for part in re.split(r"<[^>]*>", line)))
        if not any(regex.fullmatch(l) for l in err_lines):
            problems.append("no line of standard error matches %r" % line)
    if problems:
        report.fail(where, "%s\n--- block:\n%s\n--- standard error:\n%s"
                    % ("; ".join(problems), block.text, err.rstrip()))
    else:
        report.ok("ok (the install's standard error carries the line)")


def template_regex(line):
    """A shown line as a pattern: every <placeholder> stands for any text."""
    return re.compile(".*".join(re.escape(part) for part in re.split(r"<[^>]*>", line)))


def prove_lock_message(where, block, inst, report):
    """The lock-wait line, as the block shows it: this process holds the
    repository lock (a record lock, which the program's lock conflicts
    with) while an install waits more than 2 seconds, then lets go."""
    lock_path = os.path.join(installation.REPOSITORY, "lock", "repository")
    source = os.path.join(inst.private, "second.xml")
    with open(lock_path, "r+b") as lock:
        fcntl.lockf(lock, fcntl.LOCK_EX)
        waiting = subprocess.Popen([inst.corvent, "--install", "--source-file=" + source],
                                   cwd=inst.work, env=inst.environment(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE)
        time.sleep(3.5)
        fcntl.lockf(lock, fcntl.LOCK_UN)
    try:
        out, err = waiting.communicate(timeout=installation.COMMAND_TIMEOUT)
    except subprocess.TimeoutExpired:
        waiting.kill()
        out, err = waiting.communicate()
    out, err = installation._text(out), installation._text(err)
    print("   ran: corvent --install --source-file=%s while this checker (process %d) held %s "
          "for 3.5 s" % (source, os.getpid(), lock_path))
    print(indent("exit status %d\n--- standard output:\n%s--- standard error:\n%s"
                 % (waiting.returncode, out, err)))
    problems = []
    if waiting.returncode != 0:
        problems.append("the install failed with status %d once the lock was free"
                        % waiting.returncode)
    err_lines = [l for l in err.split("\n") if l]
    for line in (l for l in block.lines() if l.strip()):
        matching = [l for l in err_lines if template_regex(line).fullmatch(l)]
        if len(matching) != 1:
            problems.append("%d lines of standard error match %r (one expected)"
                            % (len(matching), line))
        elif "process %d " % os.getpid() not in matching[0]:
            problems.append("the line does not name the holder, process %d" % os.getpid())
    if problems:
        report.fail(where, "%s\n--- block:\n%s\n--- standard error:\n%s"
                    % ("; ".join(problems), block.text, err.rstrip()))
    else:
        report.ok("ok (the waiting install's standard error carries the line once)")


def prove_audit_lines(where, block, inst, report):
    """Every audit line the block shows appears in the debug log, which
    holds the same lines as the system log."""
    logs = os.path.join(installation.PRODUCT_ROOT, "admin", "logs")
    text = ""
    for name in sorted(os.listdir(logs)):
        with open(os.path.join(logs, name), "rb") as f:
            text += f.read().decode("utf-16", errors="replace")
    logged = [l for l in text.splitlines() if "key " in l]
    problems = []
    for line in (l for l in block.lines() if l.strip()):
        # Each logged line carries a time and level before the text.
        pattern = re.compile(".*: " + template_regex(line).pattern)
        if not any(pattern.fullmatch(l) for l in logged):
            problems.append("no line of the debug log matches %r" % line)
    print("\n-- %s (audit lines, against the debug log)" % where)
    if problems:
        report.fail(where, "%s\n--- block:\n%s\n--- logged key lines:\n%s"
                    % ("; ".join(problems), block.text, "\n".join(logged)))
    else:
        report.ok("ok (every line is in the debug log)")


# --- the README --------------------------------------------------------

class Shell:
    """Runs transcript commands one at a time as a reader would type them
    into one shell: the folder, exported variables and $? carry over."""

    def __init__(self, inst):
        self.inst = inst
        self.state = os.path.join(inst.scratch, "shell-state")
        with open(self.state, "w") as f:
            f.write("cd %s\n__docs_status=0\n" % shlex.quote(inst.work))

    def run(self, command):
        script = ('. "$__docs_state" 2>/dev/null\n(exit "$__docs_status")\n' + command +
                  '\n__docs_status=$?\n'
                  '{ declare -px | grep -v "^declare -[a-z]*x __docs_"; '
                  'printf "cd %q\\n__docs_status=%d\\n" "$PWD" "$__docs_status"; } '
                  '> "$__docs_state"\nexit "$__docs_status"\n')
        env = self.inst.environment()
        env["__docs_state"] = self.state
        status, out, _ = installation.run_command(["bash", "-c", script], self.inst.work, env)
        return status, out


def check_readme(readme, page, corvent, report):
    print("\n== %s: blocks" % readme)
    try:
        blocks = markdown.fences(readme)
        stores = [b for b in roff.example_blocks(page) if block_kind(b) == "store"]
    except (markdown.MarkdownError, roff.RoffError, OSError) as error:
        report.fail(readme, str(error))
        return
    if not stores:
        report.fail(readme, "%s has no example store to install with" % page)
        return
    runnable = [b for b in blocks if b.language in ("console", "sh", "bash")]
    print("   %d fenced block(s), %d to run" % (len(blocks), len(runnable)))
    try:
        with installation.Installation(corvent, stores[0].text + "\n") as inst:
            shell = Shell(inst)
            for block in blocks:
                run_readme_block(readme, block, inst, shell, report)
    except (RuntimeError, subprocess.CalledProcessError, OSError) as error:
        report.fail(readme, "the README blocks stopped: %s" % error)


def run_readme_block(readme, block, inst, shell, report):
    where = "%s:%d" % (readme, block.line)
    language = block.language or "no language"
    if block.language not in ("console", "sh", "bash"):
        print("\n-- %s (```%s): not run" % (where, language))
        return
    if "skip" in block.options:
        print("\n-- %s (```%s skip): not run" % (where, language))
        return
    print("\n-- %s (```%s)" % (where, language))
    if block.language != "console":
        text = "\n".join(block.lines)
        print(indent(text, "   > "))
        report.checked += 1
        status, output = inst.run_script(text)
        print(indent(output))
        if status != 0:
            report.fail(where, "exit status %d\n--- block:\n%s\n--- output:\n%s"
                        % (status, text, output.rstrip()))
        else:
            report.ok("ok (exit status 0)")
        return
    try:
        steps = markdown.transcript(block, readme)
    except markdown.MarkdownError as error:
        report.fail(where, str(error))
        return
    for step in steps:
        step_where = "%s:%d" % (readme, step.line)
        print("   $ " + step.command.replace("\n", "\n   > "))
        report.checked += 1
        status, output = shell.run(step.command)
        actual = markdown.output_lines(output)
        if markdown.output_matches(step.expected, actual):
            print(indent("\n".join(actual)) if actual else "   | (nothing)")
            report.ok("ok (output as shown; exit status %d)" % status)
        else:
            print(indent(markdown.difference(step.expected, actual), "   ! "))
            report.fail(step_where, "the output of `%s` differs from the transcript (exit "
                                    "status %d):\n%s"
                        % (step.command, status, markdown.difference(step.expected, actual)))


# --- self-test ---------------------------------------------------------

FIXTURES = os.path.join(HERE, "fixtures")

# (name, parts, man page, README, exit status, texts the output must hold,
# needs the installation)
SELF_TESTS = [
    ("hyphenated identifiers", "render", "hyphenated.1", None, 1,
     ["hyphenated.1: at MANWIDTH=60, rendered line", "PROD_ROOT_FOLDER_OF_THE_INSTALLATION\u2010",
      "breaks a word", "no `.nh` after .TH", "hyphenated.1:10: \\% inside a word"], False),
    ("groff warnings", "render", "warning.1", None, 1,
     ["warning.1: groff -man -ww -z reports", "macro 'XY' not defined"], False),
    ("a clean page renders", "render", "good.1", None, 0, ["no word broken"], False),
    ("broken man page examples", "man", "broken.1", None, 1,
     ["broken.1:23: no line of standard error matches",
      "broken.1:28: exit status 1", "NOPE.0001",
      "broken.1:33: exit status 1", "command failed with status 1: corvent --fetch-file",
      "broken.1:39: addon.zip is gone after an install without --cleanup; "
      "the key ADD00007.0003 is still installed after its removal",
      "4 failure(s)"], True),
    ("working man page examples", "man", "good.1", None, 0,
     ["good.1:20 (EXAMPLES, example 2, handler message)", "runs as:",
      "> corvent --check --expires-within=30", "ok (the install's standard error"], True),
    ("broken README transcripts", "readme", "good.1", "broken.md", 1,
     ["broken.md:4: the output of `corvent --get-key-number` differs",
      "-TRV.99999999", "+TRV.00001234.0001",
      "broken.md:11: the output of `corvent --list \\\n    --format=json | grep -c TRV` differs",
      "broken.md:16: exit status 1", "broken.md:23: exit status 1",
      "command failed with status 1: false && true", "4 failure(s)"], True),
    ("working README transcripts", "readme", "good.1", "good.md", 0,
     ["good.md:26 (```yaml): not run", "good.md:31 (```sh skip): not run",
      "good.md:41 (```text): not run", "0 failure(s)"], True),
]

# (expected lines, actual lines, match?)
MATCHER_CASES = [
    (["a", "b"], ["a", "b"], True),
    (["a", "b"], ["a", "c"], False),
    (["a"], ["a", "b"], False),
    (["a", "..."], ["a"], True),
    (["a", "...", "z"], ["a", "b", "c", "z"], True),
    (["a", "...", "z"], ["a", "b", "c"], False),
    (["...", "x", "..."], ["a", "x", "b", "x"], True),
    (["key ... installed"], ["key TRV.1 installed"], True),
    (["key ... installed"], ["key TRV.1 removed"], False),
    (["a.b"], ["axb"], False),  # no regular expressions in plain text
    (["...:..."], ["12:30"], True),
    ([], [], True),
    ([], ["x"], False),
]


# (troff input line, the text a reader copies)
ESCAPE_CASES = [
    (r"corvent \-\-install \-\-source\-file=key.zip", "corvent --install --source-file=key.zip"),
    (r"[HKEY_LOCAL_MACHINE\e\%SOFTWARE\e\:Tarvo]", r"[HKEY_LOCAL_MACHINE\SOFTWARE\Tarvo]"),
    (r"python3 \-c \(aqprint(1)\(aq", "python3 -c 'print(1)'"),
    (r"\fBbold\fR and \f(CWcode\fP \[dq]q\[dq] \(ti/x", 'bold and code "q" ~/x'),
    (r"a\ b\&.c \[u00E9]", "a b.c \u00e9"),
]

# (crontab-like line, its command, or None when it is no crontab line)
CRON_CASES = [
    ("30 6 * * * root /usr/bin/corvent --check", "/usr/bin/corvent --check"),
    ("*/5 0-6 1,15 jan mon-fri root corvent --list", "corvent --list"),
    ("corvent --install --source-file=a b c d e", None),
    ("cat a b c d e f", None),
]

# (script, how many complete commands it holds)
COMMAND_CASES = [
    ("a\nb", 2),
    ("a &&\n    b\nc |\n    d", 2),
    ("a \\\n  b", 1),
    ("x=$(a |\n    b)\nc", 2),
    ("# comment\n\nif true; then\n  a\nfi", 1),
]


def unit_cases():
    failures = []
    for expected, actual, fits in MATCHER_CASES:
        if markdown.output_matches(expected, actual) != fits:
            failures.append("matcher: %r against %r should %smatch"
                            % (expected, actual, "" if fits else "not "))
    for line, text in ESCAPE_CASES:
        got = roff.to_text(line, "case")
        if got != text:
            failures.append("escapes: %r reads as %r, not %r" % (line, got, text))
    for line, command in CRON_CASES:
        if cron_command(line) != command:
            failures.append("cron: %r gives %r, not %r" % (line, cron_command(line), command))
    for script, count in COMMAND_CASES:
        got = len(installation.complete_commands(script))
        if got != count:
            failures.append("commands: %r holds %d, not %d" % (script, got, count))
    page = os.path.join(FIXTURES, "good.1")
    rendered, _ = roff.render(page, 80)
    if roff.shown_differently(page, rendered):
        failures.append("shown differently: good.1 " + "; ".join(roff.shown_differently(page, rendered)))
    cut = rendered.replace("ADD000070003", "ADD00007.0003")
    if not any(":35:" in p for p in roff.shown_differently(page, cut)):
        failures.append("shown differently: a changed line of good.1 is not found")
    return failures


def self_test(corvent):
    failures = unit_cases()
    cases = len(MATCHER_CASES) + len(ESCAPE_CASES) + len(CRON_CASES) + len(COMMAND_CASES) + 2
    print("functions: %d cases, %d wrong" % (cases, len(failures)))
    isolated = installation.why_not_isolated()
    for name, parts, page, readme, status, texts, needs_install in SELF_TESTS:
        if needs_install and isolated:
            print("%s: skipped (%s)" % (name, isolated))
            continue
        argv = [sys.executable, os.path.abspath(__file__), "--only", parts,
                "--man", os.path.join(FIXTURES, page)]
        if readme:
            argv += ["--readme", os.path.join(FIXTURES, readme)]
        argv.append(corvent)
        env = dict(os.environ)
        env.pop(installation._PARENT_NAMESPACE, None)
        proc = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, env=env,
                              cwd=FIXTURES, timeout=600)
        output = proc.stdout.decode(errors="replace")
        missing = [t for t in texts if t not in output]
        wrong = []
        if proc.returncode != status:
            wrong.append("exit status %d, expected %d" % (proc.returncode, status))
        if missing:
            wrong.append("output lacks " + ", ".join(repr(t) for t in missing))
        print("%s: %s" % (name, "; ".join(wrong) if wrong else "ok"))
        if wrong:
            failures.append("%s: %s\n%s" % (name, "; ".join(wrong), indent(output)))
    if failures:
        print("\nself-test FAILED:\n" + "\n".join(failures))
        return 1
    print("self-test passed")
    return 0


# --- entry -------------------------------------------------------------

def missing_tools(parts):
    needed = []
    if "render" in parts:
        needed += ["groff", "man"]
    if "man" in parts or "readme" in parts:
        needed += ["bash", "bsdtar", "uuencode", "mount", "umount"]
    return [tool for tool in needed if shutil.which(tool) is None]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("corvent", help="the corvent program to check the documents against")
    parser.add_argument("--man", default=os.path.join(TOP, "doc", "corvent.1"))
    parser.add_argument("--readme", default=os.path.join(TOP, "README.md"))
    parser.add_argument("--only", default=",".join(PARTS),
                        help="comma-separated parts to check: render, man, readme")
    parser.add_argument("--self-test", action="store_true",
                        help="check the checker against its fixture documents")
    args = parser.parse_args()
    if not os.access(args.corvent, os.X_OK):
        print("%s: not an executable program" % args.corvent)
        return 1
    if args.self_test:
        return self_test(os.path.abspath(args.corvent))
    parts = [p for p in args.only.split(",") if p]
    if any(p not in PARTS for p in parts):
        parser.error("--only takes a list of: " + ", ".join(PARTS))
    missing = missing_tools(parts)
    if missing:
        print("cannot check the documents: %s not installed" % ", ".join(missing))
        return 1

    skipped = None
    if ("man" in parts or "readme" in parts) and not installation.in_private_namespace():
        skipped = installation.why_not_isolated()
        if skipped is None:
            installation.reexecute_isolated()

    started = time.monotonic()
    report = Report()
    if "render" in parts:
        check_render(args.man, report)
    if skipped:
        print("\n== examples of %s skipped: %s (they need root and a private mount namespace)"
              % (" and ".join(p for p in ("man page", "README") if
                              {"man page": "man", "README": "readme"}[p] in parts), skipped))
    else:
        if "man" in parts:
            check_man_examples(args.man, args.corvent, report)
        if "readme" in parts:
            check_readme(args.readme, args.man, args.corvent, report)
    print("\n== %d checked, %d failure(s), %.1f s" % (report.checked, len(report.failures),
                                                      time.monotonic() - started))
    if report.failures:
        print("\nFailures:")
        for failure in report.failures:
            print("\n" + failure)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
