#!/usr/bin/env bash
# The making of the installer package (scripts/make-package), run on Linux
# with stand-ins of ditto, pkgbuild, plutil, productbuild, pkgutil,
# productsign, xcrun (notarytool and stapler) and spctl. A package is a tar
# archive of what `pkgutil --expand-full` shows (a component's PackageInfo
# and Payload, a product archive's Distribution and components), and what
# was done to it (its signature, its notarisation, its stapled ticket) is
# kept in files beside it, as the disk image's test keeps them. The script runs from a copy of scripts/ whose check-carried-app is a
# stand-in too (that check has a test of its own): it logs its call and
# refuses an app marked "unsigned".
#
# The stand-ins answer as macOS's tools do where a slip would hide:
# `pkgbuild --analyze` writes a relocatable bundle, as it does for a bundle
# of its own; the package's PackageInfo follows the component property list
# (a relocatable bundle is listed under <relocate>) and the options given
# (--scripts adds them); productsign signs with a trusted timestamp only when
# told (--timestamp), and finds the identities only in the keychain the case
# names; pkgutil --check-signature describes the signature as macOS does;
# notarytool exits with 0 whatever its verdict, refuses a credential on its
# command line and knows the keychain profile "morvel-notary" only; the notary
# service accepts a package signed with Developer ID Installer and a
# timestamp only; spctl --type install accepts only a notarised one.
#
# A fixture app's Contents/rejected makes the notary service reject the
# package that holds it; PKGBUILD_ANALYZE=two makes the analysis list a second
# bundle beside the app (nested ones would be its ChildBundles), PKGBUILD_RELOCATES=1 makes pkgbuild keep the bundle relocatable
# whatever the property list says.
#
# usage: make_package_test.sh SCRIPT
set -u
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/scripts/lib"
log="$work/log"
cp "$script" "$work/scripts/make-package"
cp "$(dirname "$script")/lib/release.sh" "$work/scripts/lib/"

cat >"$work/scripts/check-carried-app" <<'TOOL'
#!/usr/bin/env bash
echo "check-carried-app $*" >>"$TOOL_LOG"
[ ! -e "$2/Contents/unsigned" ] || { echo "check-carried-app: $2 is not signed." >&2; exit 1; }
echo "ok: $2 is signed with Developer ID by team $1 and stapled"
TOOL
cat >"$work/bin/ditto" <<'TOOL'
#!/usr/bin/env bash
echo "ditto $*" >>"$TOOL_LOG"
cp -a "$1" "$2"
TOOL
cat >"$work/bin/pkgbuild" <<'TOOL'
#!/usr/bin/env python3
# pkgbuild --analyze --root ROOT PLIST, or pkgbuild OPTIONS PACKAGE.
import os, plistlib, shutil, sys, tarfile
with open(os.environ["TOOL_LOG"], "a") as log:
    log.write("pkgbuild " + " ".join(sys.argv[1:]) + "\n")
args = sys.argv[1:]
options, analyze = {}, False
while len(args) > 1:
    name = args.pop(0)
    if name == "--analyze":
        analyze = True
    elif name in ("--root", "--component-plist", "--identifier", "--version",
                  "--install-location", "--scripts"):
        options[name] = args.pop(0)
    else:
        sys.exit("pkgbuild stand-in: unexpected " + name)
output = args[0]
root = options["--root"]
bundles = sorted(n for n in os.listdir(root) if n.endswith(".app"))
if analyze:
    if os.environ.get("PKGBUILD_ANALYZE") == "two":
        bundles.append("Other.app")
    with open(output, "wb") as f:
        plistlib.dump([{"BundleHasStrictIdentifier": True, "BundleIsRelocatable": True,
                        "BundleIsVersionChecked": True, "BundleOverwriteAction": "upgrade",
                        "RootRelativeBundlePath": b} for b in bundles], f)
    sys.exit(0)
component = []
if "--component-plist" in options:
    with open(options["--component-plist"], "rb") as f:
        component = plistlib.load(f)
with open(os.environ["TOOL_LOG"], "a") as log:
    for entry in component:
        log.write("component " + " ".join(f"{k}={v}" for k, v in sorted(entry.items())) + "\n")
