#!/usr/bin/env bash
# The tests' print system (scripts/lib/test-cups.sh, test-dnssd.sh) beside a
# computer's own running cupsd that lacks the file: device: the tests' cupsd
# prints to file: all the same, and the computer's keeps its queues, its
# default and its configuration files as they were. A cupsd of this check's
# own, configured as a desktop's is, plays the computer's. Everything the
# library started is stopped by process id, and no script names the
# computer's print system except the demo, whose point it is to use it.
set -euo pipefail
root="$1"

work="$(mktemp -d)"
chmod 711 "$work"
computer_pid=""
cleanup() {
  [ -n "$computer_pid" ] && kill "$computer_pid" 2>/dev/null && wait "$computer_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAILED: $1" >&2
  exit 1
}

# The computer's cupsd: no FileDevice, a queue and a default of its own.
computer="$work/computer"
mkdir -p "$computer/etc" "$computer/state" "$computer/cache" "$computer/log" "$computer/spool/temp"
# Open to this check's user, who may not be the computer's administrator.
cat >"$computer/etc/cupsd.conf" <<EOF
Listen $computer/cups.sock
Browsing No
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
cat >"$computer/etc/cups-files.conf" <<EOF
ServerRoot $computer/etc
StateDir $computer/state
CacheDir $computer/cache
RequestRoot $computer/spool
TempDir $computer/spool/temp
Printcap $computer/state/printcap
ErrorLog $computer/log/error_log
AccessLog $computer/log/access_log
PageLog $computer/log/page_log
EOF
cupsd -f -c "$computer/etc/cupsd.conf" -s "$computer/etc/cups-files.conf" </dev/null >/dev/null 2>&1 &
computer_pid=$!
# Wherever the computer's cupsd is, the tools reach it by default.
export CUPS_SERVER="$computer/cups.sock" CUPS_SERVERROOT="$computer/etc" CUPS_STATEDIR="$computer/state"
for _ in $(seq 100); do lpstat -r 2>/dev/null | grep -q 'is running' && break; sleep 0.1; done
lpadmin -p HomePrinter -E -v ipp://192.0.2.20/ipp/print -m raw 2>/dev/null || fail "the computer's cupsd took no queue"
lpadmin -d HomePrinter
lpadmin -p FileQueue -v "file://$work/printed" -m raw 2>/dev/null &&
  fail "the computer's cupsd took the file: device; it should lack it"

computer_state() {
  lpstat -h "$computer/cups.sock" -p -d -v
  find "$computer/etc" -type f -print0 | sort -z | xargs -0 sha256sum
}
before="$(computer_state)"

# The test run, as scripts/test makes it.
(
  # shellcheck source=../../scripts/lib/test-cups.sh
  source "$root/scripts/lib/test-cups.sh"
  # shellcheck source=../../scripts/lib/test-dnssd.sh
  source "$root/scripts/lib/test-dnssd.sh"
  test_dnssd_start "$work/tests/dnssd" || fail "the tests' system bus did not start"
  test_cups_start "$work/tests/cups" || fail "the tests' cupsd did not start"
  test_cups_add_test_queues || fail "the tests' cupsd refused the test queues"
  [ "$CUPS_SERVER" = "$work/tests/cups/cups.sock" ] || fail "CUPS_SERVER does not name the tests' cupsd"
  lpstat -d | grep -q 'SendoraOffice' || fail "the tests' default is not SendoraOffice"
  lpstat -p HomePrinter >/dev/null 2>&1 && fail "the tests see the computer's queue"
  lpadmin -p SendoraFile -v "file://$work/printed" -m raw 2>/dev/null || fail "the tests' cupsd refused the file: device"
  queued="$(lp -d SendoraOffice "$root/scripts/lib/sample.pdf")" || fail "lp refused the test queue"
  id="$(sed -n 's/^request id is \(SendoraOffice-[0-9]*\).*/\1/p' <<<"$queued")"
  for _ in $(seq 100); do lpstat -W completed -o SendoraOffice | grep -q "^$id " && break; sleep 0.1; done
  lpstat -W completed -o SendoraOffice | grep -q "^$id " || fail "the job on the file: device did not complete"
  if [ -n "$test_dnssd_avahi_pid" ]; then
    [ "$(readlink "/proc/$test_dnssd_avahi_pid/ns/net")" != "$(readlink /proc/self/ns/net)" ] ||
      fail "avahi runs in the computer's network namespace"
    dbus-send --system --print-reply --dest=org.freedesktop.Avahi / org.freedesktop.Avahi.Server.GetVersionString \
      >/dev/null || fail "avahi does not answer on the tests' system bus"
  else
    echo "without avahi: $test_dnssd_unavailable"
  fi
  started="$test_cups_pid $test_dnssd_bus_pid $test_dnssd_avahi_pid"
  test_cups_stop
  test_dnssd_stop
  test_cups_stop # a second stop does nothing
  for pid in $started; do kill -0 "$pid" 2>/dev/null && fail "process $pid of the tests' print system still runs"; done
  true
)

kill -0 "$computer_pid" 2>/dev/null || fail "the computer's cupsd was stopped"
[ "$(computer_state)" = "$before" ] || fail "the computer's queues, default or configuration changed:
$(diff <(echo "$before") <(computer_state))"

# Only the demo uses the computer's print system, and the package check the
# print system of the container it boots; no script stops processes by name.
demo='scripts/(run|lib/cups\.sh|lib/demo\.sh|package-check)'
checks='tests/scripts/(cups-check|print-system-check)\.sh'
places='/etc/cups|/run/cups|/var/run/cups|/var/(log|spool|cache)/cups'
if (cd "$root" && grep -rnE "(^|[[:space:]\"'=(:])($places)|lpoptions|systemctl" scripts tests |
  grep -vE "^($demo|$checks):"); then
  fail "a script or test names the computer's print system"
fi
if grep -rnE '\b(pkill|killall)\b' "$root/scripts"; then fail "a script stops processes by name"; fi
echo "the tests' print system leaves the computer's alone and stops what it started"
