#!/usr/bin/env python3
"""Keeps README.md and docs/*.md true to the tree they describe.

  links       every relative link names a file or folder that exists, and
              its #anchor a heading of the file it names;
  references  what the code spans and blocks name: paths of the tree (a
              glob matches something; a script is executable), the files
              each row of the README's layout table names under its folder
              and a row for every folder (of the top, of tests/, of
              platform/),
              the tests of `ctest -R REGEX`, `-L LABEL` and of test names
              written out (`Suite.Case`, `prefix.Suite.*`), the presets of
              `cmake --preset`, `cmake --build --preset`, `ctest --preset`
              and of a name in prose before "preset", and the MORVEL_*
              variables, which some file of the tree must read or set;
  examples    runs the shell blocks marked `<!-- docs-check: run -->`, with
              build/ standing for this build folder and TMPDIR for a folder
              of the check's own; a block must end with status 0 and leave
              no process of a simulated Mac in that folder running once the
              ones ending have had time to end (any left is stopped, by pid,
              and reported).

usage: docs_check.py links|references|examples SOURCE_DIR BINARY_DIR CTEST [FILE.md...]
  (FILE.md... defaults to README.md and docs/*.md of SOURCE_DIR)
"""
import glob
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

RUN_MARK = "<!-- docs-check: run -->"
# A test name written out: Suite.Case, Suite.*, or a lower-case prefix of
# the build's test names (contract.…, e2e.…) followed by more.
SUITE_NAME = r"[A-Z]\w*\.(?:\*|[A-Z]\w*)"
SOURCE_FILE = re.compile(r"^[\w.+-]+\.(?:cpp|h|mm|cmake|sh|py|txt)$")
VARIABLE = re.compile(r"\bMORVEL_[A-Z0-9_]*[A-Z0-9_]")


class Document:
    """A Markdown file split into prose, code spans and fenced blocks."""

    def __init__(self, path):
        self.path = path
        with open(path, encoding="utf-8") as f:
            self.text = f.read()
        self.blocks = []  # (line number, text, marked to run)
        self.prose = []  # (line number, text) outside blocks
        lines = self.text.split("\n")
        i = 0
        while i < len(lines):
            if lines[i].startswith("```"):
                marked = i > 0 and lines[i - 1].strip() == RUN_MARK
                start = i
                i += 1
                body = []
                while i < len(lines) and not lines[i].startswith("```"):
                    body.append(lines[i])
                    i += 1
                self.blocks.append((start + 1, "\n".join(body), marked))
            else:
                self.prose.append((i + 1, lines[i]))
            i += 1

    def spans(self):
        """(line, text) of every inline code span."""
        for number, line in self.prose:
            for match in re.finditer(r"`([^`]+)`", line):
                yield number, match.group(1)

    def code(self):
        """(line, text) of every span and block."""
        yield from self.spans()
        for number, body, _ in self.blocks:
            yield number, body

    def headings(self):
        return [(n, line) for n, line in self.prose if re.match(r"^#{1,6} ", line)]


def slug(heading):
    """The anchor GitHub gives a heading."""
    text = re.sub(r"^#+ ", "", heading).strip().lower()
    text = re.sub(r"`", "", text)
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(document):
    seen = {}
    result = set()
    for _, heading in document.headings():
        base = slug(heading)
        count = seen.get(base, 0)
        seen[base] = count + 1
        result.add(base if count == 0 else f"{base}-{count}")
    return result


def check_links(documents, source):
    problems = []
    for doc in documents:
        here = os.path.dirname(doc.path)
        for number, line in doc.prose:
            line = re.sub(r"`[^`]*`", "", line)
            for match in re.finditer(r"\[[^\]]*\]\(([^)\s]+)\)", line):
                target = match.group(1)
                if re.match(r"^[a-z]+:", target):
                    continue
                path, _, anchor = target.partition("#")
                full = os.path.normpath(os.path.join(here, path)) if path else doc.path
                where = f"{os.path.relpath(doc.path, source)}:{number}"
                if not os.path.exists(full):
                    problems.append(f"{where}: the link to {target} names nothing")
                elif anchor:
                    if not full.endswith(".md"):
                        problems.append(f"{where}: the link to {target} has an anchor in a file that is no Markdown")
                    elif anchor not in anchors(Document(full)):
                        problems.append(f"{where}: the link to {target} names no heading of {path or 'this file'}")
    return problems


def list_tests(ctest, binary):
    out = subprocess.run([ctest, "--test-dir", binary, "--show-only=json-v1"],
                         check=True, capture_output=True, text=True).stdout
    tests = {}
    for test in json.loads(out)["tests"]:
        labels = []
        for prop in test.get("properties", []):
            if prop["name"] == "LABELS":
                labels = prop["value"]
        tests[test["name"]] = labels
    return tests


