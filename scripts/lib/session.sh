# shellcheck shell=bash
# Helpers that scripts/run and scripts/soak share: their words to the user,
# the session's keyring, a private session when it has none, and ending the
# processes they started.
# shellcheck disable=SC2154 # root comes from the script that sources this

say() { printf '%s\n' "$*"; }
step() { printf '\n==> %s\n' "$*"; }
# fail WHAT [WHAT_TO_DO]: says which step failed, in the script's name, and stops.
fail() {
  printf '\nscripts/%s: %s.\n' "${0##*/}" "$1" >&2
  [ -n "${2:-}" ] && printf 'What to do: %s.\n' "$2" >&2
  exit 1
}

secret_service_present() {
  command -v dbus-send >/dev/null || return 1
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || [ -S "${XDG_RUNTIME_DIR:-/nonexistent}/bus" ] || return 1
  local names
  names="$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListActivatableNames 2>/dev/null)
$(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames 2>/dev/null)" || return 1
  grep -q '"org.freedesktop.secrets"' <<<"$names"
}

# Runs the script $1 again as "$1 --in-private-session ARGS..." in a private
# D-Bus session with a throwaway keyring, in a process group of its own: Ctrl-C reaches only this
# shell, which asks the script to stop and waits until it has cleaned up, so the
# prompt comes back after the script's last word.
run_in_private_session() {
  setsid dbus-run-session --dbus-daemon="$root/scripts/lib/quiet-dbus-daemon" -- \
    "$root/scripts/lib/with-private-session" "$1" --in-private-session "${@:2}" &
  local session=$! status=0
  trap 'kill -TERM -- "-$session" 2>/dev/null || true' INT TERM
  wait "$session" || status=$?
  for _ in $(seq 350); do
    kill -0 -- "-$session" 2>/dev/null || break
    wait "$session" 2>/dev/null || true
    sleep 0.1
  done
  exit "$status"
}

# Asks a process to end and waits for it; a process that does not end within
# 30 seconds is killed.
end_process() {
  kill -TERM "$1" 2>/dev/null || return 0
  for _ in $(seq 300); do kill -0 "$1" 2>/dev/null || break; sleep 0.1; done
  kill -KILL "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

