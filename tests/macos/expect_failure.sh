#!/usr/bin/env bash
# Runs COMMAND and passes only when it fails (non-zero exit status) with
# output, standard output and error together, that matches the extended
# regular expression REGEX: a failure for the expected reason.
#
# usage: expect_failure.sh REGEX COMMAND [ARGUMENT...]
set -u
if [[ $# -lt 2 ]]; then
  echo "usage: expect_failure.sh REGEX COMMAND [ARGUMENT...]" >&2
  exit 2
fi
regex="$1"
shift
output="$("$@" 2>&1)"
status=$?
printf '%s\n' "$output"
if [[ $status -eq 0 ]]; then
  echo "expect_failure: the command succeeded; it was expected to fail" >&2
  exit 1
fi
if ! grep -Eq -- "$regex" <<<"$output"; then
  echo "expect_failure: the command failed (status $status), but not with: $regex" >&2
  exit 1
fi
echo "expect_failure: failed as expected (status $status): $regex"
