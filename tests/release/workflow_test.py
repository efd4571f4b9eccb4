#!/usr/bin/env python3
"""The Mac's CI workflow cannot run here: this reads it as GitHub would
(YAML) and checks what a slip would silently break: every job runs on a
macOS runner with a time limit, every step does something, and the test job
runs the README's test command, so that the Mac runs what Linux CI runs.
The end-to-end job runs after the test job on macOS 15 (Apple silicon and
Intel) and 14, builds with the test preset, runs the suite with the variable
that names the machine a throwaway (which no other job sets) and keeps the
transcripts whatever the outcome. After the suite it runs the install
benchmark (bench/install-bench) on the same throwaway Mac, in a step with a
time limit of its own. The release job's search for test hooks
runs here as bash runs it on a Mac, after the release build: it must pass a
clean executable and stop at one that holds a hook.

The fleet's artefacts: the e2e job installs the unsigned package of the
sample and hands it off to the setup (tests/e2e/package_e2e.sh) after its
build, on the throwaway Mac, in a step with a time limit of its own, and
lints the build's configuration profile; the release job lints its
profile, makes the unsigned package of the carried app after the app was
signed, says in an annotation that it is not shippable and uploads it with
the profile.

In a job that signs, nothing builds, installs or packs the bundle after it
is signed; its disk image is made by scripts/make-disk-image from the signed
bundle, after the signing; and a job that signs ad hoc makes its image with
--ad-hoc and says in an annotation and in the artifact's name that the image
is not shippable.

usage: workflow_test.py WORKFLOW
"""
import os
import subprocess
import sys
import tempfile

import yaml

THROWAWAY = "MORVEL_E2E_THROWAWAY_MAC"
PROFILE = "Morvel Tiling Off.mobileconfig"
PACKAGE_E2E = "tests/e2e/package_e2e.sh"
E2E_RUNNERS = {"macos-15", "macos-15-intel", "macos-14"}
HOOK_CHECK = "Check that the release holds no test hook"


def runs(step):
    return str(step.get("run", ""))


def step_env(job, step):
    return {**(job.get("env") or {}), **(step.get("env") or {})}


def expanded(job, step):
    """A step's script with the job's and the step's variables put in."""
    text = runs(step)
    for name, value in step_env(job, step).items():
        text = text.replace("${" + name + "}", str(value)).replace("$" + name, str(value))
    return text


def lints_profile(job, folder):
    return any("plutil -lint" in line and f"{folder}/{PROFILE}" in line
               for step in job.get("steps") or [] for line in expanded(job, step).splitlines())


def check_fleet(jobs, problems):
    e2e = jobs.get("e2e") or {}
    steps = e2e.get("steps") or []
    build = next((i for i, step in enumerate(steps)
                  if "cmake --build --preset default" in runs(step)), None)
    handoff = next((i for i, step in enumerate(steps) if PACKAGE_E2E in runs(step)), None)
    if handoff is None:
        problems.append(f"e2e: no step runs {PACKAGE_E2E}")
    else:
        step = steps[handoff]
        if not (f"{THROWAWAY}=1" in runs(step) or str(step_env(e2e, step).get(THROWAWAY)) == "1"):
            problems.append(f"e2e: {PACKAGE_E2E} runs without {THROWAWAY}=1 (it refuses to)")
        if build is None or handoff < build:
            problems.append(f"e2e: {PACKAGE_E2E} runs before the build")
        if "timeout-minutes" not in step:
            problems.append(f"e2e: the step of {PACKAGE_E2E} has no timeout-minutes of its own")
    if not lints_profile(e2e, "build"):
        problems.append(f"e2e: the build's {PROFILE} is not linted")
    release = jobs.get("release") or {}
    steps = release.get("steps") or []
    if not lints_profile(release, "build-release"):
        problems.append(f"release: the release's {PROFILE} is not linted")
    signing = [i for i, step in enumerate(steps) if "codesign" in runs(step) and "--sign" in runs(step)]
    packaging = next((i for i, step in enumerate(steps) if "scripts/make-package" in runs(step)), None)
    if packaging is None:
        problems.append("release: makes no installer package with scripts/make-package")
        return
    text = expanded(release, steps[packaging])
    if "scripts/make-package --unsigned" not in text:
        problems.append("release: makes its package without --unsigned")
    if not signing or packaging < signing[-1]:
        problems.append("release: makes its package before the carried app is signed")
    if not any(("::warning" in line or "::notice" in line) and "not shippable" in line.lower()
               and "Morvel.pkg" in line for line in text.splitlines()):
        problems.append("release: no annotation says the unsigned package is not shippable")
    uploaded = " ".join(expanded(release, {"run": str((step.get("with") or {}).get("path", "")),
                                           "env": step.get("env")})
                        for step in steps
                        if str(step.get("uses", "")).startswith("actions/upload-artifact"))
    uploaded = uploaded.replace("${{ env.PROFILE }}", str((release.get("env") or {}).get("PROFILE")))
    for what in ("build-release/Morvel.pkg", f"build-release/{PROFILE}"):
        if what not in uploaded:
            problems.append(f"release: {what} is not uploaded")


