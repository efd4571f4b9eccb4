#!/usr/bin/env python3
"""The Mac's CI workflow cannot run here: this reads it as GitHub would
(YAML) and checks what a slip would silently break: every job runs on a
macOS runner with a time limit, every step does something, and the test job
runs the README's test command, so that the Mac runs what Linux CI runs.

usage: workflow_test.py WORKFLOW
"""
import sys

import yaml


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
