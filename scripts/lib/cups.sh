# shellcheck shell=bash
# CUPS for the test suite: the system's cupsd, started only when it is not
# already running (and then stopped again), with the queues the tests print to.
# Sourced by scripts/test and the demo. A cupsd started here is remembered by
# its process id and only that one is ever stopped; a cupsd somebody else
# started is never signalled.

# The cupsd started here, and the process (this shell's child) that started it.
cups_pid=""
cups_launcher_pid=""

# Setting up the print system needs root; a developer's account uses sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The same, replacing the calling subshell.
exec_as_root() {
  if [ "$(id -u)" -eq 0 ]; then exec "$@"; else exec sudo "$@"; fi
}

cups_running() {
  lpstat -r 2>/dev/null | grep -q 'is running'
}

# The test queues write to file:///dev/null, which cupsd refuses unless allowed.
cups_allow_file_device() {
  local conf=/etc/cups/cups-files.conf
  grep -qE '^FileDevice[[:space:]]+Yes' "$conf" 2>/dev/null && return 1
  as_root sed -i '/^FileDevice/d' "$conf"
  echo 'FileDevice Yes' | as_root tee -a "$conf" >/dev/null
  return 0
}

cups_start() {
  cups_ensure_running || {
    echo "CUPS is not ready for the tests; see above, or /var/log/cups/error_log." >&2
    return 1
  }
  cups_add_test_queues || {
    echo "CUPS refused a test queue; see above, or /var/log/cups/error_log." >&2
    return 1
  }
}

# A running cupsd that takes the file: device, started here when none runs.
cups_ensure_running() {
  local changed=0
  cups_allow_file_device && changed=1
  if cups_running; then
    [ "$changed" = 1 ] || return 0
    # Somebody else's cupsd reads the new setting only when restarted, and
    # restarting it is its owner's call, not the tests'.
    echo "cupsd is running without the file: device the test queues print to." >&2
    echo "FileDevice Yes is now in /etc/cups/cups-files.conf: restart cupsd" \
      "('sudo systemctl restart cups'), then run the tests again." >&2
    return 1
  fi
  cups_run_daemon
}

# Starts the system's cupsd in the foreground under this shell. The root
# shell that becomes cupsd tells its process id first, so that the cupsd
# itself (not sudo before it) is the process stopped at the end.
cups_run_daemon() {
  as_root mkdir -p /run/cups || return 1
  # Asks for a password now, not from the background.
  as_root true || return 1
  local told
  told="$(mktemp)" || return 1
  # shellcheck disable=SC2016 # $$ is the root shell's own
  (exec_as_root sh -c 'echo "$$"; exec cupsd -f >/dev/null 2>&1' </dev/null >"$told") &
  cups_launcher_pid=$!
  for _ in $(seq 50); do
    cups_pid="$(cat "$told")"
    [ -n "$cups_pid" ] && cups_running && break
    kill -0 "$cups_launcher_pid" 2>/dev/null || break
    sleep 0.1
  done
  rm -f "$told"
  cups_running && [ -n "$cups_pid" ] && return 0
  cups_stop
  return 1
}

# Stops the cupsd started here, by its process id, and waits for it.
cups_stop() {
  [ -n "$cups_launcher_pid" ] || return 0
  [ -n "$cups_pid" ] && { as_root kill -TERM "$cups_pid" 2>/dev/null || true; }
  wait "$cups_launcher_pid" 2>/dev/null || true
  cups_pid=""
  cups_launcher_pid=""
}

# cups_add_queue NAME DESCRIPTION [DEVICE]: a raw queue, by default one that
# prints to /dev/null and completes. Fails, with CUPS's own words, when CUPS
# refuses the queue or will not enable it; lpadmin's warning that raw queues
# are deprecated is said only then.
cups_add_queue() {
  local said
  said="$(as_root lpadmin -p "$1" -D "$2" -E -v "${3:-file:///dev/null}" -m raw 2>&1)" ||
    { echo "$said" >&2; return 1; }
  as_root cupsenable "$1" && as_root cupsaccept "$1" || return 1
  # Jobs an earlier run left on the queue are not this run's.
  as_root cancel -a "$1" 2>/dev/null || true
}

cups_add_test_queues() {
  cups_add_queue SendoraOffice "Sendora Office" &&
    cups_add_queue SendoraPaused "Sendora Paused" &&
    as_root cupsdisable -r "Paused for maintenance" SendoraPaused &&
    # The held and the refusing queues are made by the tests themselves
    # (tests/harness), on free ports and under names of their own.
    # Never printed to: they show how device addresses are classified.
    cups_add_queue SendoraUsb "Sendora USB" "usb://Acme/LaserJet?serial=42" &&
    cups_add_queue SendoraNetwork "Sendora Network" "ipps://192.0.2.10/ipp/print" &&
    as_root lpadmin -d SendoraOffice
}
