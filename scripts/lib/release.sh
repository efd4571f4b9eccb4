# What the release scripts share (scripts/make-disk-image,
# scripts/check-carried-app): their signing options, the code requirement of a
# Developer ID signature of the team, and the notary's round trip. Sourced,
# never run. The caller sets `set -euo pipefail`, names itself in $tool for
# its messages, and keeps its scratch files in the folder $work.
#
# No secret passes through here: the notary's credentials stay in a keychain
# profile (made with `xcrun notarytool store-credentials`), named by its name
# and, when it is not in the login keychain, by the keychain's path; the
# identity and team are names.

# The variables set and read here are the caller's.
# shellcheck shell=bash disable=SC2034,SC2154

# release_options UNSIGNED_FLAG ARG...
# Reads --identity IDENTITY, --team TEAMID, --keychain-profile PROFILE,
# --keychain PATH and UNSIGNED_FLAG (such as --ad-hoc) into $identity, $team,
# $profile, $keychain and $unsigned (1 when given, else 0), and what follows
# them (after an optional --) into the array $operands. Returns 2 on an
# option it does not know or one without a value.
release_options() {
  local flag="$1"
  shift
  unsigned=0 identity="" team="" profile="" keychain=""
  operands=()
  while [ $# -gt 0 ]; do
    case "$1" in
      "$flag") unsigned=1; shift ;;
      --identity | --team | --keychain-profile | --keychain)
        [ $# -ge 2 ] && [ -n "$2" ] || return 2
        case "$1" in
          --identity) identity="$2" ;;
          --team) team="$2" ;;
          --keychain-profile) profile="$2" ;;
          --keychain) keychain="$2" ;;
        esac
        shift 2
        ;;
      --) shift; break ;;
      -*) return 2 ;;
      *) break ;;
    esac
  done
  operands=("$@")
}

# release_check_options UNSIGNED_FLAG WHAT
# After release_options: an unsigned WHAT (image, package) takes none of
# the signing options; a shippable one needs the identity, the team and the
# profile, and a team that is a Team ID. Returns 2 otherwise, having said why
# when it is not plain usage.
release_check_options() {
  if [ "$unsigned" -eq 1 ]; then
    [ -z "$identity$team$profile$keychain" ] || return 2
    return 0
  fi
  if [ -z "$identity" ] || [ -z "$team" ] || [ -z "$profile" ]; then
    echo "$tool: a shippable $2 is signed and notarised: give --identity, --team and --keychain-profile (or $1 for one that is not shippable)" >&2
    return 2
  fi
  # Checked before it goes into a code requirement.
  if ! is_team_id "$team"; then
    echo "$tool: $team is not a Team ID (ten capital letters and digits)" >&2
    return 2
  fi
}

# is_team_id TEXT: whether TEXT is a Team ID, ten capital letters and digits.
is_team_id() {
  [[ "$1" =~ ^[A-Z0-9]{10}$ ]]
}

# developer_id_requirement TEAMID
# Prints what the system checks of a Developer ID Application signature of
# the team: Apple's anchor, the Developer ID intermediate, a Developer ID
# Application leaf whose organisational unit is the team. Give it to codesign
# as --test-requirement="=$(developer_id_requirement T)": getopt takes the "="
# after the long option's name away and passes the text on with the one "="
# that marks a requirement written out (the short form -R="=…" would reach
# codesign as "==…", a syntax error).
developer_id_requirement() {
  printf '%s' "anchor apple generic" \
    " and certificate 1[field.1.2.840.113635.100.6.2.6]" \
    " and certificate leaf[field.1.2.840.113635.100.6.1.13]" \
    " and certificate leaf[subject.OU] = \"$1\""
}

# notary_options: the options that name the keychain profile, and its
# keychain when one was given, for every notarytool call.
notary_options() {
  notary=(--keychain-profile "$profile")
  [ -z "$keychain" ] || notary+=(--keychain "$keychain")
}

# signing_keychain_options: the options of `codesign --sign` that look for
# the identity in the given keychain only (none: the search list). Expand
# them as ${signing[@]+"${signing[@]}"}: bash 3.2, a Mac's /bin/bash, calls
# an empty array unbound under set -u.
signing_keychain_options() {
  signing=()
  [ -z "$keychain" ] || signing=(--keychain "$keychain")
}

# notarise_and_staple FILE [STAPLED]
# Submits FILE to the notary service and waits for the verdict, which must be
# "Accepted": notarytool exits with 0 whatever the verdict, so it is read
# from its answer; otherwise Apple's log of the submission is printed and it
# returns 1. Then staples the ticket to STAPLED (FILE itself unless given:
# the bundle whose zip FILE is) with `xcrun stapler staple` and validates it
# with `xcrun stapler validate`, returning 1 when either fails.
notarise_and_staple() {
  local file="$1" stapled="${2:-$1}" answer="$work/notary.json" status=0 verdict submission
  notary_options
  xcrun notarytool submit "$file" "${notary[@]}" --wait --output-format json >"$answer" || status=$?
  cat "$answer"
  echo
  verdict="$(sed -n 's/.*"status"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$answer")"
  submission="$(sed -n 's/.*"id"[[:space:]]*:[[:space:]]*"\([^"]*\)".*/\1/p' "$answer")"
  if [ "$status" -ne 0 ] || [ "$verdict" != Accepted ]; then
    echo "$tool: notarisation of $file: ${verdict:-no verdict} (notarytool status $status)" >&2
    if [ -n "$submission" ]; then
      echo "$tool: Apple's log of submission $submission:" >&2
      xcrun notarytool log "$submission" "${notary[@]}" >&2 || true
    fi
    return 1
  fi
  xcrun stapler staple "$stapled" || return 1
  xcrun stapler validate "$stapled" || return 1
}
