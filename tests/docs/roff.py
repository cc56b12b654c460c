"""The man page as the checker sees it: its example blocks as plain text, and
its rendering checked for warnings and for words broken at line ends."""

import os
import re
import subprocess
import tempfile

# Named glyphs an example may use, as a reader copies them from the page.
GLYPHS = {
    "aq": "'", "dq": '"', "ti": "~", "ha": "^", "rs": "\\", "hy": "-",
    "mi": "-", "en": "\u2013", "em": "\u2014", "bu": "\u2022", "lq": "\u201c",
    "rq": "\u201d", "oq": "\u2018", "cq": "\u2019", "lB": "[", "rB": "]",
    "lC": "{", "rC": "}", "la": "<", "ra": ">", "ga": "`", "sl": "/",
}

# Escapes that leave nothing behind in copied text: hyphenation and break
# hints, the zero-width character, the continuation escape.
_SILENT = set("%&:c)")


class RoffError(Exception):
    pass


def to_text(line, where):
    """The text a reader sees for one input line, escapes resolved.

    Raises RoffError on an escape this checker does not know, so an example
    is never run in a form other than the one the page shows."""
    out = []
    i = 0
    while i < len(line):
        ch = line[i]
        if ch != "\\":
            out.append(ch)
            i += 1
            continue
        if i + 1 >= len(line):
            raise RoffError("%s: line ends in a lone backslash" % where)
        esc = line[i + 1]
        i += 2
        if esc in "e\\":
            out.append("\\")
        elif esc == "-":
            out.append("-")
        elif esc in " ~0|^":
            out.append(" " if esc in " ~0" else "")
        elif esc in _SILENT:
            pass
        elif esc == '"':
            break  # comment to the end of the line
        elif esc == "(":
            name = line[i:i + 2]
            i += 2
            out.append(_glyph(name, where))
        elif esc == "[":
            end = line.find("]", i)
            if end < 0:
                raise RoffError("%s: unterminated \\[" % where)
            out.append(_glyph(line[i:end], where))
            i = end + 1
        elif esc == "f":
            # A font change: \fB, \fI, \fR, \fP, \f(XX or \f[...].
            if i < len(line) and line[i] == "(":
                i += 3
            elif i < len(line) and line[i] == "[":
                end = line.find("]", i)
                if end < 0:
                    raise RoffError("%s: unterminated \\f[" % where)
                i = end + 1
            else:
                i += 1
        else:
            raise RoffError("%s: escape \\%s is not understood by the checker" % (where, esc))
    return "".join(out)


def _glyph(name, where):
    if name in GLYPHS:
        return GLYPHS[name]
    if re.fullmatch(r"u[0-9A-Fa-f]{4,6}", name):
        return chr(int(name[1:], 16))
    raise RoffError("%s: glyph \\[%s] is not understood by the checker" % (where, name))


class Block:
    """One .EX/.EE block: its first text line's number and its text."""

    def __init__(self, line, text, section):
        self.line = line
        self.text = text
        self.section = section

    def lines(self):
        return self.text.split("\n")


def example_blocks(path):
    """Every .EX ... .EE block of the page, in page order."""
    blocks = []
    section = ""
    inside = None
    with open(path, encoding="utf-8") as f:
        source = f.read().split("\n")
    for number, raw in enumerate(source, 1):
        where = "%s:%d" % (path, number)
        if inside is None:
            if raw.startswith(".SH"):
                section = to_text(raw[3:].strip().strip('"'), where)
            elif raw.rstrip() == ".EX":
                inside = []
                start = number + 1
            continue
        if raw.rstrip() == ".EE":
            blocks.append(Block(start, "\n".join(inside), section))
            inside = None
        elif raw.startswith(".\\\"") or raw.startswith("'\\\""):
            continue
        elif raw.startswith(".") or raw.startswith("'"):
            raise RoffError("%s: request %r inside an example block" % (where, raw))
        else:
            inside.append(to_text(raw, where))
    if inside is not None:
        raise RoffError("%s: .EX at line %d has no .EE" % (path, start - 1))
    return blocks