relocatable = [e["RootRelativeBundlePath"] for e in component
               if e.get("BundleIsRelocatable", True) or os.environ.get("PKGBUILD_RELOCATES")]
content = output + ".content"
shutil.copytree(root, content + "/Payload", symlinks=True)
info = ['<pkg-info format-version="2" identifier="%s" version="%s" install-location="%s" auth="root">'
        % (options["--identifier"], options["--version"], options.get("--install-location", "/"))]
info += ['    <bundle path="./%s" id="com.tarvik.morvel"/>' % b for b in bundles]
info += ["    <relocate>"] + ['        <bundle id="%s"/>' % b for b in relocatable] + ["    </relocate>"]
if "--scripts" in options:
    shutil.copytree(options["--scripts"], content + "/Scripts")
    info += ["    <scripts>"] + ['        <%s file="./%s"/>' % (s, s)
                                 for s in sorted(os.listdir(options["--scripts"]))] + ["    </scripts>"]
with open(content + "/PackageInfo", "w") as f:
    f.write("\n".join(info + ["</pkg-info>"]) + "\n")
with tarfile.open(output, "w") as archive:
    archive.add(content, arcname=".")
shutil.rmtree(content)
TOOL
cat >"$work/bin/plutil" <<'TOOL'
#!/usr/bin/env python3
# plutil -replace KEYPATH -bool|-string VALUE FILE; plutil -extract KEYPATH
# raw|xml1 -o - FILE. A key path's parts are dictionary keys or array
# indexes, separated by dots.
import os, plistlib, sys
with open(os.environ["TOOL_LOG"], "a") as log:
    log.write("plutil " + " ".join(sys.argv[1:]) + "\n")
verb, path, *rest = sys.argv[1:]
file = rest[-1]
with open(file, "rb") as f:
    root = plistlib.load(f)
def step(node, part):
    return node[int(part)] if isinstance(node, list) else node[part]
parts = path.split(".")
try:
    parent = root
    for part in parts[:-1]:
        parent = step(parent, part)
    if verb == "-replace":
        kind, value = rest[0], rest[1]
        value = {"-bool": lambda v: v in ("YES", "true"), "-string": str}[kind](value)
        if isinstance(parent, list):
            parent[int(parts[-1])] = value
        else:
            parent[parts[-1]] = value
        with open(file, "wb") as f:
            plistlib.dump(root, f)
    elif verb == "-extract":
        value = step(parent, parts[-1])
        if rest[0] == "raw":
            if isinstance(value, (dict, list)):
                sys.exit("plutil: Cannot extract a %s with raw" % type(value).__name__)
            print(("true" if value else "false") if isinstance(value, bool) else value)
        else:
            sys.stdout.write(plistlib.dumps(value).decode())
    else:
        sys.exit("plutil stand-in: unexpected " + verb)
except (KeyError, IndexError, ValueError):
    sys.exit("plutil: No value at that key path")
TOOL
cat >"$work/bin/productbuild" <<'TOOL'
#!/usr/bin/env bash
echo "productbuild $*" >>"$TOOL_LOG"
[ "$1" = --package ] && [ $# -eq 3 ] || { echo "productbuild stand-in: unexpected $*" >&2; exit 64; }
content="$(mktemp -d)"
mkdir "$content/$(basename "$2")"
tar -xf "$2" -C "$content/$(basename "$2")"
echo "<installer-gui-script/>" >"$content/Distribution"
tar -cf "$3" -C "$content" .
rm -rf "$content"
TOOL
cat >"$work/bin/productsign" <<'TOOL'
#!/usr/bin/env bash
echo "productsign $*" >>"$TOOL_LOG"
identity="" timestamp=no keychain=""
while [ $# -gt 2 ]; do
  case "$1" in
    --sign) identity="$2"; shift ;;
    --keychain) keychain="$2"; shift ;;
    --timestamp) timestamp=yes ;;
    *) echo "productsign stand-in: unexpected $1" >&2; exit 64 ;;
  esac
  shift