def check_e2e_job(jobs, problems):
    job = jobs.get("e2e")
    if job is None:
        problems.append("no e2e job")
        return
    needs = job.get("needs", [])
    if "test" not in ([needs] if isinstance(needs, str) else needs):
        problems.append("e2e: does not run after the test job (needs: test)")
    runners = set(job.get("strategy", {}).get("matrix", {}).get("os") or [])
    if runners != E2E_RUNNERS:
        problems.append(f"e2e: runs on {sorted(runners)}, not {sorted(E2E_RUNNERS)}")
    steps = job.get("steps") or []
    text = [runs(step) for step in steps]
    configure = next((i for i, t in enumerate(text) if "cmake --preset default" in t), None)
    build = next((i for i, t in enumerate(text) if "cmake --build --preset default" in t), None)
    suite = None
    for i, step in enumerate(steps):
        if "ctest --preset default -L e2e" in text[i]:
            suite = i
            if not (f"{THROWAWAY}=1" in text[i] or str(step_env(job, step).get(THROWAWAY)) == "1"):
                problems.append(f"e2e: the suite runs without {THROWAWAY}=1")
    if configure is None or build is None:
        problems.append("e2e: no build with the default (test) preset")
    if suite is None:
        problems.append("e2e: no step runs ctest --preset default -L e2e")
    elif configure is not None and build is not None and not configure <= build < suite:
        problems.append("e2e: the suite runs before the build")
    bench = next((i for i, t in enumerate(text)
                  if any("bench/install-bench" in line.split("#", 1)[0] for line in t.splitlines())),
                 None)
    if bench is None:
        problems.append("e2e: no step runs bench/install-bench")
    else:
        step = steps[bench]
        if not (f"{THROWAWAY}=1" in text[bench] or str(step_env(job, step).get(THROWAWAY)) == "1"):
            problems.append(f"e2e: the install benchmark runs without {THROWAWAY}=1 (it refuses to)")
        if suite is not None and bench < suite:
            problems.append("e2e: the install benchmark runs before the suite")
        if "timeout-minutes" not in step:
            problems.append("e2e: the install benchmark's step has no timeout-minutes of its own")
    uploads = [step for step in steps if str(step.get("uses", "")).startswith("actions/upload-artifact")]
    kept = [step for step in uploads
            if str((step.get("with") or {}).get("path", "")).rstrip("/") == "build/e2e-transcripts"]
    if not kept:
        problems.append("e2e: the transcripts (build/e2e-transcripts) are not uploaded")
    elif "always()" not in str(kept[0].get("if", "")):
        problems.append("e2e: the transcripts are not kept when the suite fails (if: always())")
    elif "matrix.os" not in str((kept[0].get("with") or {}).get("name", "")):
        problems.append("e2e: the transcripts of the runners share one artifact name")


def check_no_throwaway_elsewhere(jobs, problems):
    for name, job in jobs.items():
        if name == "e2e":
            continue
        for step in job.get("steps") or []:
            if THROWAWAY in runs(step) or THROWAWAY in step_env(job, step):
                problems.append(f"{name}: sets {THROWAWAY}, which only the e2e job may")


def run_hook_check(script, env, executable_bytes):
    with tempfile.TemporaryDirectory(prefix="morvel-workflow-") as folder:
        bundle = os.path.join(folder, "Morvel Setup.app")
        macos = os.path.join(bundle, "Contents", "MacOS")
        os.makedirs(macos)
        with open(os.path.join(macos, "Morvel Setup"), "wb") as f:
            f.write(executable_bytes)
        environment = {**os.environ, **{k: str(v) for k, v in env.items()}}
        environment["BUNDLE"] = bundle
        # GitHub's default shell for run steps on macOS.
        return subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", script],
                              cwd=folder, env=environment, capture_output=True, text=True)