def normalised_source(path):
    """The page's running text with escapes resolved, font macros dropped and
    the arguments of the alternating-font macros joined as they render, one
    space between words. Used to tell a hyphen the page wrote from one the
    formatter made."""
    words = []
    with open(path, encoding="utf-8") as f:
        for number, raw in enumerate(f.read().split("\n"), 1):
            where = "%s:%d" % (path, number)
            if raw.startswith(".\\\""):
                continue
            match = re.match(r"\.(B|I|SM|SB|BR|RB|BI|IB|IR|RI|TP|IP|SH|SS|TH)\b\s*(.*)", raw)
            if match:
                macro, rest = match.groups()
                args = _macro_args(rest)
                joined = ("" if len(macro) == 2 and macro not in ("SM", "SB", "TP", "IP", "SH", "SS", "TH")
                          else " ").join(args)
                words.append(to_text(joined, where))
            elif raw.startswith("."):
                continue
            else:
                words.append(to_text(raw, where))
    return re.sub(r"\s+", " ", " ".join(words))


def _macro_args(rest):
    args = []
    for quoted, plain in re.findall(r'"((?:[^"]|"")*)"|(\S+)', rest):
        args.append(quoted.replace('""', '"') if quoted or not plain else plain)
    return args


# What marks a formatter-made break in the marked rendering (see render_check).
_MARK = "\u2042"


def render(path, width, extra_first_line=None):
    """The page as `man -l` shows it at the given width: (text, warnings)."""
    source = path
    tmp = None
    if extra_first_line is not None:
        with open(path, encoding="utf-8") as f:
            text = f.read()
        fd, tmp = tempfile.mkstemp(suffix=".1")
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(extra_first_line + "\n" + text)
        source = tmp
    env = dict(os.environ, MANWIDTH=str(width), MANPAGER="cat", PAGER="cat",
               LANG="C.UTF-8", LC_ALL="C.UTF-8", MAN_KEEP_FORMATTING="")
    env.pop("MAN_KEEP_FORMATTING")
    try:
        proc = subprocess.run(["man", "-l", source], env=env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, timeout=60)
    finally:
        if tmp:
            os.unlink(tmp)
    text = proc.stdout.decode("utf-8", "replace")
    # Strip any overstrike a man configuration might leave in.
    text = re.sub(".\b", "", text)
    warnings = proc.stderr.decode("utf-8", "replace").strip()
    if proc.returncode != 0:
        warnings = (warnings + "\n" if warnings else "") + "man exited with status %d" % proc.returncode
    return text, warnings


def groff_warnings(path):
    proc = subprocess.run(["groff", "-man", "-ww", "-z", path], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, timeout=60)
    text = proc.stderr.decode("utf-8", "replace").strip()
    if proc.returncode != 0:
        text = (text + "\n" if text else "") + "groff exited with status %d" % proc.returncode
    return text


def broken_words(rendered, source_text):
    """Lines of a rendering that end in a word broken by the formatter: a
    hyphenation mark, or a letter and '-' where the page has no such hyphen
    between the two halves. Returns (line number, line, next line)."""
    found = []
    lines = rendered.split("\n")
    for i, line in enumerate(lines):
        stripped = line.rstrip()
        if not stripped:
            continue
        following = lines[i + 1].strip() if i + 1 < len(lines) else ""
        if stripped.endswith("\u2010") or stripped.endswith(_MARK):
            found.append((i + 1, stripped, following))
        elif re.search(r"[^\W\d_]-$", stripped):
            tail = re.split(r"\s", stripped)[-1][:-1].lstrip("([\"'`")
            head = following.split(" ")[0].rstrip(",.;:)]\"'") if following else ""
            if tail + "-" + head not in source_text:
                found.append((i + 1, stripped, following))
    return found


