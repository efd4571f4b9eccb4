#!/bin/bash
# On a throwaway Mac (a CI runner, MORVEL_E2E_THROWAWAY_MAC=1): the fleet's
# path, end to end. The unsigned installer package of the carried app
# (scripts/make-package --unsigned) is installed as device management
# installs it, by root: `sudo installer -pkg … -target /`. The installed
# bundle must be the carried one, file for file, with neither
# com.apple.FinderInfo nor com.apple.fileprovider.fpfs#P on its top folder.
# Then the app, started as this runner's user, hands off to the setup
# (SIGUSR1: it starts `Morvel Setup --update <its pid>` and quits), which
# replaces the root-installed bundle or fails with its alert, answered by the
# test hook, and reopens the app. Either outcome is allowed, and written to
# the notes with what is left beside the destination (a staging copy that
# the user could not remove: the old bundle's files are root's): what is
# checked is that the destination holds a whole bundle and the app runs
# again.
#
# It refuses to start while /Applications/Morvel.app exists or Morvel runs,
# and leaves neither behind: it stops the apps it started or the setup
# opened, by their pids, removes the bundle and the staging copies that were
# not there before, and forgets the package's receipt. For the Mac's
# /bin/bash 3.2.
#
# usage: tests/e2e/package_e2e.sh [BUILD]   (BUILD: the test build, "build")
set -euo pipefail

if [ "${MORVEL_E2E_THROWAWAY_MAC:-}" != 1 ]; then
  echo "package_e2e: installs into /Applications as root: only on a throwaway Mac (MORVEL_E2E_THROWAWAY_MAC=1)" >&2
  exit 1
fi
build="${1:-build}"
setup="$PWD/$build/Morvel Setup.app"
carried="$setup/Contents/Resources/Morvel.app"
dest=/Applications/Morvel.app
identifier=com.tarvik.morvel
mkdir -p "$build/e2e-transcripts"
notes="$build/e2e-transcripts/notes.txt"
transcript="$build/e2e-transcripts/package-handoff.jsonl"
note() { echo "package.HandOff: $*" | tee -a "$notes"; }
failed=0
problem() {
  echo "::error title=Package hand-off::$*"
  note "FAILED: $*"
  failed=1
}

[ -d "$carried" ] || { echo "package_e2e: no carried app at $carried" >&2; exit 1; }
if [ -e "$dest" ] || pgrep -x Morvel >/dev/null; then
  echo "package_e2e: $dest exists or Morvel runs: not on a Mac without Morvel" >&2
  exit 1
fi

# The staging copies in /Applications, one name a line.
staging() {
  local item
  for item in /Applications/.morvel-*; do [ ! -e "$item" ] || basename "$item"; done
}
before="$(staging)"
work="$(mktemp -d)"
pids=""
finish() {
  local pid item
  for pid in $pids $(pgrep -x Morvel || true); do kill "$pid" 2>/dev/null || true; done
  sudo rm -rf "$dest"
  for item in $(staging); do
    grep -qxF "$item" <<<"$before" || sudo rm -rf "/Applications/$item"
  done
  sudo pkgutil --forget "$identifier" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap finish EXIT

# Waits up to $1 seconds for the command that follows to succeed.
within() {
  local seconds="$1" i=0
  shift
  until "$@"; do
    i=$((i + 1))
    [ "$i" -le $((seconds * 10)) ] || return 1
    sleep 0.1
  done
}

scripts/make-package --unsigned "$carried" "$work/Morvel.pkg"
sudo installer -pkg "$work/Morvel.pkg" -target /
diff -r "$carried" "$dest" >/dev/null || problem "the package installed another bundle than the carried one"
for attribute in com.apple.FinderInfo "com.apple.fileprovider.fpfs#P"; do
  if xattr -p "$attribute" "$dest" >/dev/null 2>&1; then
    problem "the installed bundle's top folder has $attribute"
  fi
done
installed="$(stat -f '%i' "$dest")"
note "installed by the package: owner $(stat -f '%Su:%Sg' "$dest"), mode $(stat -f '%Sp' "$dest")"

# The hand-off, as this runner's user. The app passes its environment on to
# the setup it starts: the test hook answers an alert and records it.
log="$work/app.log"
rm -f "$transcript"
MORVEL_SAMPLE_LOG="$log" MORVEL_SAMPLE_UPDATER="$setup/Contents/MacOS/Morvel Setup" \
  MORVEL_SETUP_ANSWERS=OK MORVEL_SETUP_TRANSCRIPT="$PWD/$transcript" "$dest/Contents/MacOS/Morvel" &
app=$!
pids="$app"
within 30 grep -q "^started $app\$" "$log" 2>/dev/null || { problem "the installed app did not start"; exit 1; }
kill -USR1 "$app"
within 30 grep -q "^handoff $app " "$log" || { problem "the app did not hand off"; exit 1; }
updater="$(sed -n "s/^handoff $app //p" "$log")"
pids="$pids $updater"
# Reaped as launchd reaps an app that ends, so that the setup sees it gone.
wait "$app" || true
within 60 sh -c '! kill -0 "$1" 2>/dev/null' sh "$updater" || { problem "the setup still runs after 60 s"; exit 1; }

# What the setup did.
if [ -s "$transcript" ]; then
  note "the setup showed: $(cat "$transcript")"
else
  note "the setup showed no alert"
fi
if [ "$(stat -f '%i' "$dest" 2>/dev/null || echo gone)" = "$installed" ]; then
  note "the package-installed app was left in place (owner $(stat -f '%Su' "$dest"))"
else
  note "the package-installed app was replaced (owner now $(stat -f '%Su' "$dest" 2>/dev/null || echo none))"
fi
# Old and new are one build here: whole means identical to it.
diff -r "$carried" "$dest" >/dev/null || problem "$dest is not a whole bundle after the hand-off"
for item in $(staging); do
  grep -qxF "$item" <<<"$before" ||
    note "left in /Applications: $item, owner $(stat -f '%Su' "/Applications/$item"), $(find "/Applications/$item" | wc -l | tr -d ' ') items"
done
within 10 pgrep -x Morvel >/dev/null || problem "Morvel was not opened again"
reopened="$(pgrep -x Morvel || true)"
note "Morvel runs again: pid ${reopened:-none}"
exit "$failed"
