#!/usr/bin/env bash
# The release's check of the carried Morvel.app (scripts/check-carried-app),
# run on Linux with stand-ins of codesign and xcrun that answer as macOS's
# do for a signature described by the case: its chain of authorities (leaf
# first), its team, whether a ticket is stapled. The stand-in codesign
# evaluates the clauses of a code requirement that the check may use against
# that chain, so that a check that trusted the leaf's name alone, or
# `codesign --verify --strict` alone, lets a case through and fails here. It
# takes the requirement's argument as getopt does, so that one written as
# -R="=…" (which reaches codesign as "==…") is a syntax error and the signed,
# stapled app of the first case fails.
#
# usage: check_carried_app_test.sh SCRIPT
set -u
script="$1"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"

# The signature of a fixture app: Contents/authorities (one a line, leaf
# first; absent when unsigned, empty when ad hoc), Contents/team, and
# Contents/ticket when a ticket is stapled.
cat >"$work/bin/codesign" <<'TOOL'
#!/usr/bin/env bash
app="${@: -1}"
if [ ! -f "$app/Contents/authorities" ]; then
  echo "$app: code object is not signed at all" >&2
  exit 1
fi
mapfile -t chain <"$app/Contents/authorities"
team="$(cat "$app/Contents/team" 2>/dev/null || echo "not set")"
case "$1" in
  -dv)
    echo "Executable=$app/Contents/MacOS/Morvel" >&2
    echo "Identifier=com.tarvik.morvel" >&2
    if [ ${#chain[@]} -eq 0 ]; then echo "Signature=adhoc" >&2; fi
    for authority in "${chain[@]}"; do echo "Authority=$authority" >&2; done
    echo "TeamIdentifier=$team" >&2
    exit 0
    ;;
  --verify)
    # The requirement's argument as getopt_long hands it over: after
    # "--test-requirement=" or as the next argument, and for the short
    # option -R, attached or next. So -R="=…" arrives as "==…".
    requirement="" given=0
    while [ $# -gt 1 ]; do
      case "$1" in
        --test-requirement=*) requirement="${1#--test-requirement=}" given=1 ;;
        --test-requirement | -R) requirement="$2" given=1; shift ;;
        -R*) requirement="${1#-R}" given=1 ;;
      esac
      shift
    done
    [ "$given" -eq 1 ] || { echo "$app: valid on disk" >&2; exit 0; }
    # A requirement written out starts with one "="; anything else names a
    # file. What follows the "=" is the requirement language, in which a
    # further "=" is a syntax error.
    [ "${requirement:0:1}" = "=" ] || { echo "$requirement: No such file or directory" >&2; exit 1; }
    requirement="${requirement:1}"
    if [ "${requirement:0:1}" = "=" ] || [ -z "$requirement" ]; then
      echo "$app: invalid requirement: syntax error at \"${requirement:0:1}\"" >&2
      exit 1
    fi
    satisfied=1
    [[ "$requirement" == *"anchor apple generic"* ]] &&
      [ "${chain[-1]:-}" != "Apple Root CA" ] && satisfied=0
    [[ "$requirement" == *"certificate 1[field.1.2.840.113635.100.6.2.6]"* ]] &&
      [ "${chain[1]:-}" != "Developer ID Certification Authority" ] && satisfied=0
    [[ "$requirement" == *"certificate leaf[field.1.2.840.113635.100.6.1.13]"* ]] &&
      [[ "${chain[0]:-}" != "Developer ID Application: "* || "${chain[1]:-}" != "Developer ID Certification Authority" ]] &&
      satisfied=0
    [[ "$requirement" == *"certificate leaf[subject.OU] = \"$team\""* ]] || satisfied=0
    if [ "$satisfied" -eq 0 ]; then
      echo "$app: valid on disk" >&2
      echo "test-requirement: code failed to satisfy specified code requirement(s)" >&2
      exit 3
    fi
    echo "$app: explicit requirement satisfied" >&2
    exit 0
    ;;
