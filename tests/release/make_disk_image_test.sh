#!/usr/bin/env bash
# The making of the release's disk image (scripts/make-disk-image), run on
# Linux with stand-ins of ditto, hdiutil, codesign and spctl: an image is a
# folder beside the image file, attaching copies it to the mount point. The
# stand-ins log every call, so that the cases see what was checked where: the
# bundle inside the mounted image, never the one in the build folder; the
# image holding the bundle alone, as it stood; the image always detached.
#
# A fixture bundle's Contents/broken makes codesign reject it, its
# Contents/adhoc makes Gatekeeper reject it. HDIUTIL_CREATE_FAILS makes the
# first creations fail: "busy:N" (N times with "Resource busy", as on hosted
# runners), "busy:always", "full:N" (another failure). The stand-in sleep
# only logs, so that the pauses between attempts are seen and cost nothing.
#
# usage: make_disk_image_test.sh SCRIPT
set -u
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
log="$work/log"

cat >"$work/bin/ditto" <<'TOOL'
#!/usr/bin/env bash
echo "ditto $*" >>"$TOOL_LOG"
cp -a "$1" "$2"
TOOL
cat >"$work/bin/hdiutil" <<'TOOL'
#!/usr/bin/env bash
echo "hdiutil $*" >>"$TOOL_LOG"
verb="$1"
shift
case "$verb" in
  create)
    creates=$(($(cat "$TOOL_LOG.creates" 2>/dev/null || echo 0) + 1))
    echo "$creates" >"$TOOL_LOG.creates"
    failures="${HDIUTIL_CREATE_FAILS:--}"
    case "$failures" in
      busy:always | busy:*)
        if [ "$failures" = busy:always ] || [ "$creates" -le "${failures#busy:}" ]; then
          echo "hdiutil: create failed - Resource busy" >&2
          exit 1
        fi
        ;;
      full:*)
        if [ "$creates" -le "${failures#full:}" ]; then
          echo "hdiutil: create failed - No space left on device" >&2
          exit 1
        fi
        ;;
    esac
    source="" image="${@: -1}"
    while [ $# -gt 1 ]; do
      [ "$1" = -srcfolder ] && source="$2"
      shift
    done
    rm -rf "$image.content"
    cp -a "$source" "$image.content" && echo image >"$image"
    ;;
  verify) [ -f "$1" ] ;;
  attach)
    image="$1" mount="${@: -1}"
    cp -a "$image.content/." "$mount/"
    ;;
  detach) find "$1" -mindepth 1 -delete ;;
  *) exit 64 ;;
esac
TOOL
cat >"$work/bin/codesign" <<'TOOL'
#!/usr/bin/env bash
echo "codesign $*" >>"$TOOL_LOG"
app="${@: -1}"
if [ -e "$app/Contents/broken" ]; then
  echo "$app: a sealed resource is missing or invalid" >&2
  exit 1
fi
echo "$app: valid on disk" >&2
TOOL
cat >"$work/bin/spctl" <<'TOOL'
#!/usr/bin/env bash
echo "spctl $*" >>"$TOOL_LOG"
app="${@: -1}"
if [ -e "$app/Contents/adhoc" ]; then
  echo "$app: rejected" >&2
  exit 3
fi
echo "$app: accepted" >&2
echo "source=Notarized Developer ID" >&2
TOOL
cat >"$work/bin/sleep" <<'TOOL'
#!/usr/bin/env bash
echo "sleep $*" >>"$TOOL_LOG"
TOOL
chmod +x "$work/bin/"*

# A fixture bundle with the given marker ("-" for none).
make_bundle() {
  local bundle="$work/build$1/Morvel Setup.app"
  mkdir -p "$bundle/Contents/MacOS" "$bundle/Contents/Resources/Morvel.app/Contents"
  echo setup >"$bundle/Contents/MacOS/Morvel Setup"
  ln -s Versions/Current "$bundle/Contents/Resources/Morvel.app/Contents/Frameworks"
  [ "$2" = "-" ] || touch "$bundle/Contents/$2"
  echo "$bundle"
}

status=0
fail() {
  echo "FAILED: $1" >&2
  echo "$output" >&2
  [ ! -f "$log" ] || sed 's/^/  log: /' "$log" >&2
  status=1
}

