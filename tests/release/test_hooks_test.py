#!/usr/bin/env python3
"""The release holds no test hook. Two checks, made on Linux:

1. CMakePresets.json builds the macOS layer's test hooks (MORVEL_TEST_HOOKS)
   in every preset that tests run on, never in the release presets (macOS's
   and Linux's, both optimised with warnings as errors), and the option is
   off unless a preset turns it on.
2. Each Objective-C++ file of platform/macos, compiled for the GNUstep
   runtime (tests/macos/typecheck.sh --object) as a build without the hooks
   compiles it, holds none of the hook's strings or symbols; compiled with
   them, the files that read the hook's variables hold them (so the search
   finds what it looks for). The Mac's release job makes the same search in
   the universal release binary itself.

usage: test_hooks_test.py SOURCE_DIR GENERATED_DIR
"""
import concurrent.futures
import glob
import json
import os
import re
import subprocess
import sys
import tempfile

# What any part of the hook puts into an object file: the variables it reads,
# its transcript's own key and its C++ names.
MARKERS = [b"MORVEL_SETUP_ANSWERS", b"MORVEL_SETUP_TRANSCRIPT", b"becameKey", b"AlertTestHook"]


def preset_variable(presets, name, variable):
    """The cache variable as the preset gives it, through its inherits."""
    preset = presets[name]
    if variable in preset.get("cacheVariables", {}):
        value = preset["cacheVariables"][variable]
        return value.get("value") if isinstance(value, dict) else value
    inherits = preset.get("inherits", [])
    for parent in [inherits] if isinstance(inherits, str) else inherits:
        value = preset_variable(presets, parent, variable)
        if value is not None:
            return value
    return None


def check_presets(source_dir, problems):
    with open(os.path.join(source_dir, "CMakePresets.json"), encoding="utf-8") as f:
        document = json.load(f)
    presets = {p["name"]: p for p in document.get("configurePresets", [])}
    tested = {p["configurePreset"] for p in document.get("testPresets", []) if not p.get("hidden")}
    if not tested:
        problems.append("CMakePresets.json: no test presets")
    for name in sorted(tested):
        value = preset_variable(presets, name, "MORVEL_TEST_HOOKS")
        if str(value).upper() != "ON":
            problems.append(f"preset {name} (tests run on it): MORVEL_TEST_HOOKS is {value!r}, not ON")
    # The releases: hooks off, warnings as errors, an optimised build.
    for release in ("macos-release", "linux-release"):
        if release not in presets:
            problems.append(f"CMakePresets.json: no {release} preset")
            continue
        expected = {"MORVEL_TEST_HOOKS": "OFF", "MORVEL_WERROR": "ON", "CMAKE_BUILD_TYPE": "RELEASE"}
        for variable, wanted in expected.items():
            value = preset_variable(presets, release, variable)
            if str(value).upper() != wanted:
                problems.append(f"preset {release}: {variable} is {value!r}, not {wanted}")
        if release in tested:
            problems.append(f"preset {release}: tests run on it")
    with open(os.path.join(source_dir, "CMakeLists.txt"), encoding="utf-8") as f:
        top = f.read()
    option = re.search(r'option\(MORVEL_TEST_HOOKS\s+"[^"]*"\s+(\w+)\)', top)
    if not option or option.group(1).upper() != "OFF":
        problems.append("CMakeLists.txt: MORVEL_TEST_HOOKS is not an option that is OFF by default")


def compiled(source_dir, source, hooks, folder):
    out = os.path.join(folder, f"{os.path.basename(source)}.{'hooks' if hooks else 'release'}.o")
    command = ["bash", os.path.join(source_dir, "tests/macos/typecheck.sh"), f"--object={out}",
               f"-I{GENERATED}"]
    if hooks:
        command.append("-DMORVEL_TEST_HOOKS=1")
    run = subprocess.run(command + [source], capture_output=True, text=True)
    if run.returncode != 0:
        raise RuntimeError(f"{source} does not compile:\n{run.stdout}{run.stderr}")
    with open(out, "rb") as f:
        return f.read()


def check_objects(source_dir, problems):
    layer = os.path.join(source_dir, "platform/macos")
    sources = sorted(s for s in glob.glob(os.path.join(layer, "*.mm")) if "_test_hook." not in s)
    if not sources:
        problems.append(f"no Objective-C++ files in {layer}")
    # Where the hook is read and called: with the hooks, the search must find
    # it there.
    expected = {"platform.mm": MARKERS[:2], "alerts.mm": MARKERS[3:]}
    jobs = [(s, False) for s in sources] + [(os.path.join(layer, n), True) for n in expected]
    with tempfile.TemporaryDirectory(prefix="morvel-release-") as folder, \
            concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        objects = list(pool.map(lambda job: compiled(source_dir, job[0], job[1], folder), jobs))
    for (source, hooks), data in zip(jobs, objects):
        name = os.path.basename(source)
        if not hooks:
            found = [m.decode() for m in MARKERS if m in data]
            if found:
                problems.append(f"{name} without the hooks holds {', '.join(found)}")
            else:
                print(f"ok: {name} without the hooks holds none of the hook")
        else:
            missing = [m.decode() for m in expected[name] if m not in data]
            if missing:
                problems.append(f"{name} with the hooks lacks {', '.join(missing)}: "
                                "the search would miss a hook")


def main(source_dir):
    problems = []
    check_presets(source_dir, problems)
    check_objects(source_dir, problems)
    for problem in problems:
        print(problem, file=sys.stderr)
    if not problems:
        print("ok: the release preset and a build without MORVEL_TEST_HOOKS hold no test hook")
    return 1 if problems else 0


if __name__ == "__main__":
    # The folder of the headers the build generates (identity/identity.h).
    GENERATED = sys.argv[2]
    sys.exit(main(sys.argv[1]))
