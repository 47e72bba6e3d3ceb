# shellcheck shell=bash
# The tests' own print system, as CUPS's own test suite runs one: a cupsd
# with its configuration, spool, logs and socket in a folder of the run's
# own, started as whoever runs the tests (root in CI, the contributor on
# their own computer) and reached only through that socket. The computer's
# cupsd, its queues, its default and its configuration are never read or
# written. Sourced by scripts/test and scripts/soak.

# The cupsd started here.
test_cups_pid=""

# test_cups_start DIR: a cupsd of its own under DIR (made here), and the
# variables that point the CUPS tools and libcups of this shell's children
# at it. The folder can be passed by everybody (the system service's
# account prints through the socket, and cupsd run as root runs its
# backends as lp), but only the socket and the spool are theirs to use.
test_cups_start() {
  local etc="$1/etc" state="$1/state"
  mkdir -p "$etc" "$state" "$1/cache" "$1/log" "$1/spool/temp" || return 1
  chmod 711 "$1"
  test_cups_write_configuration "$1"
  export CUPS_SERVER="$1/cups.sock" CUPS_SERVERROOT="$etc" CUPS_STATEDIR="$state"
  # A destination of the user's environment would stand in for the default.
  unset LPDEST PRINTER
  # cupsd's own libcups (asking a driverless printer what it takes) reads
  # the client files of the folder too, and none of the user's.
  HOME="$1" cupsd -f -c "$etc/cupsd.conf" -s "$etc/cups-files.conf" </dev/null >"$1/log/cupsd.out" 2>&1 &
  test_cups_pid=$!
  for _ in $(seq 100); do
    lpstat -r 2>/dev/null | grep -q 'is running' && return 0
    kill -0 "$test_cups_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The tests' cupsd did not start; its log:" >&2
  cat "$1/log/cupsd.out" "$1/log/error_log" >&2 2>/dev/null
  test_cups_stop
  return 1
}

# Every path of cupsd's own in DIR; the file: device for the test queues;
# no network, no sharing, no web interface. The default policy's privacy of
# jobs stays; everything else is open to whoever reaches the socket.
test_cups_write_configuration() {
  cat >"$1/etc/cupsd.conf" <<EOF
Listen $1/cups.sock
Browsing No
WebInterface No
LogLevel info
MaxLogSize 0
PreserveJobHistory Yes
PreserveJobFiles No
<Policy default>
  JobPrivateAccess default
  JobPrivateValues default
  SubscriptionPrivateAccess default
  SubscriptionPrivateValues default
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
EOF
  # PassEnv: the backend finds printers known only through DNS-SD on the
  # tests' own system bus (scripts/lib/test-dnssd.sh).
  cat >"$1/etc/cups-files.conf" <<EOF
FileDevice Yes
ServerRoot $1/etc
StateDir $1/state
CacheDir $1/cache
RequestRoot $1/spool
TempDir $1/spool/temp
Printcap $1/state/printcap
AccessLog $1/log/access_log
ErrorLog $1/log/error_log
PageLog $1/log/page_log
PassEnv DBUS_SYSTEM_BUS_ADDRESS
EOF
  [ "$(id -u)" -eq 0 ] || test_cups_make_server_bin "$1"
  # As Debian configures CUPS: documents of no known type print raw.
  printf 'application/octet-stream\n' >"$1/etc/raw.types"
  printf 'application/octet-stream\tapplication/vnd.cups-raw\t0\t-\n' >"$1/etc/raw.convs"
}

# The programs of CUPS for a cupsd run as an ordinary user, as CUPS's own
# test suite makes them: the computer's, except that a backend only root may
# run (usb, lpd, serial) is a stand-in that finds no device and prints
# nothing. cupsd takes a queue only for a device whose backend it can run,
# and the test queues that name such devices are never printed to.
test_cups_make_server_bin() {
  local system=/usr/lib/cups entry backend
  mkdir -p "$1/bin/backend"
  for entry in "$system"/*; do
    [ "${entry##*/}" = backend ] || ln -s "$entry" "$1/bin/${entry##*/}"
  done
  for backend in "$system"/backend/*; do
    if [ -x "$backend" ]; then
      ln -s "$backend" "$1/bin/backend/${backend##*/}"
    else
      printf '#!/bin/sh\n[ "$#" -eq 0 ] && exit 0\necho "ERROR: only root may use this device" >&2\nexit 1\n' \
        >"$1/bin/backend/${backend##*/}"
      chmod 755 "$1/bin/backend/${backend##*/}"
    fi
  done
  echo "ServerBin $1/bin" >>"$1/etc/cups-files.conf"
}

# Stops the cupsd started here, by its process id, and waits for it.
test_cups_stop() {
  [ -n "$test_cups_pid" ] || return 0
  kill -TERM "$test_cups_pid" 2>/dev/null || true
  wait "$test_cups_pid" 2>/dev/null || true
  test_cups_pid=""
}

test_cups_running() {
  [ -n "$test_cups_pid" ] && kill -0 "$test_cups_pid" 2>/dev/null
}

# test_cups_add_queue NAME DESCRIPTION [DEVICE]: a raw queue, by default one
# that prints to /dev/null and completes. Fails, with CUPS's own words, when
# CUPS refuses the queue; lpadmin's warning that raw queues are deprecated is
# said only then.
test_cups_add_queue() {
  local said
  said="$(lpadmin -p "$1" -D "$2" -E -v "${3:-file:///dev/null}" -m raw 2>&1)" ||
    { echo "$said" >&2; return 1; }
  cupsenable "$1" && cupsaccept "$1"
}

test_cups_add_test_queues() {
  test_cups_add_queue SendoraOffice "Sendora Office" &&
    test_cups_add_queue SendoraPaused "Sendora Paused" &&
    cupsdisable -r "Paused for maintenance" SendoraPaused &&
    # Never printed to: they show how device addresses are classified.
    test_cups_add_queue SendoraUsb "Sendora USB" "usb://Acme/LaserJet?serial=42" &&
    test_cups_add_queue SendoraNetwork "Sendora Network" "ipps://192.0.2.10/ipp/print" &&
    # The default of the tests' own cupsd, not of the computer.
    lpadmin -d SendoraOffice
  # The held, refusing and driverless queues are made by the tests
  # themselves (tests/harness), on free ports and under names of their own.
}