def check_release_hook_step(jobs, problems):
    job = jobs.get("release")
    if job is None:
        problems.append("no release job")
        return
    steps = job.get("steps") or []
    names = [step.get("name") for step in steps]
    if HOOK_CHECK not in names:
        problems.append(f"release: no step {HOOK_CHECK!r}")
        return
    index = names.index(HOOK_CHECK)
    build = next((i for i, step in enumerate(steps)
                  if "cmake --build --preset macos-release" in runs(step)), None)
    if build is None or build > index:
        problems.append("release: the search for test hooks does not follow the release build")
    step = steps[index]
    env = step_env(job, step)
    clean = b"\xcf\xfa\xed\xfe machine code \x00 Morvel Setup \x00 MORVEL_SETUP_ROOT_LIKE"
    cases = [
        ("a clean executable", clean, True),
        ("one that reads MORVEL_SETUP_ANSWERS", clean + b"\x00MORVEL_SETUP_ANSWERS\x00", False),
        ("one with the hook's symbols", clean + b"_ZN6morvel14macos_platform13AlertTestHook", False),
        ("an empty executable", b"", False),
    ]
    for what, data, passes in cases:
        run = run_hook_check(runs(step), env, data)
        if (run.returncode == 0) != passes:
            problems.append(f"release: the search for test hooks {'fails' if passes else 'passes'} "
                            f"{what} (status {run.returncode}):\n{run.stdout}{run.stderr}")


def rebuilding_commands(run):
    """The commands of a step's script that build, install or pack anew."""
    found = []
    for line in run.splitlines():
        words = line.split("#", 1)[0].split()
        if not words:
            continue
        if words[0] in ("cpack", "make", "ninja", "xcodebuild"):
            found.append(words[0])
        elif words[0] == "cmake" and ("--build" in words or "--install" in words):
            found.append(" ".join(w for w in words[:2]))
    return found


def signing_problems(name, steps):
    """What is wrong with the order of signing and packing in one job."""
    problems = []
    runs = [str(step.get("run", "")) for step in steps]
    signing = [i for i, run in enumerate(runs) if "codesign" in run and "--sign" in run]
    imaging = [i for i, run in enumerate(runs) if "scripts/make-disk-image" in run]
    if not signing:
        if imaging:
            problems.append(f"{name}: makes a disk image of a bundle it never signs")
        return problems
    signed = signing[0]
    for i, run in enumerate(runs[signed + 1:], start=signed + 1):
        for command in rebuilding_commands(run):
            problems.append(f"{name}: step {i + 1} runs {command!r} after signing")
    if not imaging:
        problems.append(f"{name}: signs but makes no disk image with scripts/make-disk-image")
    elif imaging[0] < signing[-1]:
        problems.append(f"{name}: makes its disk image before the last signing step")
    ad_hoc = any("--sign -" in run for run in runs)
    if ad_hoc:
        if not any("scripts/make-disk-image --ad-hoc" in runs[i] for i in imaging):
            problems.append(f"{name}: signs ad hoc but makes its image without --ad-hoc")
        annotated = any(
            ("::warning" in run or "::notice" in run) and "not shippable" in run.lower()
            for run in runs
        )
        if not annotated:
            problems.append(f"{name}: signs ad hoc and no annotation says the image is not shippable")
        for step in steps:
            if str(step.get("uses", "")).startswith("actions/upload-artifact"):
                artifact = str((step.get("with") or {}).get("name", ""))
                if "not shippable" not in artifact.lower():
                    problems.append(
                        f"{name}: uploads {artifact!r} signed ad hoc without saying it is not shippable"
                    )
    return problems


def main(path):
    with open(path, encoding="utf-8") as f:
        workflow = yaml.safe_load(f)
    problems = []
    # YAML 1.1 reads a bare `on` as true.
    if "on" not in workflow and True not in workflow:
        problems.append("no trigger (on:)")
    jobs = workflow.get("jobs") or {}
    if not jobs:
        problems.append("no jobs")
    runs_test_command = False
    for name, job in jobs.items():
        runner = str(job.get("runs-on", ""))
        if runner == "${{ matrix.os }}":
            runners = job.get("strategy", {}).get("matrix", {}).get("os") or []
        else:
            runners = [runner]
        if not runners:
            problems.append(f"{name}: runs on an empty matrix")
        for r in runners:
            if not str(r).startswith("macos-"):
                problems.append(f"{name}: runs on {r!r}, not a macOS runner")
        if "timeout-minutes" not in job:
            problems.append(f"{name}: no timeout-minutes")
        problems.extend(signing_problems(name, job.get("steps") or []))
        for step in job.get("steps") or []:
            if "run" not in step and "uses" not in step:
                problems.append(f"{name}: a step neither runs nor uses anything: {step}")
            if "scripts/test" in str(step.get("run", "")).split():
                runs_test_command = True
    if not runs_test_command:
        problems.append("no step runs scripts/test")
    check_e2e_job(jobs, problems)
    check_no_throwaway_elsewhere(jobs, problems)
    check_release_hook_step(jobs, problems)
    check_fleet(jobs, problems)
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"ok: {path} ({', '.join(jobs)})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
