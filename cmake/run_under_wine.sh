#!/usr/bin/env bash
# Runs a Windows program under Wine for the tests and the package check.
#
# Wine 8 itself now and then dies of SIGSEGV while it tears a process down
# on a loaded machine: the program has finished and printed everything, and
# Wine's own signal handler faults inside NtTerminateProcess. A program's
# own access violation never ends that way (Wine turns it into a Windows
# exception, and the process exits with the exception's code), so a death
# by SIGSEGV is Wine's, and only that is run again, twice at most. Each
# attempt's output is held back until it is known to be the last, so that a
# test never sees the output of an attempt twice; stdout and stderr stay one
# stream when the caller gave them one.
set -u
wine=$1
shift
held=$(mktemp -d)
trap 'rm -rf "$held"' EXIT
merged=0
[[ /proc/self/fd/1 -ef /proc/self/fd/2 ]] && merged=1
for attempt in 1 2 3; do
  # The group's own stderr takes the shell's report of a crash.
  if ((merged)); then
    { "$wine" "$@" >"$held/out" 2>&1; } 2>/dev/null
  else
    { "$wine" "$@" >"$held/out" 2>"$held/err"; } 2>/dev/null
  fi
  status=$?
  if ((status != 128 + 11 || attempt == 3)); then break; fi
  echo "$(date -u +%FT%TZ) wine died of SIGSEGV running $*; attempt $attempt, running it again" \
    >>"${KINETARIUM_WINE_CRASH_LOG:-/dev/null}"
done
cat "$held/out"
((merged)) || cat "$held/err" >&2
exit "$status"
