#!/usr/bin/env bash
# The making of the release's disk image (scripts/make-disk-image), run on
# Linux with stand-ins of ditto, hdiutil, codesign, xcrun (notarytool and
# stapler) and spctl: an image is a folder beside the image file, attaching
# copies it to the mount point, and what was done to the image file (its
# signature, its notarisation, its stapled ticket) is kept in files beside
# it. The stand-ins log every call, so that the cases see what was checked
# where: the bundle inside the mounted image, never the one in the build
# folder, and the ticket of the app it carries; the image holding the bundle
# alone, as it stood; the image always detached, again while busy and then
# forced; a shippable image signed, notarised, stapled and assessed, in that
# order, and an ad hoc one none of these; a keychain given reaching every
# call that looks into one.
#
# The stand-ins answer as macOS's tools do where a slip would hide: codesign
# reads its options as getopt does (a requirement given as -R="=…" is a
# syntax error); notarytool exits with 0 whatever its verdict, refuses a
# credential on its command line and knows the keychain profile
# "morvel-notary" only, in the keychain the case names (TEST_KEYCHAIN, the
# login keychain when unset), where codesign finds the identities too; the
# notary service rejects an image that is not
# signed with Developer ID and a secure timestamp; stapling needs an
# accepted submission; a carried app's ticket is valid unless the case took
# it away; spctl accepts an image only in the primary-signature
# context, and only once it is notarised.
#
# A fixture bundle's Contents/broken makes codesign reject it, its
# Contents/adhoc makes Gatekeeper reject it (and leaves it unsigned by any
# team), its Contents/otherteam makes it signed with Developer ID by another
# team, its Contents/rejected makes the notary service reject the image that
# holds it, and the marker "unstapled" leaves its carried Morvel.app without a
# ticket. HDIUTIL_CREATE_FAILS makes the first creations fail: "busy:N" (N
# times with "Resource busy", as on hosted runners), "busy:always", "full:N"
# (another failure); HDIUTIL_DETACH_FAILS the first detaches without -force:
# "busy:N", "busy:always", or "stuck" (-force fails too). The stand-in sleep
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
    rm -rf "$image.content" "$image.signature" "$image.notarised" "$image.stapled"
    cp -a "$source" "$image.content" && echo image >"$image"
    ;;
  verify) [ -f "$1" ] ;;
  attach)
    image="$1" mount="${@: -1}"
    cp -a "$image.content/." "$mount/"
    echo "$mount" >"$TOOL_LOG.attached"
    ;;
  detach)
    failures="${HDIUTIL_DETACH_FAILS:--}"
    if [ "$2" = -force ]; then
      [ "$failures" != stuck ] || { echo "hdiutil: couldn't unmount \"disk4\" - Resource busy" >&2; exit 16; }
    else
      detaches=$(($(cat "$TOOL_LOG.detaches" 2>/dev/null || echo 0) + 1))
      echo "$detaches" >"$TOOL_LOG.detaches"
      case "$failures" in
        busy:always | stuck | busy:*)
          if [ "$failures" = busy:always ] || [ "$failures" = stuck ] || [ "$detaches" -le "${failures#busy:}" ]; then
            echo "hdiutil: couldn't unmount \"disk4\" - Resource busy" >&2
            exit 16
          fi
          ;;
      esac
    fi
    find "$1" -mindepth 1 -delete
    rm -f "$TOOL_LOG.attached"
    echo "detached $1" >>"$TOOL_LOG"
    ;;
  *) exit 64 ;;
esac
TOOL
cat >"$work/bin/codesign" <<'TOOL'
#!/usr/bin/env bash
echo "codesign $*" >>"$TOOL_LOG"
target="${@: -1}"
identity="" timestamp=no requirement="" given=0 keychain=""
while [ $# -gt 1 ]; do
  case "$1" in
    --sign | -s) identity="$2"; shift ;;
    --keychain) keychain="$2"; shift ;;
    --timestamp) timestamp=yes ;;
    --test-requirement=*) requirement="${1#--test-requirement=}" given=1 ;;
    --test-requirement | -R) requirement="$2" given=1; shift ;;
    -R*) requirement="${1#-R}" given=1 ;;
  esac
  shift
