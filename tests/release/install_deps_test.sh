#!/usr/bin/env bash
# scripts/install-deps on a Mac, run on Linux with stand-ins of uname (which
# says Darwin), xcrun and brew. The stand-in brew keeps its formulae in a
# state folder: installed ones have a keg, linked ones also their commands in
# the prefix's bin (on the PATH) and GoogleTest its CMake package in the
# prefix's lib, as Homebrew links them; `brew link` refuses a formula named
# in BREW_LINK_FAILS, as it does one whose files conflict. Only the stand-ins
# and the prefix's bin are on the PATH, so that this machine's own cmake and
# ninja are not found.
#
# usage: install_deps_test.sh SCRIPT
set -u
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

cat >"$work/bin/uname" <<'TOOL'
#!/bin/bash
echo Darwin
TOOL
cat >"$work/bin/xcrun" <<'TOOL'
#!/bin/bash
echo /usr/bin/clang++
TOOL
cat >"$work/bin/brew" <<'TOOL'
#!/bin/bash
PATH=/usr/bin:/bin
echo "brew $*" >>"$BREW_STATE/log"
prefix="$BREW_STATE/prefix"
link() {
  case "$1" in
    googletest)
      mkdir -p "$prefix/lib/cmake/GTest"
      touch "$prefix/lib/cmake/GTest/GTestConfig.cmake"
      ;;
    *)
      printf '#!/bin/bash\n' >"$prefix/bin/$1"
      chmod +x "$prefix/bin/$1"
      ;;
  esac
}
case "$1" in
  --prefix) echo "$prefix" ;;
  list)
    [ -e "$BREW_STATE/kegs/${@: -1}" ] || { echo "Error: No such keg: ${@: -1}" >&2; exit 1; }
    echo "${@: -1} 1.0"
    ;;
  link)
    shift
    status=0
    for f in "$@"; do
      if [[ " ${BREW_LINK_FAILS:-} " == *" $f "* ]]; then
        echo "Error: Could not symlink bin/$f: target already exists" >&2
        status=1
      else
        link "$f"
      fi
    done
    exit $status
    ;;
  install)
    shift
    for f in "$@"; do
      mkdir -p "$BREW_STATE/kegs/$f"
      link "$f"
    done
    ;;
  *) echo "brew stand-in: unexpected $*" >&2; exit 64 ;;
esac
TOOL
chmod +x "$work/bin/"*

status=0
n=0
# The formulae installed and linked, and installed only (the others are not
# installed); the formula whose link fails; the brew commands that change
# something.
# case | linked | unlinked | link fails | expected exit | brew calls
while IFS='|' read -r name linked unlinked refused expected calls; do
  n=$((n + 1))
  state="$work/state$n"
  mkdir -p "$state/prefix/bin" "$state/kegs"
  for f in $linked $unlinked; do mkdir -p "$state/kegs/$f"; done
  for f in $linked; do BREW_STATE="$state" "$work/bin/brew" link "$f" >/dev/null; done
  rm -f "$state/log"
  output="$(BREW_STATE="$state" BREW_LINK_FAILS="$refused" PATH="$work/bin:$state/prefix/bin" \
    /bin/bash "$script" 2>&1)"
  actual=$?
  changed="$(grep -E '^brew (link|install)' "$state/log" 2>/dev/null | paste -sd';' -)"
  if [ "$actual" -ne "$expected" ] || [ "$changed" != "$calls" ]; then
    echo "FAILED: $name: expected exit $expected and '$calls', got exit $actual and '$changed'" >&2
    echo "$output" >&2
    status=1
    continue
  fi
  # Whatever it reported as done is there for the build to find.
  if [ "$expected" -eq 0 ] && { [ ! -x "$state/prefix/bin/cmake" ] || [ ! -x "$state/prefix/bin/ninja" ] ||
    [ ! -f "$state/prefix/lib/cmake/GTest/GTestConfig.cmake" ]; }; then
    echo "FAILED: $name: succeeded, but the build would not find everything" >&2
    status=1
    continue
  fi
  echo "ok: $name"
done <<'CASES'
all installed and linked: nothing done|cmake ninja googletest|||0|
cmake installed, not linked: linked, not installed again|ninja googletest|cmake||0|brew link cmake
GoogleTest installed, not linked: linked|cmake ninja|googletest||0|brew link googletest
nothing installed: all installed||||0|brew install cmake ninja googletest
one unlinked, one missing|cmake|ninja||0|brew link ninja;brew install googletest
a link that fails: a clear failure|cmake googletest|ninja|ninja|1|brew link ninja
CASES

# The failure names what is still missing.
state="$work/named"
mkdir -p "$state/prefix/bin" "$state/kegs/cmake" "$state/kegs/ninja" "$state/kegs/googletest"
output="$(BREW_STATE="$state" BREW_LINK_FAILS="cmake" PATH="$work/bin:$state/prefix/bin" /bin/bash "$script" 2>&1)"
if grep -q "Still not found after brew link and brew install: cmake (see brew doctor)" <<<"$output"; then
  echo "ok: the failure names what is still missing"
else
  echo "FAILED: the failure does not name what is still missing" >&2
  echo "$output" >&2
  status=1
fi
exit $status