done
case "$identity" in
  "Developer ID Installer: Tarvik Labs (AB12CD34EF)" | "Developer ID Installer: Other Labs (QQ11QQ11QQ)") ;;
  *) identity="" ;;
esac
if [ -z "$identity" ] || [ "$keychain" != "${TEST_KEYCHAIN:-}" ]; then
  echo "productsign: error: Could not find appropriate signing identity" >&2
  exit 1
fi
[ ! -e "$2" ] || { echo "productsign: error: $2 already exists" >&2; exit 1; }
cp "$1" "$2"
printf '%s\n%s\n' "$identity" "$timestamp" >"$2.signature"
echo "productsign: signing product with identity \"$identity\""
TOOL
cat >"$work/bin/pkgutil" <<'TOOL'
#!/usr/bin/env bash
echo "pkgutil $*" >>"$TOOL_LOG"
case "$1" in
  --expand-full)
    [ ! -e "$3" ] || { echo "pkgutil: $3 already exists" >&2; exit 1; }
    mkdir "$3" && tar -xf "$2" -C "$3"
    ;;
  --check-signature)
    echo "Package \"$(basename "$2")\":"
    if [ ! -f "$2.signature" ]; then
      echo "   Status: no signature"
      exit 1
    fi
    signer="$(head -n 1 "$2.signature")"
    echo "   Status: signed by a developer certificate issued by Apple for distribution"
    [ ! -f "$2.notarised" ] || echo "   Notarization: trusted by the Apple notary service"
    [ "$(sed -n 2p "$2.signature")" != yes ] || echo "   Signed with a trusted timestamp on: 2027-01-03 12:00:00 +0000"
    echo "   Certificate Chain:"
    echo "    1. $signer"
    echo "       Expires: 2031-01-01 00:00:00 +0000"
    echo "    2. Developer ID Certification Authority"
    echo "    3. Apple Root CA"
    ;;
  *) echo "pkgutil stand-in: unexpected $1" >&2; exit 64 ;;
esac
TOOL
cat >"$work/bin/xcrun" <<'TOOL'
#!/usr/bin/env bash
echo "xcrun $*" >>"$TOOL_LOG"
tool="$1 $2" target="$3"
shift 3
profile="" keychain=""
while [ $# -gt 0 ]; do
  case "$1" in
    --keychain-profile) profile="$2"; shift ;;
    --keychain) keychain="$2"; shift ;;
    --wait | --output-format=json) ;;
    --output-format) shift ;;
    *) echo "xcrun stand-in: unexpected $1 (a credential on the command line?)" >&2; exit 64 ;;
  esac
  shift
done
id=5b3d1c2e-8f0a-4b7e-9c61-0d2f4a6e8b10
case "$tool" in
  "notarytool submit")
    [ "$profile" = morvel-notary ] && [ "$keychain" = "${TEST_KEYCHAIN:-}" ] ||
      { echo "Error: No Keychain password item found for profile: $profile" >&2; exit 69; }
    verdict=Invalid
    if [[ "$(head -n 1 "$target.signature" 2>/dev/null)" == "Developer ID Installer: "* ]] &&
      [ "$(sed -n 2p "$target.signature")" = yes ] && ! tar -tf "$target" | grep -q /rejected; then
      verdict=Accepted
      touch "$target.notarised"
    fi
    echo "{\"id\":\"$id\",\"message\":\"Processing complete\",\"status\":\"$verdict\"}"
    ;;
  "notarytool log") echo '{"status": "Invalid", "issues": [{"message": "The binary is not signed."}]}' ;;
  "stapler staple")
    [ -f "$target.notarised" ] || { echo "The staple and validate action failed! Error 65."; exit 65; }
    touch "$target.stapled"
    ;;
  "stapler validate") [ -f "$target.stapled" ] || { echo "$target does not have a ticket stapled to it."; exit 65; } ;;
  *) echo "xcrun stand-in: unexpected $tool" >&2; exit 64 ;;
esac
TOOL
cat >"$work/bin/spctl" <<'TOOL'
#!/usr/bin/env bash
echo "spctl $*" >>"$TOOL_LOG"
[ "$2 $3" = "--type install" ] || { echo "spctl stand-in: unexpected $*" >&2; exit 64; }
if [ ! -f "${@: -1}.notarised" ]; then
  echo "${@: -1}: rejected" >&2
  exit 3
