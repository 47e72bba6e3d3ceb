#!/usr/bin/env bash
# scripts/lib/cups.sh stops the cupsd it started, by its process id, and
# nothing else: not a cupsd somebody else started, which keeps running.
# The system's cupsd cannot be started a second time beside the one the
# tests use, so a stand-in named cupsd plays it, with an lpstat that reports
# it running. Run as root (the library starts cupsd as root); skipped otherwise.
set -euo pipefail
root="$1"
skip=77

[ "$(id -u)" -eq 0 ] || { echo "needs root: cups.sh starts cupsd as root"; exit "$skip"; }

work="$(mktemp -d)"
others=""
cleanup() {
  [ -n "$others" ] && kill "$others" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The stand-in: tells its pid in a file of its own and waits to be stopped.
mkdir "$work/bin"
cat >"$work/bin/cupsd" <<'STANDIN'
#!/usr/bin/env bash
echo "$$" >>"$CUPS_CHECK_DIR/started"
while :; do sleep 0.1; done
STANDIN
cat >"$work/bin/lpstat" <<'STANDIN'
#!/usr/bin/env bash
while read -r pid; do
  kill -0 "$pid" 2>/dev/null && { echo "scheduler is running"; exit 0; }
done <"$CUPS_CHECK_DIR/started"
echo "scheduler is not running"
STANDIN
chmod +x "$work/bin/cupsd" "$work/bin/lpstat"
export CUPS_CHECK_DIR="$work" PATH="$work/bin:$PATH"
: >"$work/started"

fail() {
  echo "FAILED: $1" >&2
  exit 1
}

# Somebody else's cupsd, running before the library is used.
"$work/bin/cupsd" &
others=$!
for _ in $(seq 50); do [ -s "$work/started" ] && break; sleep 0.1; done
: >"$work/started"

# shellcheck source=../../scripts/lib/cups.sh
source "$root/scripts/lib/cups.sh"
cups_run_daemon || fail "cups_run_daemon did not start the stand-in"
[ -n "$cups_pid" ] || fail "no process id remembered"
[ "$cups_pid" = "$(head -n1 "$work/started")" ] || fail "the remembered id $cups_pid is not the cupsd's"
ours="$cups_pid"
cups_stop
kill -0 "$ours" 2>/dev/null && fail "the cupsd started here still runs"
kill -0 "$others" 2>/dev/null || fail "somebody else's cupsd was stopped"
cups_stop # a second stop does nothing
kill -0 "$others" 2>/dev/null || fail "a second stop reached somebody else's cupsd"

# No script stops processes by name.
if grep -rnE '\b(pkill|killall)\b' "$root/scripts"; then fail "a script stops processes by name"; fi
echo "cups.sh stops only the cupsd it started"
