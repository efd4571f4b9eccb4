#!/usr/bin/env bash
# Type-checks the macOS layer on Linux: each Objective-C++ file is compiled
# with clang++ -fsyntax-only under ARC against Debian's GNUstep headers, with
# the stand-in headers of tests/macos/sdk ahead of the system's.
# Those are named as Apple names its headers (CoreFoundation/CoreFoundation.h,
# dispatch/dispatch.h, sys/xattr.h, sys/errno.h, libproc.h, and wrappers of GNUstep's
# Foundation/Foundation.h and AppKit/AppKit.h) and each declares what Apple's
# header of that name declares and GNUstep lacks. Nothing is included by
# force, so a file that misses an #import fails here as on a Mac. Misspelt
# selectors, unknown methods,
# wrong argument types, missing bridged casts and lossy conversions are
# errors, as in the project's own build (-Wall -Wextra -Wpedantic -Wshadow
# -Wconversion -Werror).
#
# The stand-ins mark Apple's deprecations with the version that made them
# (tests/macos/sdk/morvel_availability.h): as with Apple's clang, a
# call of an API deprecated at or before the deployment target is an error.
#
# usage: typecheck.sh [--no-arc] [--deployment-target VERSION] [-DNAME[=VALUE]]... [--object=OUT] FILE...
#   FILE.mm    checked as Objective-C++ with ARC
#   FILE.h     included from an otherwise empty file and checked as plain C++:
#              a header with Objective-C in it fails
#   --no-arc   check .mm files without ARC (each file of the layer must then
#              refuse to compile)
#   -DNAME=VALUE  a macro, as the build defines it (-DMORVEL_TEST_HOOKS=1 checks
#              a file as a build with the test hooks compiles it)
#   -IDIR      a folder of headers the build generates (identity/identity.h)
#   --object=OUT  compile the one FILE given to the object file OUT (for the
#              GNUstep runtime, never to run): what of it reaches a binary
#   --deployment-target VERSION
#              the oldest macOS the code is built for, MAJOR.MINOR (default
#              13.0, the project's CMAKE_OSX_DEPLOYMENT_TARGET)
#
# Environment, for machines that keep things elsewhere:
#   MORVEL_CLANGXX          the clang++ to use (default: clang++ on PATH)
#   MORVEL_GNUSTEP_INCLUDE  GNUstep's header folder (default: what
#                           gnustep-config reports, else /usr/include/GNUstep)
#   MORVEL_OBJC_INCLUDE     the folder holding GCC's objc/objc.h (default:
#                           gcc -print-file-name=include)
#
# Exit status: 0 when every file passes; 1 when a file fails; 2 when the
# tools or headers are missing or the command line is wrong. A missing tool is
# a failure, never a skip.
set -u

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(cd "$here/../.." && pwd)"
shims="$here/sdk"

fail_setup() {
  echo "macOS type check: $*" >&2
  exit 2
}

usage="usage: typecheck.sh [--no-arc] [--deployment-target VERSION] [-DNAME[=VALUE]]... [-IDIR]... [--object=OUT] FILE..."
arc=1
target=13.0
defines=()
object=
files=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --no-arc) arc=0 ;;
    --deployment-target)
      [[ $# -ge 2 ]] || fail_setup "--deployment-target needs a version ($usage)"
      target="$2"
      shift
      ;;
    --object=?*) object="${1#--object=}" ;;
    -D?*) defines+=("$1") ;;
    -I?*) defines+=("$1") ;;
    -*) fail_setup "unknown option $1 ($usage)" ;;
    *) files+=("$1") ;;
  esac
  shift
