# shellcheck shell=bash
# The computer's own print system, for the demo (whose point it is to print
# where the user prints): the system's cupsd, started only when it is not
# already running (and then stopped again). Sourced by scripts/lib/demo.sh;
# the tests run a cupsd of their own (scripts/lib/test-cups.sh). A cupsd
# started here is remembered by its process id and only that one is ever
# stopped; a cupsd somebody else started is never signalled.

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
