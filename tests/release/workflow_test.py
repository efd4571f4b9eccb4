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

The release rehearsal runs on a tag and by hand, after the release job. A
job-level variable says whether every secret its steps read is there; without
them one notice runs and every other step is skipped. With them, its steps
run here as bash runs them on a Mac, against stand-ins of security, openssl,
codesign, ditto, xcrun, spctl and the release scripts that record every
command line: no secret (the certificate, its password, the notary's key, the
keychain's own password) is on any command line or in the log, the
passwords reach `security -i` intact through its quoting, the carried app is
signed before the setup and both are notarised and stapled, every
notarytool call and signature uses the job's keychain, the image is made
with it and named a rehearsal of the sample app, the installer package
made of the carried app, once checked, with the Developer ID Installer
identity found in that keychain and named so too, uploaded with the image and
the configuration profile, and the keychain created is
the one deleted at the end, by a step that runs whatever happened, with the
secrets' files gone.

usage: workflow_test.py WORKFLOW
"""
import base64
import json
import os
import re
import shutil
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


REHEARSAL = "REHEARSAL"
# The team's secrets as the rehearsal's steps are given them in this test:
# the passwords hold what a quoting slip would mangle.
SECRETS = {
    "DEVELOPER_ID_CERTIFICATE": base64.b64encode(b"PKCS12 bytes of the Developer ID identity").decode(),
    "DEVELOPER_ID_CERTIFICATE_PASSWORD": 'p12 pass "with" \\ back\\slash $HOME',
    "NOTARY_API_KEY": "-----BEGIN PRIVATE KEY-----\nMIGTAgEAMBMGByqGSM49AgEG\n-----END PRIVATE KEY-----",
    "NOTARY_API_KEY_ID": "2X9R4HXF34",
    "NOTARY_API_ISSUER": "57246542-96fe-1a63-e053-0824d011072a",
    "TEAM_ID": "AB12CD34EF",
}
# What is secret in them; the Team ID and the API key's IDs are names, seen
# in every signature and in App Store Connect.
SECRET_VALUES = ["DEVELOPER_ID_CERTIFICATE", "DEVELOPER_ID_CERTIFICATE_PASSWORD", "NOTARY_API_KEY"]
KEYCHAIN_PASSWORD = "kc 'pass' \"x\" \\y"
IDENTITY = "Developer ID Application: Tarvik Labs (AB12CD34EF)"
INSTALLER_IDENTITY = "Developer ID Installer: Tarvik Labs (AB12CD34EF)"
# The user's search list as the runner has it, a path with a space.
LOGIN_KEYCHAIN = "/Users/runner/Library/Keychains/login keychain.keychain-db"

# A stand-in that records its command line (and, for `security -i`, the
# commands it reads, split as security splits them) and answers as the tool
# would where the steps read the answer.
STAND_IN = r"""#!/usr/bin/env python3
import json, os, sys
name = os.path.basename(sys.argv[0])
argv = sys.argv[1:]
record = {"tool": name, "argv": argv}

def split_line(line):
    # security's own splitting of an interactive command line.
    words, word, quote, escaped, started = [], "", None, False, False
    for ch in line:
        if escaped:
            word += ch; escaped = False
        elif ch == "\\":
            escaped = True; started = True
        elif quote:
            if ch == quote:
                words.append(word); word = ""; quote = None; started = False
            else:
                word += ch
        elif ch in "\"'" and not started:
            quote = ch; started = True
        elif ch.isspace():
            if started:
                words.append(word); word = ""; started = False
        else:
            word += ch; started = True
    if started:
        words.append(word)
    return words

# The user's keychain search list, as security keeps it: a keychain created
# is added to it, one deleted taken out of it.
searched_file = os.environ["STAND_IN_SEARCH_LIST"]
def searched(paths=None):
    if paths is None:
        with open(searched_file) as f:
            return json.load(f)
    with open(searched_file, "w") as f:
        json.dump(paths, f)

out = ""
if name == "security" and argv[:1] == ["-i"]:
    record["commands"] = [split_line(l) for l in sys.stdin.read().splitlines() if l.strip()]
    for words in record["commands"]:
        if words[:1] == ["create-keychain"]:
            open(words[-1], "w").close()
            searched(searched() + [words[-1]])
elif name == "security" and argv[:1] == ["delete-keychain"]:
    os.remove(argv[-1])
    searched([k for k in searched() if k != argv[-1]])
elif name == "security" and argv[:4] == ["list-keychains", "-d", "user", "-s"]:
    searched(argv[4:])
elif name == "security" and argv[:1] == ["find-identity"]:
    # An Installer identity is no code-signing one: listed without that policy.
    found = [os.environ["STAND_IN_IDENTITY"]]
    if "codesigning" not in argv:
        found.append(os.environ["STAND_IN_INSTALLER_IDENTITY"])
    out = "".join('  %d) 0123456789ABCDEF0123456789ABCDEF0123456%d "%s"\n' % (i + 1, i, n)
                  for i, n in enumerate(found))
    out += "     %d valid identities found\n" % len(found)
elif name == "security" and argv == ["list-keychains", "-d", "user"]:
    out = "".join('    "%s"\n' % k for k in searched())
elif name == "openssl" and argv[:1] == ["rand"]:
    out = os.environ["STAND_IN_KEYCHAIN_PASSWORD"] + "\n"
elif name == "xcrun" and argv[:2] == ["notarytool", "submit"]:
    out = '{"id":"2efe2717-52ef-43a5-96dc-0797e4ca1041","message":"Processing complete","status":"Accepted"}\n'
with open(os.environ["STAND_IN_LOG"], "a") as log:
    log.write(json.dumps(record) + "\n")
sys.stdout.write(out)
"""
STAND_INS = ["security", "openssl", "cmake", "codesign", "ditto", "xcrun", "spctl"]
SCRIPTS = ["check-carried-app", "make-disk-image", "make-package", "install-deps"]


def evaluate(condition, rehearsal):
    """A step's `if:` in the forms the rehearsal uses, None for another."""
    forms = {
        f"env.{REHEARSAL} == 'true'": rehearsal,
        f"env.{REHEARSAL} != 'true'": not rehearsal,
        f"always() && env.{REHEARSAL} == 'true'": rehearsal,
    }
    return forms.get(" ".join(str(condition).split()))


def run_rehearsal(job, steps, source, problems):
    """Runs the rehearsal's steps, with the secrets, against the stand-ins."""
    with tempfile.TemporaryDirectory(prefix="morvel-rehearsal-") as folder:
        bin_dir = os.path.join(folder, "bin")
        temp = os.path.join(folder, "runner-temp")
        work = os.path.join(folder, "work")
        log = os.path.join(folder, "log")
        github_env = os.path.join(folder, "github-env")
        for d in (bin_dir, temp, os.path.join(work, "scripts", "lib")):
            os.makedirs(d)
        for name in STAND_INS:
            path = os.path.join(bin_dir, name)
            with open(path, "w") as f:
                f.write(STAND_IN)
            os.chmod(path, 0o755)
        for name in SCRIPTS:
            path = os.path.join(work, "scripts", name)
            os.symlink(os.path.join(bin_dir, "codesign"), path)
        shutil.copy(os.path.join(source, "scripts", "lib", "release.sh"), os.path.join(work, "scripts", "lib"))
        open(github_env, "w").close()
        search_list = os.path.join(folder, "search-list")
        with open(search_list, "w") as f:
            json.dump([LOGIN_KEYCHAIN], f)
        added = {}
        output = ""
        for index, step in enumerate(steps):
            if "run" not in step or not evaluate(step.get("if", ""), True):
                continue
            env = {}
            for key, value in step_env(job, step).items():
                value = str(value)
                for secret, given in SECRETS.items():
                    value = value.replace("${{ secrets.%s }}" % secret, given)
                env[key] = value
            environment = {
                **os.environ, **env, **added,
                "PATH": bin_dir + os.pathsep + os.environ["PATH"],
                "RUNNER_TEMP": temp, "GITHUB_ENV": github_env, "STAND_IN_LOG": log,
                "STAND_IN_IDENTITY": IDENTITY, "STAND_IN_INSTALLER_IDENTITY": INSTALLER_IDENTITY,
                "STAND_IN_KEYCHAIN_PASSWORD": KEYCHAIN_PASSWORD,
                "STAND_IN_SEARCH_LIST": search_list,
            }
            run = subprocess.run(["bash", "--noprofile", "--norc", "-eo", "pipefail", "-c", runs(step)],
                                 cwd=work, env=environment, capture_output=True, text=True)
            output += run.stdout + run.stderr
            if run.returncode != 0:
                problems.append(f"rehearsal: step {index + 1} ({step.get('name', step.get('uses'))}) fails "
                                f"(status {run.returncode}):\n{run.stdout}{run.stderr}")
                return
            with open(github_env) as f:
                for line in f.read().splitlines():
                    key, _, value = line.partition("=")
                    added[key] = value
        with open(log) as f:
            calls = [json.loads(line) for line in f]
        with open(search_list) as f:
            searched_at_end = json.load(f)
        # What is left of the secrets: their files, the keychain.
        left = []
        for name in os.listdir(temp):
            with open(os.path.join(temp, name), "rb") as f:
                data = f.read()
            if name.endswith("keychain-db") or any(v.encode() in data for v in secret_values()):
                left.append(name)
    check_rehearsal_calls(calls, output, left, problems)
    if searched_at_end != [LOGIN_KEYCHAIN]:
        problems.append(f"rehearsal: the search list at the end is {searched_at_end}, not the user's {[LOGIN_KEYCHAIN]}")


def secret_values():
    values = [SECRETS[name] for name in SECRET_VALUES] + [KEYCHAIN_PASSWORD]
    return values + [base64.b64decode(SECRETS["DEVELOPER_ID_CERTIFICATE"]).decode()]


def check_rehearsal_calls(calls, output, left, problems):
    secrets = secret_values()
    for call in calls:
        line = " ".join(call["argv"])
        if any(secret in line or any(secret in word for word in call["argv"]) for secret in secrets):
            problems.append(f"rehearsal: a secret on the command line of {call['tool']}: {line}")
    masked = "\n".join(l for l in output.splitlines() if not l.startswith("::add-mask::"))
    for secret in secrets:
        if secret in masked:
            problems.append(f"rehearsal: a secret in the log: {secret!r}")
    if f"::add-mask::{KEYCHAIN_PASSWORD}" not in output:
        problems.append("rehearsal: the keychain's password is not masked")
    commands = [c for call in calls for c in call.get("commands", [])]
    def command(verb):
        return next((c for c in commands if c[:1] == [verb]), None)
    def option(words, flag):
        return words[words.index(flag) + 1] if words and flag in words[:-1] else None
    created = command("create-keychain")
    keychain = created[-1] if created else None
    if not created or option(created, "-p") != KEYCHAIN_PASSWORD:
        problems.append(f"rehearsal: the keychain is not created with its password through security -i: {created}")
    unlocked = command("unlock-keychain")
    if not unlocked or option(unlocked, "-p") != KEYCHAIN_PASSWORD or unlocked[-1] != keychain:
        problems.append(f"rehearsal: the keychain is not unlocked with its password: {unlocked}")
    imported = command("import")
    if not imported or option(imported, "-P") != SECRETS["DEVELOPER_ID_CERTIFICATE_PASSWORD"] \
            or option(imported, "-k") != keychain:
        problems.append(f"rehearsal: the certificate is not imported into the keychain with its password: {imported}")
    partition = command("set-key-partition-list")
    if not partition or option(partition, "-k") != KEYCHAIN_PASSWORD:
        problems.append("rehearsal: codesign is not let use the key (set-key-partition-list)")
    def tool(name, *start):
        return [c["argv"] for c in calls if c["tool"] == name and c["argv"][:len(start)] == list(start)]
    notary = tool("xcrun", "notarytool")
    if not notary or any(option(a, "--keychain") != keychain for a in notary):
        problems.append(f"rehearsal: a notarytool call without the job's keychain: {notary}")
    stored = tool("xcrun", "notarytool", "store-credentials")
    if not stored or "--key" not in stored[0] or "--password" in stored[0]:
        problems.append("rehearsal: the notary's profile is not made from the API key file")
    signed = [a for a in tool("codesign") if "--sign" in a]
    targets = [a[-1] for a in signed]
    if len(signed) != 2 or not targets[0].endswith("Contents/Resources/Morvel.app") \
            or not targets[1].endswith("Morvel Setup.app"):
        problems.append(f"rehearsal: not the carried app, then the setup, signed: {targets}")
    for a in signed:
        if option(a, "--keychain") != keychain or option(a, "--sign") != IDENTITY \
                or "--timestamp" not in a or option(a, "--options") != "runtime":
            problems.append(f"rehearsal: not signed with the identity, the keychain, the hardened runtime "
                            f"and a secure timestamp: {a}")
    stapled = [a[-1] for a in tool("xcrun", "stapler", "staple")]
    if stapled != targets:
        problems.append(f"rehearsal: stapled {stapled}, not the carried app and then the setup")
    checked = tool("check-carried-app")
    if not checked or not checked[0][-1].endswith("Contents/Resources/Morvel.app"):
        problems.append("rehearsal: the carried app is not checked with scripts/check-carried-app")
    imaged = tool("make-disk-image")
    if not imaged or option(imaged[0], "--keychain") != keychain or option(imaged[0], "--identity") != IDENTITY \
            or "--ad-hoc" in imaged[0]:
        problems.append(f"rehearsal: the image is not made shippable with the job's keychain: {imaged}")
    elif not all(w in os.path.basename(imaged[0][-1]).lower() for w in ("rehearsal", "sample app")):
        problems.append(f"rehearsal: the image {imaged[0][-1]!r} is not named a rehearsal with the sample app")
    packaged = tool("make-package")
    if not packaged or option(packaged[0], "--keychain") != keychain \
            or option(packaged[0], "--identity") != INSTALLER_IDENTITY or "--unsigned" in packaged[0]:
        problems.append(f"rehearsal: the package is not made shippable with the Installer identity and the "
                        f"job's keychain: {packaged}")
    elif not packaged[0][-2].endswith("Contents/Resources/Morvel.app") or \
            calls.index(next(c for c in calls if c["tool"] == "make-package")) < \
            max(calls.index(c) for c in calls if c["tool"] == "check-carried-app"):
        problems.append(f"rehearsal: the package is not made of the carried app once it was checked: {packaged}")
    elif not all(w in os.path.basename(packaged[0][-1]).lower() for w in ("rehearsal", "sample app")):
        problems.append(f"rehearsal: the package {packaged[0][-1]!r} is not named a rehearsal with the sample app")
    # The job's keychain searched first while the job runs, and the user's
    # search list as it was before the job made its keychain (which that
    # adds to the list) put back at the end.
    searched = tool("security", "list-keychains", "-d", "user", "-s")
    if len(searched) != 2 or searched[0][4:] != [keychain, LOGIN_KEYCHAIN] \
            or searched[1][4:] != [LOGIN_KEYCHAIN]:
        problems.append(f"rehearsal: the search list is not the job's keychain first, then put back: {searched}")
    deleted = tool("security", "delete-keychain")
    if not deleted or deleted[-1][-1] != keychain:
        problems.append(f"rehearsal: the keychain {keychain} is not the one deleted: {deleted}")
    if left:
        problems.append(f"rehearsal: the secrets' files or the keychain left in the runner's temporary folder: {left}")


def check_rehearsal(workflow, jobs, source, problems):
    job = jobs.get("rehearsal")
    if job is None:
        problems.append("no rehearsal job")
        return
    triggers = workflow.get("on", workflow.get(True)) or {}
    if "workflow_dispatch" not in triggers or not (triggers.get("push") or {}).get("tags"):
        problems.append("the workflow does not run on a tag and by hand")
    condition = " ".join(str(job.get("if", "")).split())
    if condition != "startsWith(github.ref, 'refs/tags/') || github.event_name == 'workflow_dispatch'":
        problems.append(f"rehearsal: runs on {condition!r}, not on a tag and by hand")
    needs = job.get("needs", [])
    if "release" not in ([needs] if isinstance(needs, str) else needs):
        problems.append("rehearsal: does not run after the release job's checks (needs: release)")
    steps = job.get("steps") or []
    # Every secret a step reads is one the job-level variable tests.
    flag = " ".join(str((job.get("env") or {}).get(REHEARSAL, "")).split())
    tested = re.findall(r"secrets\.(\w+) != ''", flag)
    if not tested or flag != "${{ " + " && ".join(f"secrets.{n} != ''" for n in tested) + " }}":
        problems.append(f"rehearsal: {REHEARSAL} is not set from the secrets: {flag!r}")
    read = set()
    for step in steps:
        if "secrets." in str(step.get("if", "")):
            problems.append(f"rehearsal: an if: reads secrets: {step.get('if')}")
        if "secrets." in runs(step) or "secrets." in str(step.get("with", "")):
            problems.append(f"rehearsal: a secret inlined into a step's command: {step.get('name')}")
        for value in (step.get("env") or {}).values():
            read.update(re.findall(r"secrets\.(\w+)", str(value)))
    for name in sorted(read - set(tested)):
        problems.append(f"rehearsal: a step reads {name}, which {REHEARSAL} does not test")
    for name in sorted(set(SECRETS) - set(tested)):
        problems.append(f"rehearsal: {REHEARSAL} does not test {name}")
    # Without the secrets: one notice, nothing else.
    ran = []
    for step in steps:
        verdict = evaluate(step.get("if", ""), False)
        if verdict is None:
            problems.append(f"rehearsal: a step whose if: is not one of the rehearsal's: {step.get('if')!r}")
        elif verdict:
            ran.append(step)
    if len(ran) != 1 or "::notice" not in runs(ran[0]) or runs(ran[0]).count("\n") > 1:
        problems.append(f"rehearsal: without the secrets, not one notice alone: {[s.get('name') for s in ran]}")
    cleanups = [step for step in steps if "delete-keychain" in runs(step)]
    if not cleanups or not str(cleanups[-1].get("if", "")).startswith("always()") or cleanups[-1] is not steps[-1]:
        problems.append("rehearsal: the keychain is not deleted by a last step that always runs")
    uploads = [step for step in steps if str(step.get("uses", "")).startswith("actions/upload-artifact")]
    if not uploads:
        problems.append("rehearsal: uploads nothing")
    uploaded = "\n".join(str((step.get("with") or {}).get("path", "")) for step in uploads)
    for name in ("IMAGE", "PACKAGE", "PROFILE"):
        if "${{ env.%s }}" % name not in uploaded:
            problems.append(f"rehearsal: ${name} is not uploaded")
    if not str((job.get("env") or {}).get("PROFILE", "")).endswith(f"build-release/{PROFILE}"):
        problems.append(f"rehearsal: $PROFILE is not the release's {PROFILE}")
    for step in uploads:
        artifact = str((step.get("with") or {}).get("name", "")).lower()
        if "rehearsal" not in artifact or "sample app" not in artifact or "not the product" not in artifact:
            problems.append(f"rehearsal: the artifact {artifact!r} is not labelled a rehearsal with the sample app")
    if not problems:
        run_rehearsal(job, steps, source, problems)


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
    check_rehearsal(workflow, jobs, os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(path)))),
                    problems)
    for problem in problems:
        print(f"{path}: {problem}", file=sys.stderr)
    if not problems:
        print(f"ok: {path} ({', '.join(jobs)})")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