done
if [ -n "$identity" ]; then
  [ "$keychain" = "${TEST_KEYCHAIN:-}" ] || { echo "$identity: no identity found" >&2; exit 1; }
  case "$identity" in
    "Developer ID Application: Tarvik Labs (AB12CD34EF)" | "Apple Development: Ana Tarvik (AB12CD34EF)") ;;
    *) echo "$identity: no identity found" >&2; exit 1 ;;
  esac
  [ -f "$target" ] || { echo "codesign stand-in: signs images only" >&2; exit 64; }
  printf '%s\n%s\n' "$identity" "$timestamp" >"$target.signature"
  echo "$target: signed" >&2
  exit 0
fi
# The signature: Developer ID or not, and the team.
if [ -d "$target" ]; then
  if [ -e "$target/Contents/broken" ]; then
    echo "$target: a sealed resource is missing or invalid" >&2
    exit 1
  fi
  kind=developer-id team=AB12CD34EF
  [ ! -e "$target/Contents/adhoc" ] || kind=adhoc team=""
  [ ! -e "$target/Contents/otherteam" ] || team=QQ11QQ11QQ
else
  [ -f "$target.signature" ] || { echo "$target: code object is not signed at all" >&2; exit 1; }
  signer="$(head -n 1 "$target.signature")"
  kind=other
  [[ "$signer" != "Developer ID Application: "* ]] || kind=developer-id
  team="$(sed -n 's/.*(\([A-Z0-9]*\))$/\1/p' <<<"$signer")"
fi
[ "$given" -eq 1 ] || { echo "$target: valid on disk" >&2; exit 0; }
[ "${requirement:0:1}" = "=" ] || { echo "$requirement: No such file or directory" >&2; exit 1; }
requirement="${requirement:1}"
if [ "${requirement:0:1}" = "=" ] || [ -z "$requirement" ]; then
  echo "$target: invalid requirement: syntax error" >&2
  exit 1
fi
satisfied=1
for clause in "anchor apple generic" "certificate 1[field.1.2.840.113635.100.6.2.6]" \
  "certificate leaf[field.1.2.840.113635.100.6.1.13]" "certificate leaf[subject.OU] = \"$team\""; do
  [[ "$requirement" == *"$clause"* ]] || satisfied=0
done
[ "$kind" = developer-id ] || satisfied=0
if [ "$satisfied" -eq 0 ]; then
  echo "$target: valid on disk" >&2
  echo "test-requirement: code failed to satisfy specified code requirement(s)" >&2
  exit 3
fi
echo "$target: explicit requirement satisfied" >&2
TOOL
cat >"$work/bin/xcrun" <<'TOOL'
#!/usr/bin/env bash
echo "xcrun $*" >>"$TOOL_LOG"
tool="$1 $2"
target="$3"
shift 3
profile="" wait=0 format=text keychain=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keychain-profile | -p) profile="$2"; shift ;;
    --keychain) keychain="$2"; shift ;;
    --wait) wait=1 ;;
    --output-format) format="$2"; shift ;;
    --password | --apple-id | --team-id | --key | --key-id | --issuer)
      echo "xcrun stand-in: a credential on the command line ($1)" >&2
      exit 64
      ;;
    *) echo "xcrun stand-in: unexpected $1" >&2; exit 64 ;;
  esac
  shift
done
case "$tool" in
  "notarytool submit" | "notarytool log")
    if [ "$profile" != morvel-notary ] || [ "$keychain" != "${TEST_KEYCHAIN:-}" ]; then
      echo "Error: No Keychain password item found for profile: $profile" >&2
      exit 69
    fi
    ;;
esac
id=2efe2717-52ef-43a5-96dc-0797e4ca1041
case "$tool" in
  "notarytool submit")
    echo "Conducting pre-submission checks for $(basename "$target") and initiating connection to the Apple notary service..." >&2
    verdict=Invalid
    if [ "$wait" -eq 0 ]; then
      verdict="In Progress"
    elif [ -f "$target.signature" ] && [[ "$(head -n 1 "$target.signature")" == "Developer ID Application: "* ]] &&
      [ "$(sed -n 2p "$target.signature")" = yes ] && ! find "$target.content" -name rejected | grep -q .; then
      verdict=Accepted
      touch "$target.notarised"
    fi
    # Whatever the verdict, notarytool exits with 0.
    if [ "$format" = json ]; then
      echo "{\"id\":\"$id\",\"message\":\"Processing complete\",\"status\":\"$verdict\"}"
    else
      printf 'Processing complete\n  id: %s\n  status: %s\n' "$id" "$verdict"
    fi
    ;;
  "notarytool log")
    [ "$target" = "$id" ] || { echo "Error: Submission does not exist" >&2; exit 69; }
    echo '{"status": "Invalid", "issues": [{"severity": "error", "message": "The signature does not include a secure timestamp."}]}'
    ;;
  "stapler staple")
    if [ ! -f "$target.notarised" ]; then
      echo 'CloudKit query for Morvel Setup.dmg failed due to "Record not found".'
      echo "The staple and validate action failed! Error 65."
      exit 65
    fi
    touch "$target.stapled"
    echo "The staple and validate action worked!"
    ;;
  "stapler validate")
    if [ -d "$target" ]; then
      [ ! -e "$target/Contents/unstapled" ] || { echo "$target does not have a ticket stapled to it."; exit 65; }
    else
      [ -f "$target.stapled" ] || { echo "$target does not have a ticket stapled to it."; exit 65; }
    fi
    echo "The validate action worked!"
    ;;
  *) echo "xcrun stand-in: unexpected $tool" >&2; exit 64 ;;