fi
echo "${@: -1}: accepted" >&2
echo "source=Notarized Developer ID" >&2
TOOL
chmod +x "$work/bin/"* "$work/scripts/"*

# A fixture app with the given marker ("-" for none).
make_app() {
  local app="$work/build$1/Morvel Setup.app/Contents/Resources/Morvel.app"
  mkdir -p "$app/Contents/MacOS" "$app/Contents/Frameworks/Kit.framework/Versions/A"
  echo app >"$app/Contents/MacOS/Morvel"
  ln -s A "$app/Contents/Frameworks/Kit.framework/Versions/Current"
  cat >"$app/Contents/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0">
<dict>
	<key>CFBundleIdentifier</key>
	<string>com.tarvik.morvel</string>
	<key>CFBundleShortVersionString</key>
	<string>4.2.0</string>
</dict>
</plist>
PLIST
  [ "$2" = "-" ] || touch "$app/Contents/$2"
  echo "$app"
}

id="Developer ID Installer: Tarvik Labs (AB12CD34EF)"
other="Developer ID Installer: Other Labs (QQ11QQ11QQ)"
keychain="$work/ci.keychain-db"

status=0
fail() {
  echo "FAILED: $1" >&2
  echo "$output" >&2
  [ ! -f "$log" ] || sed 's/^/  log: /' "$log" >&2
  status=1
}

# The line number of the first call in the log that starts with $1 (0: none).
first() { grep -n "^$1" "$log" | head -n 1 | cut -d: -f1 | grep . || echo 0; }

# The steps of a shippable package, in the order they must come.
release_steps=("check-carried-app AB12CD34EF" "ditto" "pkgbuild --analyze" "plutil -replace"
  "pkgbuild --root" "productbuild" "pkgutil --expand-full" "productsign" "pkgutil --check-signature"
  "xcrun notarytool submit" "xcrun stapler staple" "xcrun stapler validate" "spctl --assess --type install")