def presets(source):
    with open(os.path.join(source, "CMakePresets.json"), encoding="utf-8") as f:
        data = json.load(f)
    kinds = {}
    for kind in ("configure", "build", "test"):
        kinds[kind] = {p["name"] for p in data.get(kind + "Presets", []) if not p.get("hidden")}
    return kinds


def top_folders(source):
    """The folders at the top of the tree, build folders and Git's aside."""
    return sorted(d for d in os.listdir(source) if os.path.isdir(os.path.join(source, d))
                  and not d.startswith(("build", ".git")) or d == ".github")


def path_in_code(source):
    """Paths of the tree in code: a top folder, a slash and more."""
    top = "|".join(map(re.escape, top_folders(source)))
    return re.compile(r"(?<![\w$/.<-])((?:" + top + r")/[\w./*+-]*)")


def code_text(source):
    """Every file of the tree but the documentation and its check (where a
    variable the documentation names must be read or set)."""
    texts = []
    places = [p for p in os.listdir(source) if p not in ("README.md", "docs")
              and not p.startswith(("build", ".git")) or p == ".github"]
    for place in places:
        full = os.path.join(source, place)
        paths = [full] if os.path.isfile(full) else [
            os.path.join(d, f) for d, _, files in os.walk(full) for f in files]
        for path in paths:
            if os.path.relpath(path, source).startswith(os.path.join("tests", "docs")):
                continue
            try:
                with open(path, encoding="utf-8", errors="replace") as f:
                    texts.append(f.read())
            except OSError:
                pass
    return "\n".join(texts)


def check_layout(doc, source, complete):
    """Each row of a `| folder | holds |` table: the files it names exist under
    it. When `complete`, every folder at the top of the
    tree (build folders and hidden ones aside) has a row of its own or of a
    folder in it, and every folder of tests/ and platform/ has a row."""
    problems = []
    rows = set()
    for number, line in doc.prose:
        row = re.match(r"^\| `([^`]+/)` \|(.*)\|$", line)
        if not row:
            continue
        rows.add(row.group(1))
        folder = os.path.join(source, row.group(1))
        if not os.path.isdir(folder):
            continue  # reported as a path
        names = set()
        for d, subdirs, files in os.walk(folder):
            names.update(files)
            names.update(s + "/" for s in subdirs)
        for token in re.findall(r"`([^`]+)`", row.group(2)):
            folder_of_tree = token.endswith("/") and os.path.isdir(os.path.join(source, token))
            wanted = SOURCE_FILE.match(token) or (
                re.match(r"^[\w-]+/$", token) and not folder_of_tree) or (
                row.group(1) == "scripts/" and re.match(r"^[a-z][\w-]*$", token))
            if wanted and token not in names:
                problems.append(f"{os.path.relpath(doc.path, source)}:{number}: "
                                f"{token} is not under {row.group(1)}")
    if complete:
        folders = [d + "/" for d in os.listdir(source)
                   if os.path.isdir(os.path.join(source, d)) and not d.startswith((".", "build"))]
        for parent in ("tests", "platform"):
            folders += [f"{parent}/{d}/" for d in os.listdir(os.path.join(source, parent))
                        if os.path.isdir(os.path.join(source, parent, d))]
        covered = {f for f in folders if any(r.startswith(f) for r in rows)}
        for folder in sorted(set(folders) - covered):
            problems.append(f"{os.path.relpath(doc.path, source)}: the layout table has no row for {folder}")
    return problems