esac
TOOL
cat >"$work/bin/spctl" <<'TOOL'
#!/usr/bin/env bash
echo "spctl $*" >>"$TOOL_LOG"
target="${@: -1}"
type="" context=""
while [ $# -gt 1 ]; do
  case "$1" in
    --type | -t) type="$2"; shift ;;
    --context) context="$2"; shift ;;
  esac
  shift
done
case "$type" in
  execute)
    if [ -e "$target/Contents/adhoc" ]; then
      echo "$target: rejected" >&2
      exit 3
    fi
    echo "$target: accepted" >&2
    echo "source=Notarized Developer ID" >&2
    ;;
  open)
    if [ "$context" != context:primary-signature ]; then
      echo "$target: rejected" >&2
      echo "source=Insufficient Context" >&2
      exit 3
    fi
    if [ ! -f "$target.notarised" ]; then
      echo "$target: rejected" >&2
      echo "source=Unnotarized Developer ID" >&2
      exit 3
    fi
    echo "$target: accepted" >&2
    echo "source=Notarized Developer ID" >&2
    ;;
  *) echo "spctl stand-in: unexpected type $type" >&2; exit 64 ;;
esac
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
  case "$2" in
    -) ;;
    unstapled) touch "$bundle/Contents/Resources/Morvel.app/Contents/unstapled" ;;
    *) touch "$bundle/Contents/$2" ;;
  esac
  echo "$bundle"
}

id="Developer ID Application: Tarvik Labs (AB12CD34EF)"
development="Apple Development: Ana Tarvik (AB12CD34EF)"

status=0
fail() {
  echo "FAILED: $1" >&2
  echo "$output" >&2
  [ ! -f "$log" ] || sed 's/^/  log: /' "$log" >&2
  status=1
}

# The line number of the first call in the log that starts with $1 (0: none).
first() { grep -nF -- "$1" "$log" | head -n 1 | cut -d: -f1 | grep . || echo 0; }