esac
echo "codesign stand-in: unexpected $*" >&2
exit 64
TOOL
cat >"$work/bin/xcrun" <<'TOOL'
#!/usr/bin/env bash
[ "$1 $2" = "stapler validate" ] || { echo "xcrun stand-in: unexpected $*" >&2; exit 64; }
if [ -f "$3/Contents/ticket" ]; then echo "The validate action worked!"; exit 0; fi
echo "$3 does not have a ticket stapled to it."
exit 65
TOOL
chmod +x "$work/bin/codesign" "$work/bin/xcrun"

# A fixture app: authorities joined by ';' ("-" unsigned, "" ad hoc), team,
# ticket (yes/no).
make_app() {
  local app="$work/app$1/Morvel.app"
  mkdir -p "$app/Contents/MacOS"
  if [ "$2" != "-" ]; then
    tr ';' '\n' <<<"$2" | sed '/^$/d' >"$app/Contents/authorities"
  fi
  [ -z "$3" ] || printf '%s\n' "$3" >"$app/Contents/team"
  [ "$4" != yes ] || touch "$app/Contents/ticket"
  echo "$app"
}

id="Developer ID Application: Tarvik Labs (AB12CD34EF);Developer ID Certification Authority;Apple Root CA"
fake="Developer ID Application: Tarvik Labs (AB12CD34EF);Tarvik Labs Root"
development="Apple Development: Ana Tarvik (ZZ99ZZ99ZZ);Apple Worldwide Developer Relations Certification Authority;Apple Root CA"
other="Developer ID Application: Someone Else (QQ11QQ11QQ);Developer ID Certification Authority;Apple Root CA"

status=0
n=0
# case | authorities | team in the signature | ticket | Team ID given | expected exit | text of the output
while IFS='|' read -r name chain team ticket given expected text; do
  n=$((n + 1))
  chain="${chain//@id/$id}"
  chain="${chain//@fake/$fake}"
  chain="${chain//@development/$development}"
  chain="${chain//@other/$other}"
  app="$(make_app "$n" "$chain" "$team" "$ticket")"
  output="$(PATH="$work/bin:$PATH" bash "$script" "$given" "$app" 2>&1)"
  actual=$?
  if [ "$actual" -ne "$expected" ] || ! grep -qF -- "$text" <<<"$output"; then
    echo "FAILED: $name: expected exit $expected and '$text', got exit $actual:" >&2
    echo "$output" >&2
    status=1
  else
    echo "ok: $name"
  fi
done <<'CASES'
Developer ID of the team, stapled|@id|AB12CD34EF|yes|AB12CD34EF|0|is signed with Developer ID by team AB12CD34EF and stapled
unsigned|-||no|AB12CD34EF|1|is not signed
ad hoc|||no|AB12CD34EF|1|is not signed with a Developer ID Application certificate (no authority)
Apple Development of the team|@development|AB12CD34EF|yes|AB12CD34EF|1|is not signed with a Developer ID Application certificate (Apple Development: Ana Tarvik
Developer ID of another team|@other|QQ11QQ11QQ|yes|AB12CD34EF|1|is not signed by team AB12CD34EF
a self-made certificate named as Developer ID|@fake|AB12CD34EF|yes|AB12CD34EF|1|does not satisfy: anchor apple generic
Developer ID of the team, no ticket|@id|AB12CD34EF|no|AB12CD34EF|1|has no valid notarisation ticket stapled
a Team ID that is none|@id|AB12CD34EF|yes|AB12CD34EF" or "1|2|is not a Team ID
CASES

# No such app.
output="$(PATH="$work/bin:$PATH" bash "$script" AB12CD34EF "$work/none/Morvel.app" 2>&1)"
if [ $? -ne 1 ] || ! grep -qF "is no app" <<<"$output"; then
  echo "FAILED: no app: $output" >&2
  status=1
else
  echo "ok: no app"
fi
exit $status
