"""The README as the checker sees it: fenced blocks, console transcripts,
and the comparison of a command's output with the transcript's."""

import difflib
import re


class MarkdownError(Exception):
    pass


class Fence:
    """One fenced block: the line number of its opening fence, its language
    (first word of the info string), the rest of the info string, its text
    and the line number of its first text line."""

    def __init__(self, line, language, options, lines):
        self.line = line
        self.language = language
        self.options = options
        self.lines = lines

    @property
    def first_line(self):
        return self.line + 1


_OPEN = re.compile(r"^( {0,3})(`{3,}|~{3,})\s*([^`]*)$")


def fences(path):
    with open(path, encoding="utf-8") as f:
        source = f.read().split("\n")
    blocks = []
    i = 0
    while i < len(source):
        match = _OPEN.match(source[i])
        if not match:
            i += 1
            continue
        indent, fence, info = match.groups()
        words = info.split()
        start = i + 1
        body = []
        i += 1
        closed = False
        while i < len(source):
            line = source[i]
            stripped = line.strip()
            if stripped.startswith(fence[0] * len(fence)) and set(stripped) == {fence[0]} \
                    and len(line) - len(line.lstrip(" ")) <= 3:
                closed = True
                break
            # Content lines lose up to the opening fence's indentation.
            body.append(line[min(len(indent), len(line) - len(line.lstrip(" "))):])
            i += 1
        if not closed:
            raise MarkdownError("%s:%d: fenced block is never closed" % (path, start))
        blocks.append(Fence(start, words[0].lower() if words else "", words[1:], body))
        i += 1
    return blocks


class Step:
    """One command of a transcript and the output shown after it."""

    def __init__(self, line, command, expected):
        self.line = line
        self.command = command
        self.expected = expected


def transcript(fence, path):
    """The steps of a ```console block: `$ ` lines are commands (a trailing
    backslash continues one on the next line), the lines up to the next
    command are its expected output."""
    steps = []
    lines = fence.lines
    i = 0
    while i < len(lines):
        number = fence.first_line + i
        line = lines[i]
        if not line.startswith("$ "):
            if not line.strip():
                i += 1
                continue
            raise MarkdownError("%s:%d: transcript line before any `$ ` command: %r"
                                % (path, number, line))
        command = [line[2:]]
        i += 1
        while command[-1].endswith("\\") and i < len(lines):
            command.append(lines[i])
            i += 1
        expected = []
        while i < len(lines) and not lines[i].startswith("$ "):
            expected.append(lines[i])
            i += 1
        while expected and not expected[-1].strip():
            expected.pop()
        steps.append(Step(number, "\n".join(command), expected))
    return steps


def _line_matches(pattern, line):
    if "..." not in pattern:
        return pattern == line
    regex = ".*".join(re.escape(part) for part in pattern.split("..."))
    return re.fullmatch(regex, line, re.DOTALL) is not None


def output_matches(expected, actual):
    """Whether the actual lines fit the expected ones: a line that is just
    `...` stands for any number of lines (none too), `...` inside a line for
    any text."""
    # fits[i][j]: expected[i:] matches actual[j:], filled from the end.
    rows, cols = len(expected), len(actual)
    fits = [[False] * (cols + 1) for _ in range(rows + 1)]
    fits[rows][cols] = True
    for i in range(rows - 1, -1, -1):
        wildcard = expected[i].strip() == "..."
        for j in range(cols, -1, -1):
            if wildcard:
                fits[i][j] = fits[i + 1][j] or (j < cols and fits[i][j + 1])
            else:
                fits[i][j] = j < cols and _line_matches(expected[i], actual[j]) and fits[i + 1][j + 1]
    return fits[0][0]


def output_lines(text):
    lines = text.split("\n")
    if lines and lines[-1] == "":
        lines.pop()
    while lines and not lines[-1].strip():
        lines.pop()
    return lines


def difference(expected, actual):
    return "\n".join(difflib.unified_diff(expected, actual, "expected", "actual", lineterm="", n=2))