done
[[ ${#files[@]} -gt 0 ]] || fail_setup "no file given ($usage)"
[[ -z "$object" || ${#files[@]} -eq 1 ]] || fail_setup "--object takes one file ($usage)"
# MAJOR.MINOR as __MAC_OS_X_VERSION_MIN_REQUIRED counts it: 13.0 is 130000.
[[ "$target" =~ ^([0-9]{1,2})\.([0-9]{1,2})$ ]] ||
  fail_setup "deployment target $target is not MAJOR.MINOR"
target_number=$((10#${BASH_REMATCH[1]} * 10000 + 10#${BASH_REMATCH[2]} * 100))

clangxx="${MORVEL_CLANGXX:-clang++}"
command -v "$clangxx" >/dev/null 2>&1 ||
  fail_setup "$clangxx not found: install clang (Debian package clang)"

gnustep="${MORVEL_GNUSTEP_INCLUDE:-}"
if [[ -z "$gnustep" ]] && command -v gnustep-config >/dev/null 2>&1; then
  gnustep="$(gnustep-config --variable=GNUSTEP_SYSTEM_HEADERS 2>/dev/null)"
fi
[[ -n "$gnustep" ]] || gnustep=/usr/include/GNUstep
[[ -f "$gnustep/Foundation/Foundation.h" && -f "$gnustep/AppKit/AppKit.h" ]] ||
  fail_setup "GNUstep headers not found in $gnustep:" \
    "install libgnustep-base-dev and libgnustep-gui-dev"

objc="${MORVEL_OBJC_INCLUDE:-}"
if [[ -z "$objc" ]] && command -v gcc >/dev/null 2>&1; then
  objc="$(gcc -print-file-name=include 2>/dev/null)"
fi
[[ -n "$objc" && -f "$objc/objc/objc.h" ]] ||
  fail_setup "GCC's Objective-C runtime headers (objc/objc.h) not found${objc:+ in $objc}:" \
    "install libobjc-12-dev (a dependency of libgnustep-base-dev) or set MORVEL_OBJC_INCLUDE"

echo '#include <Block.h>' | "$clangxx" -x c++ -fblocks -E - >/dev/null 2>&1 ||
  fail_setup "Block.h not found: install libblocksruntime-dev"

for shim in CoreFoundation/CoreFoundation.h dispatch/dispatch.h sys/xattr.h sys/errno.h errno.h \
  Foundation/Foundation.h Foundation/NSPropertyList.h AppKit/AppKit.h AppKit/NSAlert.h \
  AppKit/NSApplication.h AppKit/NSWorkspace.h libproc.h \
  morvel_availability.h; do
  [[ -f "$shims/$shim" ]] || fail_setup "the stand-in header $shims/$shim is missing"
done

common=(
  -std=c++20 -ferror-limit=0 -fblocks
  -isystem "$shims" -isystem "$gnustep" -idirafter "$objc"
  -I "$repo" -DMORVEL_TYPECHECK_DEPLOYMENT_TARGET="$target_number" ${defines[@]+"${defines[@]}"}
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror
  -Werror=objc-method-access -Werror=undeclared-selector -Werror=incompatible-pointer-types
  -Werror=int-conversion -Werror=objc-literal-conversion -Werror=bridge-cast
  -Werror=deprecated-declarations -Werror=return-type
)
if [[ -n "$object" ]]; then
  common+=(-c -o "$object")
else
  common+=(-fsyntax-only)
fi
if [[ $arc -eq 1 ]]; then
  objcxx=(-x objective-c++ -fobjc-runtime=gnustep-2.0 -fobjc-arc)
else
  objcxx=(-x objective-c++ -fobjc-runtime=gnustep-2.0 -fobjc-weak)
fi

status=0
for file in "${files[@]}"; do
  if [[ ! -f "$file" ]]; then
    echo "macOS type check: $file: no such file" >&2
    status=1
    continue
  fi
  path="$(cd "$(dirname "$file")" && pwd)/$(basename "$file")"
  case "$path" in
    *.mm) "$clangxx" "${objcxx[@]}" "${common[@]}" "$path" ;;
    *.h) printf '#include "%s"\n' "$path" | "$clangxx" -x c++ "${common[@]}" - ;;
    *) echo "macOS type check: $file: expected a .mm or .h file" >&2; false ;;
  esac
  if [[ $? -eq 0 ]]; then
    echo "ok: $file"
  else
    echo "FAILED: $file" >&2
    status=1
  fi
done
exit $status
