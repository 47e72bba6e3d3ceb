# shellcheck shell=bash
# CUPS for the test suite: the system's cupsd, started only when it is not
# already running (and then stopped again), with the queues the tests print to.
# Sourced by scripts/test.

cups_started_here=0

# Setting up the print system needs root; a developer's account uses sudo.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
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
  cups_ensure_running || { echo "cupsd did not start" >&2; return 1; }
  cups_add_test_queues
}

# A running cupsd that takes the file: device, started here when none runs.
cups_ensure_running() {
  local changed=0
  cups_allow_file_device && changed=1
  if cups_running; then
    # Somebody else's cupsd: reload it only if the file device had to be allowed.
    [ "$changed" = 1 ] && as_root pkill -HUP -x cupsd && sleep 1
    return 0
  fi
  cups_run_daemon
}

# Starts the system's cupsd, remembering that it was started here.
cups_run_daemon() {
  as_root mkdir -p /run/cups
  as_root cupsd || return 1
  cups_started_here=1
  for _ in $(seq 50); do cups_running && return 0; sleep 0.1; done
  return 1
}

cups_stop() {
  [ "$cups_started_here" = 1 ] || return 0
  as_root pkill -TERM -x cupsd || true
  for _ in $(seq 50); do pgrep -x cupsd >/dev/null || break; sleep 0.1; done
}

# cups_add_queue NAME DESCRIPTION [DEVICE]: a raw queue, by default one that
# prints to /dev/null and completes.
cups_add_queue() {
  as_root lpadmin -p "$1" -D "$2" -E -v "${3:-file:///dev/null}" -m raw 2>/dev/null
  as_root cupsenable "$1"
  as_root cupsaccept "$1"
  as_root cancel -a "$1" 2>/dev/null || true
}

cups_add_test_queues() {
  cups_add_queue SendoraOffice "Sendora Office"
  cups_add_queue SendoraPaused "Sendora Paused"
  as_root cupsdisable -r "Paused for maintenance" SendoraPaused
  # The held and the refusing queues are made by the tests themselves
  # (tests/harness), on free ports and under names of their own.
  # Never printed to: they show how device addresses are classified.
  cups_add_queue SendoraUsb "Sendora USB" "usb://Acme/LaserJet?serial=42"
  cups_add_queue SendoraNetwork "Sendora Network" "ipps://192.0.2.10/ipp/print"
  as_root lpadmin -d SendoraOffice
}