n=0
# Options: @release stands for the identity, team and profile of a release,
# @other for those with the identity of another team, @id for the identity, @keychain for --keychain and the
# case's own keychain (where productsign and notarytool then find what they
# need). Conditions: environment settings of the stand-ins.
# case | marker | options | conditions | expected exit | text of the output
while IFS='|' read -r name marker options conditions expected text; do
  n=$((n + 1))
  app="$(make_app "$n" "$marker")"
  package="$work/build$n/Morvel.pkg"
  args=() test_keychain=""
  for word in $options; do
    case "$word" in
      @release) args+=(--identity "$id" --team AB12CD34EF --keychain-profile morvel-notary) ;;
      @other) args+=(--identity "$other" --team AB12CD34EF --keychain-profile morvel-notary) ;;
      @id) args+=("$id") ;;
      @keychain) args+=(--keychain "$keychain") test_keychain="$keychain" ;;
      *) args+=("$word") ;;
    esac
  done
  rm -f "$log"
  # shellcheck disable=SC2086 # the conditions are words of the form NAME=VALUE
  output="$(env TOOL_LOG="$log" TEST_KEYCHAIN="$test_keychain" PATH="$work/bin:$PATH" $conditions \
    bash "$work/scripts/make-package" "${args[@]}" "$app" "$package" 2>&1)"
  actual=$?
  [ "$actual" -eq 0 ] || [ "$actual" -eq 2 ] || actual=1
  if [ "$actual" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
    fail "$name: expected exit $expected and '$text', got exit $actual"
    continue
  fi
  # A usage error runs nothing.
  if [ "$expected" -eq 2 ]; then
    if [ -s "$log" ] || [ -e "$package" ]; then fail "$name: ran a tool or made a package"; else echo "ok: $name"; fi
    continue
  fi
  # Whatever the outcome: the component as pkgbuild was given it, never
  # relocatable and never with scripts, installed into /Applications with
  # the app's identifier and version.
  if grep -q '^pkgbuild --root' "$log"; then
    if ! grep -qxF "component BundleHasStrictIdentifier=True BundleIsRelocatable=False BundleIsVersionChecked=True BundleOverwriteAction=upgrade RootRelativeBundlePath=Morvel.app" "$log" ||
      ! grep -qE '^pkgbuild --root .* --install-location /Applications ' "$log" ||
      ! grep -qE '^pkgbuild --root .* --identifier com\.tarvik\.morvel --version 4\.2\.0 ' "$log" ||
      grep -qE '^pkgbuild .*--scripts' "$log"; then
      fail "$name: pkgbuild was not given a component that stays in /Applications, without scripts"
      continue
    fi
  fi
  if [ "$expected" -eq 1 ]; then
    # A failure leaves no package behind that passed for a good one.
    if [ -f "$package.stapled" ]; then fail "$name: a failed package was stapled"; else echo "ok: $name"; fi
    continue
  fi
  # The package made holds the app as it stood, and nothing else.
  expanded="$work/expanded$n"
  mkdir "$expanded" && tar -xf "$package" -C "$expanded"
  if [ "$(ls -A "$expanded/Morvel.pkg/Payload")" != Morvel.app ] ||
    ! diff -r --no-dereference "$app" "$expanded/Morvel.pkg/Payload/Morvel.app" >/dev/null; then
    fail "$name: the package does not hold the app alone, as it stood"
    continue
  fi
  if [[ " $options " == *" --unsigned "* ]]; then
    if grep -qE '^(check-carried-app|productsign|xcrun) ' "$log" || [ -f "$package.signature" ]; then
      fail "$name: an unsigned package was checked, signed or notarised as a release"
    else
      echo "ok: $name"
    fi
    continue
  fi
  # A shippable package: every step, in order, and the keychain given to
  # every call that looks into one.
  previous=0 order=1
  for step in "${release_steps[@]}"; do
    line="$(first "$step")"
    if [ "$line" -le "$previous" ]; then
      order=0
      fail "$name: '$step' missing or out of order"
      break
    fi
    previous="$line"
  done
  [ "$order" -eq 1 ] || continue
  if [ -n "$test_keychain" ] && grep -E '^(productsign|xcrun notarytool) ' "$log" | grep -vqF -- "--keychain $keychain"; then
    fail "$name: a call that looks into a keychain was not given it"
    continue
  fi
  echo "ok: $name"
done <<'CASES'
an app signed for release, made shippable|-|@release||0|Gatekeeper accepts it: shippable
in a keychain of its own, as on CI|-|@release @keychain||0|shippable
the options in another order|-|--keychain-profile morvel-notary --team AB12CD34EF --identity @id||0|shippable
an app that its own build did not sign|unsigned|@release||1|is not signed
an analysis that lists another bundle stops the package|-|@release|PKGBUILD_ANALYZE=two|1|does not describe Morvel.app alone
a package whose bundle stays relocatable is refused|-|@release|PKGBUILD_RELOCATES=1|1|lets Installer relocate a bundle
a package signed by another team|-|@other||1|is not signed with Developer ID Installer by team AB12CD34EF
a package the notary service rejects (notarytool exits with 0)|rejected|@release||1|notarisation of
an identity that is not in the keychain named|-|@release @keychain|TEST_KEYCHAIN=|1|Could not find appropriate signing identity
the unsigned package of CI, labelled|-|--unsigned||0|NOT SHIPPABLE
no option: a shippable package needs an identity, a team and a profile|-|||2|give --identity, --team and --keychain-profile
unsigned with an identity|-|--unsigned --identity x||2|usage
a Team ID that is none|-|--identity x --team AB12 --keychain-profile morvel-notary||2|is not a Team ID
CASES

# An app of another name: nothing is made.
rm -f "$log"
other_app="$work/Other.app"
mkdir -p "$other_app/Contents"
if output="$(TOOL_LOG="$log" PATH="$work/bin:$PATH" bash "$work/scripts/make-package" --unsigned "$other_app" \
  "$work/other.pkg" 2>&1)" || [ -e "$log" ] || [ -e "$work/other.pkg" ]; then
  fail "another app: the script ran a tool or made a package"
else
  echo "ok: another app"
fi
exit $status
