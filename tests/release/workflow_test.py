#!/usr/bin/env python3
"""The Mac's CI workflow cannot run here: this reads it as GitHub would
(YAML) and checks what a slip would silently break: every job runs on a
macOS runner with a time limit, every step does something, and the test job
runs the README's test command, so that the Mac runs what Linux CI runs.

In a job that signs, nothing builds, installs or packs the bundle after it
is signed; its disk image is made by scripts/make-disk-image from the signed
bundle, after the signing; and a job that signs ad hoc makes its image with
--ad-hoc and says in an annotation and in the artifact's name that the image
is not shippable.

usage: workflow_test.py WORKFLOW
"""
import sys

import yaml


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
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"ok: {path} ({', '.join(jobs)})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
