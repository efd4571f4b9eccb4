#!/usr/bin/env bash
# scripts/try run from another folder with a relative MORVEL_TRY_ROOT: the
# simulated Mac is made there, and the app that the setup opened is stopped
# at the end. The script runs in a stand-in repository whose install-deps
# and cmake do nothing and whose build folder holds the built setup.
#   try_test.sh <repository> <the built "Morvel Setup.app">
set -euo pipefail
repo="$1"
bundle="$2"
work="$(realpath -e "$(mktemp -d)")"
mac="$work/here/mac"

# Every process that carries this simulated Mac's root (or the one that a
# root read from the repository would be), by pid.
processes_of_mac() {
  local environ pid
  for environ in /proc/[0-9]*/environ; do
    pid="${environ#/proc/}"; pid="${pid%/environ}"
    if { tr '\0' '\n' < "$environ"; } 2>/dev/null |
      grep -qxF -e "MORVEL_SETUP_ROOT=$mac" -e "MORVEL_SETUP_ROOT=$work/repo/mac"; then
      # Zombies wait for their parent only.
      if [ "$(awk '{ print $3 }' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then echo "$pid"; fi
    fi
  done
}
cleanup() {
  local pid
  for pid in $(processes_of_mac); do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; echo "$output" >&2; exit 1; }

mkdir -p "$work/repo/scripts" "$work/repo/build" "$work/bin" "$work/here"
cp "$repo/scripts/try" "$repo/scripts/jobs" "$work/repo/scripts/"
printf '#!/bin/sh\nexit 0\n' > "$work/repo/scripts/install-deps"
printf '#!/bin/sh\nexit 0\n' > "$work/bin/cmake"
chmod +x "$work/repo/scripts/install-deps" "$work/bin/cmake"
ln -s "$bundle" "$work/repo/build/Morvel Setup.app"

cd "$work/here"
output=""
status=0
output="$(PATH="$work/bin:$PATH" MORVEL_TRY_ROOT=./mac/ "$work/repo/scripts/try" </dev/null 2>&1)" ||
  status=$?
[ "$status" -eq 0 ] || fail "scripts/try exited with $status"
[ -d "$mac/Applications/Morvel.app" ] || fail "nothing installed in $mac"
[ ! -e "$work/repo/mac" ] || fail "the root was taken from the repository"
grep -qF "Stopping the opened app" <<<"$output" || fail "no app was stopped"
for _ in $(seq 50); do
  [ -z "$(processes_of_mac)" ] && { echo "PASS"; exit 0; }
  sleep 0.1
done
fail "still running on $mac: $(processes_of_mac)"
