#!/usr/bin/env bash
# The build-time check that the carried Morvel.app has every architecture of
# a universal setup (cmake/CheckArchitectures.cmake), run on Linux with
# stand-ins of lipo and plutil that answer as macOS's do: each case names
# what lipo reports (or a failure) and what the check must say.
#
# usage: check_architectures_test.sh CMAKE SCRIPT
set -u
cmake="$1"
script="$2"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# plutil -extract CFBundleExecutable raw -o - Info.plist: the name it holds.
cat >"$work/plutil" <<'TOOL'
#!/bin/sh
sed -n 's:.*<string>\(.*\)</string>.*:\1:p' "$6"
TOOL
# lipo -archs FILE: the architectures written in the stand-in executable, or
# lipo's own failure for a file that is not Mach-O.
cat >"$work/lipo" <<'TOOL'
#!/bin/sh
if [ "$(cat "$2")" = "not mach-o" ]; then
  echo "fatal error: lipo: can't figure out the architecture type of: $2" >&2
  exit 1
fi
cat "$2"
TOOL
chmod +x "$work/plutil" "$work/lipo"

# A Morvel.app whose executable "holds" the given text.
make_app() {
  local app="$work/app$1/Morvel.app"
  mkdir -p "$app/Contents/MacOS"
  printf '<plist><dict><key>CFBundleExecutable</key>\n<string>Morvel</string></dict></plist>\n' \
    >"$app/Contents/Info.plist"
  [ "$2" = "(none)" ] || printf '%s\n' "$2" >"$app/Contents/MacOS/Morvel"
  echo "$app"
}

status=0
n=0
# lipo's answer | wanted | expected exit (0 pass, 1 fail) | text the output must hold
while IFS='|' read -r archs wanted expected text; do
  n=$((n + 1))
  app="$(make_app "$n" "$archs")"
  output="$("$cmake" "-DBUNDLE=$app" "-DARCHITECTURES=$wanted" "-DLIPO=$work/lipo" \
    "-DPLUTIL=$work/plutil" -P "$script" 2>&1)"
  actual=$?
  [ "$actual" -eq 0 ] || actual=1
  # CMake wraps its messages: compare with the lines joined.
  flat="$(tr '\n' ' ' <<<"$output" | tr -s ' ')"
  if [ "$actual" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$flat"; then
    echo "FAILED: lipo answers '$archs', wanted $wanted: expected exit $expected and '$text', got exit $actual:" >&2
    echo "$output" >&2
    status=1
  else
    echo "ok: lipo answers '$archs', wanted $wanted"
  fi
done <<'CASES'
x86_64 arm64|arm64,x86_64|0|has every architecture of the setup: x86_64, arm64
arm64|arm64,x86_64|1|has arm64, and lacks x86_64
x86_64|arm64,x86_64|1|lacks arm64
arm64e|arm64|1|lacks arm64
x86_64 arm64|arm64|0|has every architecture
not mach-o|arm64,x86_64|1|lipo cannot read
(none)|arm64,x86_64|1|has no executable at Contents/MacOS/Morvel
CASES
exit $status
