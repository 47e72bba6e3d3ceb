#!/usr/bin/env bash
# The tests that print need the print system of scripts/test's own: a cupsd
# whose socket CUPS_SERVER names and whose configuration CUPS_SERVERROOT
# holds, in the run's temporary folder. Without it they would print on the
# computer's own cupsd, so they do not run (they require this test).
set -euo pipefail

fail() {
  echo "FAILED: $1; run the tests with scripts/test (e.g. scripts/test -R Cups)." >&2
  exit 1
}

[ -n "${CUPS_SERVER:-}" ] || fail "CUPS_SERVER names no cupsd of the tests' own"
case "$CUPS_SERVER" in
  /run/cups/* | /var/run/cups/*) fail "CUPS_SERVER names the computer's cupsd ($CUPS_SERVER)" ;;
  /*) ;;
  *) fail "CUPS_SERVER names a server on the network ($CUPS_SERVER), not the tests' socket" ;;
esac
[ -n "${CUPS_SERVERROOT:-}" ] && [ "$CUPS_SERVERROOT" != /etc/cups ] ||
  fail "CUPS_SERVERROOT names the computer's configuration or none"
grep -qxF "Listen $CUPS_SERVER" "$CUPS_SERVERROOT/cupsd.conf" 2>/dev/null ||
  fail "the cupsd at $CUPS_SERVER is not the one configured in $CUPS_SERVERROOT"
lpstat -r | grep -q 'is running' || fail "the tests' cupsd does not answer at $CUPS_SERVER"
echo "The tests print on their own cupsd at $CUPS_SERVER"