def source_check(path):
    """What in the page's source lets the formatter break a word: automatic
    hyphenation not switched off (.nr HY 0 before .TH, .nh after it) or
    switched on again, and \\% inside a word, which marks a place where the
    word may be broken with a hyphen (\\: is a break without one)."""
    problems = []
    with open(path, encoding="utf-8") as f:
        source = f.read().split("\n")
    requests = [(n, line.split()) for n, line in enumerate(source, 1) if line.startswith(".")]
    th = next((n for n, words in requests if words[0] == ".TH"), None)
    if not any(words[:3] == [".nr", "HY", "0"] and (th is None or n < th) for n, words in requests):
        problems.append("%s: no `.nr HY 0` before .TH (the man macros hyphenate by default)" % path)
    if not any(words[0] == ".nh" and (th is None or n > th) for n, words in requests):
        problems.append("%s: no `.nh` after .TH" % path)
    for n, words in requests:
        if words[0] == ".hy" and words[1:] != ["0"]:
            problems.append("%s:%d: `%s` switches hyphenation on again" % (path, n, " ".join(words)))
    filled = True
    for n, line in enumerate(source, 1):
        if line.startswith((".EX", ".nf")):
            filled = False
        elif line.startswith((".EE", ".fi")):
            filled = True
        # Lines that are not filled are never broken.
        if line.startswith('.\\"') or not filled:
            continue
        plain = re.sub(r"\\f(\(..|\[[^]]*\]|.)", "", line)
        for match in re.finditer(r"(?<=[^\s\"(\[])\\%", plain):
            problems.append("%s:%d: \\%% inside a word lets it break with a hyphen there: %s"
                            % (path, n, line.strip()))
            break
    return problems


def shown_differently(path, rendered):
    """Example lines the checker would run in another form than the one the
    rendered page shows (its reading of an escape differs from groff's)."""
    shown = {line.strip() for line in rendered.split("\n")}
    problems = []
    for block in example_blocks(path):
        for offset, line in enumerate(block.lines()):
            if line.strip() and line.strip() not in shown:
                problems.append("%s:%d: the example line is shown differently than it is run: %s"
                                % (path, block.line + offset, line.strip()))
    return problems


def render_check(path):
    """Problems with the page's rendering, as texts (empty when none)."""
    problems = source_check(path)
    warnings = groff_warnings(path)
    if warnings:
        problems.append("%s: groff -man -ww -z reports:\n%s" % (path, warnings))
    source_text = normalised_source(path)
    for width in (80, 60):
        text, warnings = render(path, width)
        if width == 80:
            try:
                problems += shown_differently(path, text)
            except RoffError as error:
                problems.append(str(error))
        if warnings:
            problems.append("%s: man -l at MANWIDTH=%d reports:\n%s" % (path, width, warnings))
        if not text.strip():
            problems.append("%s: man -l at MANWIDTH=%d rendered nothing" % (path, width))
        reported = set()
        for number, line, following in broken_words(text, source_text):
            reported.add(number)
            problems.append("%s: at MANWIDTH=%d, rendered line %d breaks a word:\n    %s\n    %s"
                            % (path, width, number, line.strip(), following))
        # Rendered again with a visible soft-hyphen character: any line that
        # ends in it was broken by the formatter, whatever glyph a real hyphen
        # gets on this system.
        marked, _ = render(path, width, ".shc \\[u2042]")
        marked_lines = marked.split("\n")
        for number, line in enumerate(marked_lines, 1):
            if line.rstrip().endswith(_MARK) and number not in reported:
                following = marked_lines[number] if number < len(marked_lines) else ""
                problems.append("%s: at MANWIDTH=%d, rendered line %d is hyphenated:\n    %s\n    %s"
                                % (path, width, number, line.strip().replace(_MARK, "\u2010"),
                                   following.strip()))
    return _unique(problems)


def _unique(items):
    seen = set()
    out = []
    for item in items:
        if item not in seen:
            seen.add(item)
            out.append(item)
    return out