n=0
keychain="$work/ci.keychain-db"
# Options: @release stands for the identity, team and profile of a release,
# @id and @development for an identity's name, @keychain for --keychain and
# the case's own keychain. The case's conditions: create=… and detach=… the
# failures of hdiutil create and detach, keychain that the identities and the
# profile are in the case's own keychain, not the login one.
# case | marker | options | conditions | creations | expected exit | text of the output
while IFS='|' read -r name marker options conditions creations expected text; do
  n=$((n + 1))
  bundle="$(make_bundle "$n" "$marker")"
  image="$work/build$n/Morvel Setup.dmg"
  args=()
  for word in $options; do
    case "$word" in
      @release) args+=(--identity "$id" --team AB12CD34EF --keychain-profile morvel-notary) ;;
      @id) args+=("$id") ;;
      @development) args+=("$development") ;;
      @keychain) args+=(--keychain "$keychain") ;;
      *) args+=("$word") ;;
    esac
  done
  create_fails="-" detach_fails="-" test_keychain=""
  for condition in $conditions; do
    case "$condition" in
      create=*) create_fails="${condition#create=}" ;;
      detach=*) detach_fails="${condition#detach=}" ;;
      keychain) test_keychain="$keychain" ;;
    esac
  done
  # A mounted image is detached without -force once it is not busy, and at
  # most five times: then with -force.
  case "$detach_fails" in
    -) detaches=1 forced=0 ;;
    busy:always | stuck) detaches=5 forced=1 ;;
    busy:*) detaches=$((${detach_fails#busy:} + 1)) forced=0 ;;
  esac
  rm -f "$log" "$log.creates" "$log.detaches" "$log.attached"
  output="$(TOOL_LOG="$log" HDIUTIL_CREATE_FAILS="$create_fails" HDIUTIL_DETACH_FAILS="$detach_fails" \
    TEST_KEYCHAIN="$test_keychain" PATH="$work/bin:$PATH" bash "$script" "${args[@]}" "$bundle" "$image" 2>&1)"
  actual=$?
  [ "$actual" -eq 0 ] || [ "$actual" -eq 2 ] || actual=1
  if [ "$actual" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
    fail "$name: expected exit $expected and '$text', got exit $actual"
    continue
  fi
  # A usage error runs nothing.
  if [ "$expected" -eq 2 ]; then
    if [ -s "$log" ] || [ -e "$image" ]; then
      fail "$name: ran a tool or made an image"
    else
      echo "ok: $name"
    fi
    continue
  fi
  mount="$(sed -n 's/^hdiutil attach .* -mountpoint //p' "$log")"
  [ -n "$mount" ] || detaches=0 forced=0
  # Bounded: exactly the creations and detaches expected, a pause before
  # each retry and none otherwise, each retry said in the log.
  made="$(grep -c '^hdiutil create ' "$log")"
  tried="$(grep -c '^hdiutil detach .* -quiet$' "$log")"
  paused="$(grep -c '^sleep ' "$log")"
  said="$(grep -c 'trying again' <<<"$output")"
  retries=$((creations - 1 + (detaches > 0 ? detaches - 1 : 0)))
  if [ "$made" -ne "$creations" ] || [ "$tried" -ne "$detaches" ] || [ "$paused" -ne "$retries" ] ||
    [ "$said" -ne "$retries" ]; then
    fail "$name: expected $creations creations, $detaches detaches and $retries pauses, each said; got $made creations, $tried detaches, $paused pauses, $said said"
    continue
  fi
  if [ "$(grep -c '^hdiutil detach .* -force$' "$log")" -ne "$forced" ]; then
    fail "$name: expected $forced detaches with -force"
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
  # Whatever happened after attaching, the image was detached, unless even
  # -force could not.
  if [ -z "$mount" ] || { [ "$detach_fails" != stuck ] && [ -e "$log.attached" ]; }; then
    fail "$name: the image was not attached, or not detached"
    continue
  fi
  # The bundle is checked inside the mounted image, never in the build
  # folder; everything else concerns the image itself.
  elsewhere=0
  while IFS= read -r line; do
    case "$line" in
      *" $mount/Morvel Setup.app" | *" $mount/Morvel Setup.app/Contents/Resources/Morvel.app" | \
        *" $image" | "xcrun notarytool submit $image "*) ;;
      *) elsewhere=1 ;;
    esac
  done < <(grep -E '^(codesign|spctl|xcrun) ' "$log" | grep -v '^xcrun notarytool log ')
  if [ "$elsewhere" -eq 1 ]; then
    fail "$name: a check ran on something else than the mounted bundle or the image"
    continue
  fi
  # Only a shippable image is signed, and only once the mounted bundle
  # passed every check (its carried app's ticket included) and the image was
  # detached.
  signed="$(first "codesign --sign")"
  if [[ " $options " == *" --ad-hoc "* ]]; then
    if [ "$signed" -ne 0 ] || grep -q '^xcrun ' "$log"; then
      fail "$name: an ad hoc image was signed or notarised"
      continue
    fi
  elif [ "$signed" -ne 0 ] && { [ "$(first "detached $mount")" -eq 0 ] || [ "$signed" -lt "$(first "detached $mount")" ] ||
    [ "$signed" -lt "$(first "codesign --verify --strict --verbose=2 --test-requirement")" ] ||
    [ "$signed" -lt "$(first "xcrun stapler validate $mount/Morvel Setup.app/Contents/Resources/Morvel.app")" ]; }; then
    fail "$name: the image was signed before the mounted bundle was checked and detached"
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
    # A shippable image: signed, notarised and stapled as the stand-ins
    # record it, and assessed as an image after its ticket was stapled.
    if [[ " $options " != *" --ad-hoc "* ]] &&
      { [ ! -f "$image.stapled" ] || [ "$(first "spctl --assess --type open")" -lt "$(first "xcrun stapler staple")" ]; }; then
      fail "$name: the image is not stapled, or was assessed before"
      continue
    fi
  fi
  # A rejected submission: Apple's log of it is shown, nothing is stapled.
  if grep -qF '"status":"Invalid"' <<<"$output"; then
    if ! grep -q '^xcrun notarytool log 2efe2717-52ef-43a5-96dc-0797e4ca1041 --keychain-profile morvel-notary' "$log" ||
      ! grep -qF "does not include a secure timestamp" <<<"$output" || grep -q '^xcrun stapler staple' "$log"; then
      fail "$name: a rejected submission's log was not shown, or the image was stapled"
      continue
    fi
  fi
  echo "ok: $name"
done <<'CASES'
a bundle signed for release, made shippable|-|@release||1|0|notarised and stapled, and Gatekeeper accepts it: shippable
the options in another order|-|--keychain-profile morvel-notary --team AB12CD34EF --identity @id||1|0|shippable
the identity and the profile in a keychain of its own|-|@release @keychain|keychain|1|0|shippable
that keychain, not given: no identity found|-|@release|keychain|1|1|no identity found
a keychain given that holds neither|-|@release @keychain||1|1|no identity found
a bundle whose signature broke|broken|@release||1|1|a sealed resource is missing or invalid
a bundle that Gatekeeper rejects|adhoc|@release||1|1|rejected
a bundle signed with Developer ID by another team|otherteam|@release||1|1|Morvel Setup.app is not signed with Developer ID by team AB12CD34EF
a carried app without its ticket, as mounted|unstapled|@release||1|1|carries a Morvel.app with no valid notarisation ticket stapled
an image signed with a development identity|-|--identity @development --team AB12CD34EF --keychain-profile morvel-notary||1|1|Morvel Setup.dmg is not signed with Developer ID by team AB12CD34EF
an image the notary service rejects (notarytool exits with 0)|rejected|@release||1|1|notarisation of
rejected, the profile in a keychain of its own: its log read from there|rejected|@release @keychain|keychain|1|1|notarisation of
a keychain profile that does not exist|-|--identity @id --team AB12CD34EF --keychain-profile nobody||1|1|No Keychain password item found for profile: nobody
a bundle signed ad hoc, for CI|adhoc|--ad-hoc||1|0|NOT SHIPPABLE
a broken bundle signed ad hoc|broken|--ad-hoc||1|1|a sealed resource is missing or invalid
an image busy once, made at the second attempt|-|@release|create=busy:1|2|0|shippable
an image busy four times, made at the last attempt|adhoc|--ad-hoc|create=busy:4|5|0|NOT SHIPPABLE
an image always busy: five attempts, then a clear failure|-|@release|create=busy:always|5|1|still fails with "Resource busy" after 5 attempts
another failure of hdiutil create is not tried again|-|--ad-hoc|create=full:1|1|1|hdiutil create failed
a mount busy twice, detached at the third attempt, then signed|-|@release|detach=busy:2|1|0|shippable
a mount always busy: detached with -force, then signed|-|@release|detach=busy:always|1|0|shippable
a mount that even -force cannot detach: nothing signed|-|@release|detach=stuck|1|1|stays attached, even with -force
a busy mount of an ad hoc image, detached on the way out|adhoc|--ad-hoc|detach=busy:1|1|0|NOT SHIPPABLE
a mount busy after a failed check, detached on the way out|otherteam|@release|detach=busy:always|1|1|is not signed with Developer ID by team
no option: a shippable image needs an identity, a team and a profile|-||-|0|2|give --identity, --team and --keychain-profile
no keychain profile|-|--identity @id --team AB12CD34EF||0|2|give --identity, --team and --keychain-profile
a Team ID that is none|-|--identity @id --team AB12CD34EF" --keychain-profile morvel-notary||0|2|is not a Team ID
ad hoc and an identity|adhoc|--ad-hoc --identity @id||0|2|usage
ad hoc and a keychain|adhoc|--ad-hoc @keychain||0|2|usage
a keychain without its path|-|@release --keychain||0|2|usage
CASES

# No bundle: nothing is made.
rm -f "$log"
if output="$(TOOL_LOG="$log" PATH="$work/bin:$PATH" bash "$script" --ad-hoc "$work/none/Morvel Setup.app" \
  "$work/none.dmg" 2>&1)" || [ -e "$log" ] || [ -e "$work/none.dmg" ]; then
  fail "no bundle: the script ran a tool or made an image"
else
  echo "ok: no bundle"
fi
exit $status
