# shellcheck shell=bash
# A throwaway, unlocked gnome-keyring on the current (private) session bus.
# Sourced by scripts/lib/with-private-session.

keyring_pid=""

keyring_start() {
  local dir="$1"
  export XDG_RUNTIME_DIR="$dir/runtime" XDG_DATA_HOME="$dir/data"
  mkdir -p "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  # The password only protects a keyring that lives and dies with this run.
  printf '%s' "test-keyring-$$" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$dir/keyring.log" 2>&1 &
  keyring_pid=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q 'boolean true'; then
      return 0
    fi
    sleep 0.1
  done
  echo "gnome-keyring did not start:" >&2
  cat "$dir/keyring.log" >&2
  return 1
}

keyring_stop() {
  [ -n "$keyring_pid" ] || return 0
  kill "$keyring_pid" 2>/dev/null || true
  wait "$keyring_pid" 2>/dev/null || true
}
