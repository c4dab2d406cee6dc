#!/usr/bin/env bash
# record_and_check.sh QUARVEL PROGRAM RECORDING STATUS validate|browser
# Runs the program with KINETARIUM_RECORD=RECORDING, expects exit status
# STATUS, then checks the recording with the glTF validator, or builds its
# page and checks it in headless Chromium (exit 77, skipped, without one).
# KINETARIUM_SCREENSHOT=FILE saves the page for the docs.
set -uo pipefail
quarvel=$1 program=$2 recording=$3 expected=$4 mode=$5
viewer="$(cd "$(dirname "$0")/../../tools/viewer" && pwd)"
mkdir -p "$(dirname "$recording")"
rm -f "$recording"
KINETARIUM_RECORD="$recording" "$quarvel" run "$program" >/dev/null
status=$?
if [[ $status -ne $expected ]]; then
  echo "quarvel exited with $status, not $expected" >&2
  exit 1
fi
if [[ ! -s "$recording" ]]; then
  echo "no recording at $recording" >&2
  exit 1
fi
case $mode in
  validate) exec node "$viewer/validate.mjs" "$recording" ;;
  browser)
    page=$("$viewer/../view" "$recording") || exit 1
    exec node "$viewer/check_in_browser.mjs" "$recording" "$page" ${KINETARIUM_SCREENSHOT:+--screenshot "$KINETARIUM_SCREENSHOT"} ;;
esac
echo "unknown mode $mode" >&2
exit 1