def check_references(documents, source, binary, ctest):
    problems = []
    tests = list_tests(ctest, binary)
    kinds = presets(source)
    tree_code = code_text(source)
    paths = path_in_code(source)
    for doc in documents:
        name = os.path.relpath(doc.path, source)
        problems += check_layout(doc, source, doc.path == os.path.join(source, "README.md"))
        for number, text in doc.code():
            where = f"{name}:{number}"
            for path in paths.findall(text):
                path = path.rstrip(".,")
                matches = glob.glob(os.path.join(source, path)) or glob.glob(
                    os.path.join(binary, "generated", path))
                if not matches:
                    problems.append(f"{where}: {path} is not in the tree")
                elif (re.match(r"^(scripts|bench)/[\w-]+$", path)
                      and not os.access(matches[0], os.X_OK)):
                    problems.append(f"{where}: {path} is not executable")
            for match in re.finditer(r"(?:^|\s)-R\s+(?:'([^']*)'|\"([^\"]*)\"|([^\s'\"<]\S*))", text):
                regex = next(g for g in match.groups() if g is not None)
                try:
                    pattern = re.compile(regex)
                except re.error as error:
                    problems.append(f"{where}: -R {regex} is no regular expression ({error})")
                    continue
                if not any(pattern.search(t) for t in tests):
                    problems.append(f"{where}: -R {regex} matches no test")
            for label in re.findall(r"(?:^|\s)-L\s+([\w.-]+)", text):
                if not any(label in labels for labels in tests.values()):
                    problems.append(f"{where}: -L {label}: no test carries that label")
            for match in re.finditer(r"(ctest|cmake --build|cmake)?[^\n`]*?--preset[ =]([\w-]+)", text):
                tool, preset = match.group(1), match.group(2)
                kind = {"ctest": "test", "cmake --build": "build", "cmake": "configure"}.get(tool)
                known = kinds[kind] if kind else set().union(*kinds.values())
                if preset not in known:
                    problems.append(f"{where}: --preset {preset} is no {kind or ''} preset".replace("  ", " "))
        for number, line in doc.prose:
            for preset in re.findall(r"`([\w-]+)` preset\b", line):
                if preset not in set().union(*kinds.values()):
                    problems.append(f"{name}:{number}: the {preset} preset is no preset")
        prefixes = sorted({t.split(".")[0] for t in tests if re.match(r"^[a-z][\w]*\.", t)})
        test_name = re.compile(r"^(?:" + SUITE_NAME + r"|(?:" + "|".join(map(re.escape, prefixes))
                               + r")\.[\w.]*[\w*])$")
        for number, text in doc.spans():
            if test_name.match(text):
                found = (any(t.startswith(text[:-1]) for t in tests) if text.endswith("*")
                         else text in tests)
                if not found:
                    problems.append(f"{name}:{number}: no test is named {text}")
        for variable in sorted(set(VARIABLE.findall(doc.text))):
            if variable not in tree_code:
                problems.append(f"{name}: {variable} is read or set nowhere in the tree")
    return problems


def simulated_mac_processes(folder):
    """Pids of the processes whose MORVEL_SETUP_ROOT lies in `folder`."""
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                environ = f.read().split(b"\0")
        except OSError:
            continue
        for item in environ:
            if item.startswith(b"MORVEL_SETUP_ROOT=") and item[18:].decode(
                    errors="replace").startswith(folder + "/"):
                pids.append(int(entry))
    return pids


def still_running(folder, grace=30):
    """The processes of `folder` that have not ended `grace` seconds after the
    example did: one it stopped, or a hand-off's setup, may still be ending
    (a sanitized one runs its leak check first)."""
    deadline = time.monotonic() + grace
    while True:
        pids = simulated_mac_processes(folder)
        if not pids or time.monotonic() >= deadline:
            return pids
        time.sleep(0.1)


def stop(pids):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        for pid in pids:
            try:
                os.kill(pid, sig)
            except ProcessLookupError:
                pass
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline and any(os.path.exists(f"/proc/{p}") for p in pids):
            time.sleep(0.05)


def with_build(block, binary):
    block = block.replace("$PWD/build/", binary + "/")
    return re.sub(r"(^|[\s\"'=]|-I)build/", lambda m: m.group(1) + binary + "/", block,
                  flags=re.M)


def check_examples(documents, source, binary, grace=30):
    problems = []
    for doc in documents:
        name = os.path.relpath(doc.path, source)
        for number, body, marked in doc.blocks:
            if not marked:
                continue
            with tempfile.TemporaryDirectory(prefix="docs-check-") as folder:
                folder = os.path.realpath(folder)
                env = dict(os.environ, TMPDIR=folder)
                try:
                    run = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", with_build(body, binary)],
                                         cwd=source, env=env, capture_output=True, text=True,
                                         timeout=120)
                    status, output = run.returncode, run.stdout + run.stderr
                except subprocess.TimeoutExpired as expired:
                    status, output = "a timeout", str(expired.stdout or "") + str(expired.stderr or "")
                left = still_running(folder, grace)
                stop(left)
                if status != 0:
                    problems.append(f"{name}:{number}: the example ended with {status}:\n{output}")
                if left:
                    problems.append(f"{name}:{number}: the example left processes running: {left}")
                if status == 0 and not left:
                    print(f"{name}:{number}: ran\n{output}")
    return problems


def main(argv):
    if len(argv) < 5 or argv[1] not in ("links", "references", "examples"):
        print(__doc__, file=sys.stderr)
        return 2
    mode, source, binary, ctest = argv[1], os.path.realpath(argv[2]), os.path.realpath(argv[3]), argv[4]
    files = argv[5:] or [os.path.join(source, "README.md")] + sorted(
        glob.glob(os.path.join(source, "docs", "*.md")))
    documents = [Document(f) for f in files]
    if mode == "links":
        problems = check_links(documents, source)
    elif mode == "references":
        problems = check_references(documents, source, binary, ctest)
    else:
        problems = check_examples(documents, source, binary)
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print(f"{mode}: {len(documents)} files hold")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
