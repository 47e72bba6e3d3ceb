# shellcheck shell=bash
# The development service and the agent as scripts/run's demo and scripts/soak
# start them: each in a session of its own (so the terminal's Ctrl-C reaches
# only the script, which stops them itself, in order), with its output in
# the script's folder, and stopped again by the same script. Sourced after
# session.sh, by scripts that set $root.
# shellcheck disable=SC2154,SC2034 # root comes from the script that sources this; world_origin is for it

world_devserver="$root/build/tools/devserver/sendora-devserver"
world_agent="$root/build/src/app/sendora-agent"
world_dir=""
world_service_pid=""
world_agent_pid=""
world_origin=""
world_environment=()

# world_start_service DIR [ARGUMENTS...]: starts the development service with
# the arguments (and --quiet), its output in DIR/service.out and .err, and
# waits until it names its origin, which it keeps in $world_origin.
world_start_service() {
  world_dir="$1"
  setsid "$world_devserver" "${@:2}" --quiet >"$world_dir/service.out" 2>"$world_dir/service.err" &
  world_service_pid=$!
  for _ in $(seq 100); do
    [ -s "$world_dir/service.out" ] && break
    kill -0 "$world_service_pid" 2>/dev/null || break
    sleep 0.1
  done
  if ! [ -s "$world_dir/service.out" ]; then
    cat "$world_dir/service.err" >&2
    world_service_pid=""
    fail "the development service did not start" "read its message above"
  fi
  world_origin="$(head -n1 "$world_dir/service.out")"
}

# world_prepare_agent ORIGIN [private]: the agent's environment, in
# $world_environment: settings and data folders of the script's own, so that
# it leaves the user's alone, and the service at ORIGIN. "private" adds a
# runtime folder of its own too (its control socket and temporary documents
# live there, so it meets no other agent of the user) and a stand-in browser
# that opens nothing; the session bus stays the one it was.
world_prepare_agent() {
  mkdir -p "$world_dir/config" "$world_dir/data"
  world_environment=("XDG_CONFIG_HOME=$world_dir/config" "XDG_DATA_HOME=$world_dir/data" "SENDORA_BASE_URL=$1")
  [ "${2:-}" = private ] || return 0
  mkdir -p "$world_dir/runtime" "$world_dir/bin"
  chmod 700 "$world_dir/runtime"
  printf '#!/bin/sh\nexit 0\n' >"$world_dir/bin/xdg-open"
  chmod +x "$world_dir/bin/xdg-open"
  local bus="${DBUS_SESSION_BUS_ADDRESS:-unix:path=${XDG_RUNTIME_DIR:-/nonexistent}/bus}"
  world_environment+=("XDG_RUNTIME_DIR=$world_dir/runtime" "DBUS_SESSION_BUS_ADDRESS=$bus" "PATH=$world_dir/bin:$PATH")
}

# world_agent ARGUMENTS...: a control command to the world's agent.
world_agent() {
  env "${world_environment[@]}" "$world_agent" "$@"
}

# world_start_agent [ARGUMENTS...]: starts the agent, its output in
# DIR/agent.out and .err.
world_start_agent() {
  # One simple command, so that $! is the agent itself (env and setsid exec).
  env "${world_environment[@]}" setsid "$world_agent" "$@" >"$world_dir/agent.out" 2>"$world_dir/agent.err" &
  world_agent_pid=$!
}

world_agent_alive() {
  [ -n "$world_agent_pid" ] && kill -0 "$world_agent_pid" 2>/dev/null
}

# world_agent_failed WHAT [WHAT_TO_DO]: shows the agent's last words and stops.
world_agent_failed() {
  local what_to_do="read the agent's output above"
  [ -n "${2:-}" ] && what_to_do="$2"
  say "" >&2
  say "What the agent said last:" >&2
  tail -n 20 "$world_dir/agent.out" "$world_dir/agent.err" >&2 2>/dev/null || true
  fail "$1" "$what_to_do"
}

world_stop_agent() {
  [ -n "$world_agent_pid" ] || return 0
  end_process "$world_agent_pid"
  world_agent_pid=""
}

world_stop_service() {
  [ -n "$world_service_pid" ] || return 0
  end_process "$world_service_pid"
  world_service_pid=""
}
