#!/usr/bin/env python3
"""docs_check.py bites: each small document below holds one fault (or none)
and must give exactly the problem named (or none), checked against this
tree, its presets and the tests of this build.

usage: docs_check_test.py SOURCE_DIR BINARY_DIR CTEST
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import docs_check  # noqa: E402

OTHER = "# Other\n\n## A heading\n"

# (what is shown, the check, the document, the problem expected or None)
CASES = [
    ("sound links", "links",
     "# Here\n\n[a](other.md) [b](other.md#a-heading) [c](#here) [d](https://example.com/x)\n", None),
    ("a link to a missing file", "links", "[a](missing.md)\n", "the link to missing.md names nothing"),
    ("a link to a missing heading", "links", "[a](other.md#no-heading)\n",
     "the link to other.md#no-heading names no heading"),
    ("a link inside code is no link", "links", "`[a](missing.md)`\n", None),
    ("sound references", "references",
     "`ctest -R contract` `scripts/test` `e2e.*` `e2e.CleanUp` `MORVEL_SETUP_ROOT`\n\n"
     "```sh\ncmake --build --preset macos-release\nctest --preset default -L e2e -R '^Tiling\\.'\n```\n\n"
     "The `linux-release` preset.\n\n"
     "| folder | holds |\n| --- | --- |\n| `setup/` | `run.cpp`, `platform/` |\n| `scripts/` | `try` |\n",
     None),
    ("a regex that matches no test", "references", "`ctest -R '^NoSuchSuite\\.'`\n",
     "-R ^NoSuchSuite\\. matches no test"),
    ("a label no test carries", "references", "```sh\nctest --preset default -L nolabel\n```\n",
     "-L nolabel: no test carries that label"),
    ("a configure preset that is not there", "references", "`cmake --preset nosuch`\n",
     "--preset nosuch is no configure preset"),
    ("a configure preset given to ctest", "references", "`ctest --preset macos-release`\n",
     "--preset macos-release is no test preset"),
    ("a preset named in prose that is not there", "references", "Build the `nosuch` preset.\n",
     "the nosuch preset is no preset"),
    ("a script that is not there", "references", "`scripts/no-such-script --flag`\n",
     "scripts/no-such-script is not in the tree"),
    ("a glob that matches nothing", "references", "`platform/*.nothing`\n",
     "platform/*.nothing is not in the tree"),
    ("a test case that is not there", "references", "`Crash.NoSuchCase`\n",
     "no test is named Crash.NoSuchCase"),
    ("a suite that is not there", "references", "`macos.NoSuchSuite.*`\n",
     "no test is named macos.NoSuchSuite.*"),
    ("a variable nothing reads", "references", "Set MORVEL_NO_SUCH_VARIABLE.\n",
     "MORVEL_NO_SUCH_VARIABLE is read or set nowhere in the tree"),
    ("a layout row naming a file not in its folder", "references",
     "| `setup/` | `no_such_file.cpp` |\n", "no_such_file.cpp is not under setup/"),
    ("a script missing from the scripts row", "references",
     "| `scripts/` | `no-such-script` |\n", "no-such-script is not under scripts/"),
    ("a marked example that passes", "examples",
     "<!-- docs-check: run -->\n```sh\ntest -d \"$TMPDIR\"\n```\n", None),
    ("an unmarked example is not run", "examples", "```sh\nfalse\n```\n", None),
    ("a marked example that fails", "examples", "<!-- docs-check: run -->\n```sh\nfalse\n```\n",
     "the example ended with 1"),
    ("a marked example that leaves a process of its simulated Mac", "examples",
     "<!-- docs-check: run -->\n```sh\n"
     "MORVEL_SETUP_ROOT=\"$TMPDIR/mac\" setsid sleep 1000 </dev/null >/dev/null 2>&1 &\n"
     "until tr '\\0' '\\n' </proc/$!/environ | grep -q '^MORVEL_SETUP_ROOT='; do sleep 0.01; done\n```\n",
     "the example left processes running"),
]


def main(argv):
    source, binary, ctest = os.path.realpath(argv[1]), os.path.realpath(argv[2]), argv[3]
    failures = 0
    with tempfile.TemporaryDirectory(prefix="docs-check-test-") as folder:
        with open(os.path.join(folder, "other.md"), "w", encoding="utf-8") as f:
            f.write(OTHER)
        for shown, mode, text, expected in CASES:
            path = os.path.join(folder, "doc.md")
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
            documents = [docs_check.Document(path)]
            if mode == "links":
                problems = docs_check.check_links(documents, source)
            elif mode == "references":
                problems = docs_check.check_references(documents, source, binary, ctest)
            else:
                # A process that never ends is the one fault here: a short grace.
                problems = docs_check.check_examples(documents, source, binary, grace=1)
            if expected is None:
                ok = problems == []
            else:
                ok = len(problems) == 1 and expected in problems[0]
            if not ok:
                failures += 1
                print(f"FAILED: {shown}: expected {expected!r}, got {problems!r}", file=sys.stderr)
            else:
                print(f"ok: {shown}")
        # The README's layout table without one of its rows misses that folder.
        with open(os.path.join(source, "README.md"), encoding="utf-8") as f:
            readme = [line for line in f if not line.startswith("| `tests/unit/` |")]
        path = os.path.join(folder, "README.md")
        with open(path, "w", encoding="utf-8") as f:
            f.writelines(readme)
        problems = docs_check.check_layout(docs_check.Document(path), source, complete=True)
        if len(problems) != 1 or not problems[0].endswith(": the layout table has no row for tests/unit/"):
            failures += 1
            print(f"FAILED: a layout table without a row: got {problems!r}", file=sys.stderr)
        else:
            print("ok: a layout table without a row")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