n=0
# case | marker | options | failures of hdiutil create | creations | expected exit | text of the output
while IFS='|' read -r name marker options failures creations expected text; do
  n=$((n + 1))
  bundle="$(make_bundle "$n" "$marker")"
  image="$work/build$n/Morvel Setup.dmg"
  rm -f "$log" "$log.creates"
  # shellcheck disable=SC2086
  output="$(TOOL_LOG="$log" HDIUTIL_CREATE_FAILS="$failures" PATH="$work/bin:$PATH" \
    bash "$script" $options "$bundle" "$image" 2>&1)"
  actual=$?
  [ "$actual" -eq 0 ] || actual=1
  if [ "$actual" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
    fail "$name: expected exit $expected and '$text', got exit $actual"
    continue
  fi
  # Bounded: exactly the creations expected, a pause before each retry and
  # none otherwise, each retry said in the log.
  made="$(grep -c '^hdiutil create ' "$log")"
  paused="$(grep -c '^sleep ' "$log")"
  said="$(grep -c 'trying again' <<<"$output")"
  if [ "$made" -ne "$creations" ] || [ "$paused" -ne $((creations - 1)) ] ||
    [ "$said" -ne $((creations - 1)) ]; then
    fail "$name: expected $creations creations and $((creations - 1)) pauses, each said; got $made creations, $paused pauses, $said said"
    continue
  fi
  # No image was made: nothing else was tried.
  if ! grep -q '^hdiutil verify ' "$log"; then
    if [ "$expected" -eq 0 ] || grep -qvE '^(hdiutil create|ditto|sleep) ' "$log"; then
      fail "$name: went on after the image was not made"
    else
      echo "ok: $name"
    fi
    continue
  fi
  mount="$(sed -n 's/^hdiutil attach .* -mountpoint //p' "$log")"
  # Whatever happened after attaching, the image was detached.
  if [ -z "$mount" ] || ! grep -qxF "hdiutil detach $mount -quiet" "$log"; then
    fail "$name: the image was not attached, or not detached"
    continue
  fi
  # Checked inside the mounted image, not in the build folder.
  if grep -E '^(codesign|spctl) ' "$log" | grep -vqF "$mount/Morvel Setup.app"; then
    fail "$name: a check ran on something else than the mounted bundle"
    continue
  fi
  if [ "$expected" -eq 0 ]; then
    # The image holds the bundle alone (no Applications link), as it stood.
    if [ "$(ls -A "$image.content")" != "Morvel Setup.app" ] ||
      ! diff -r --no-dereference "$bundle" "$image.content/Morvel Setup.app" >/dev/null; then
      fail "$name: the image does not hold the bundle alone, as it stood"
      continue
    fi
    if ! grep -qF "codesign --verify --deep --strict" "$log" ||
      ! grep -qF "spctl --assess --type execute" "$log"; then
      fail "$name: the mounted bundle was not checked by codesign and spctl"
      continue
    fi
  fi
  echo "ok: $name"
done <<'CASES'
a bundle signed for release|-||-|1|0|verified as mounted
a bundle whose signature broke|broken||-|1|1|a sealed resource is missing or invalid
a bundle that Gatekeeper rejects|adhoc||-|1|1|rejected
a bundle signed ad hoc, for CI|adhoc|--ad-hoc|-|1|0|NOT SHIPPABLE
a broken bundle signed ad hoc|broken|--ad-hoc|-|1|1|a sealed resource is missing or invalid
an image busy once, made at the second attempt|-||busy:1|2|0|verified as mounted
an image busy four times, made at the last attempt|adhoc|--ad-hoc|busy:4|5|0|NOT SHIPPABLE
an image always busy: five attempts, then a clear failure|-||busy:always|5|1|still fails with "Resource busy" after 5 attempts
another failure of hdiutil create is not tried again|-||full:1|1|1|hdiutil create failed
CASES

# No bundle: nothing is made.
rm -f "$log"
if output="$(TOOL_LOG="$log" PATH="$work/bin:$PATH" bash "$script" "$work/none/Morvel Setup.app" \
  "$work/none.dmg" 2>&1)" || [ -e "$log" ] || [ -e "$work/none.dmg" ]; then
  fail "no bundle: the script ran a tool or made an image"
else
  echo "ok: no bundle"
fi
exit $status
