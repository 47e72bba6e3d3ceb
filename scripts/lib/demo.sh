# shellcheck shell=bash
# The steps of the demo that scripts/run shows. Sourced by scripts/run, which
# sets $root and $demo_dir. Every step says what failed and what to do.
# shellcheck disable=SC2154 # root and demo_dir come from scripts/run

# shellcheck source=cups.sh
source "$root/scripts/lib/cups.sh"
# shellcheck source=session.sh
source "$root/scripts/lib/session.sh"
# shellcheck source=world.sh
source "$root/scripts/lib/world.sh"

demo_port=3873
demo_origin="http://localhost:$demo_port"
demo_queue="Sendora-PDF"
demo_queue_added=0
demo_agent_mode=headless

# Stops what the demo started, newest first, and nothing else.
demo_stop() {
  local status=$?
  trap - EXIT INT TERM
  say ""
  [ -n "$world_agent_pid" ] && step "Stopping the agent" && world_stop_agent
  [ -n "$world_service_pid" ] && step "Stopping the development service" && world_stop_service
  if [ "$demo_queue_added" = 1 ]; then
    step "Removing the demo queue $demo_queue"
    as_root lpadmin -x "$demo_queue" || true
  fi
  [ -n "$cups_pid" ] && step "Stopping cupsd (the demo started it)"
  cups_stop
  rm -rf "$demo_dir"
  exit "$status"
}

demo_start_cups() {
  step "Print system"
  if cups_running; then
    say "cupsd is running."
  else
    say "Starting cupsd (needs root; sudo may ask for your password)."
    cups_run_daemon || fail "cupsd could not start" "look at /var/log/cups/error_log, or start it with 'sudo systemctl start cups'"
  fi
}

# A queue whose jobs become PDF files in the printing user's ~/PDF folder.
demo_add_pdf_queue() {
  if lpstat -v "$demo_queue" >/dev/null 2>&1; then
    say "Queue $demo_queue is there."
    return
  fi
  [ -x /usr/lib/cups/backend/cups-pdf ] ||
    fail "the cups-pdf backend is missing" "install it with 'sudo apt-get install printer-driver-cups-pdf'"
  say "Adding queue $demo_queue: each job becomes a PDF file in ~/PDF."
  as_root lpadmin -p "$demo_queue" -D "Sendora PDF demo" -E -v cups-pdf:/ \
    -m lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd 2>/dev/null ||
    fail "CUPS refused the demo queue" "check that 'lpinfo -m | grep CUPS-PDF' lists the cups-pdf driver"
  demo_queue_added=1
  as_root cupsenable "$demo_queue"
  as_root cupsaccept "$demo_queue"
}

demo_port_taken() {
  (exec 3<>"/dev/tcp/127.0.0.1/$demo_port") 2>/dev/null
}

demo_start_service() {
  step "Development service"
  if demo_port_taken; then
    fail "port $demo_port is taken by another program" \
      "find it with 'ss -ltnp sport = :$demo_port', stop it and run scripts/run again"
  fi
  world_start_service "$demo_dir" --bind localhost --port "$demo_port"
  export SENDORA_DEVSERVER_URL="$demo_origin"
  say "Serving the agent API at $world_origin."
}

demo_state() { "$world_devserver" state; }

# Waits up to $1 tenths of a second for the jq filter $2 over the service's
# state to print something, and prints it.
demo_wait_for() {
  local tenths="$1" filter="$2" found
  for _ in $(seq "$tenths"); do
    found="$(demo_state | jq -r "$filter" 2>/dev/null || true)"
    [ -n "$found" ] && { printf '%s\n' "$found"; return 0; }
    world_agent_alive || return 1
    sleep 0.1
  done
  return 1
}

demo_start_agent() {
  step "Agent"
  if "$world_agent" status >/dev/null 2>&1; then
    fail "a Sendora agent is already running in this session" "quit it with '$world_agent quit' and run scripts/run again"
  fi
  local mode=(--headless) how="headless (no display)"
  if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    mode=() how="in the tray, with its window" demo_agent_mode=tray
  fi
  # The demo's own settings folders leave the user's alone.
  world_prepare_agent "$demo_origin"
  world_start_agent "${mode[@]}"
  say "Started $how with SENDORA_BASE_URL=$demo_origin (its output: $demo_dir/agent.out)."
}

# The agent in the tray links when asked, as a person would from its window;
# headless, it starts linking by itself.
demo_ask_to_link() {
  [ "$demo_agent_mode" = tray ] || return 0
  for _ in $(seq 300); do
    world_agent status >/dev/null 2>&1 && break
    world_agent_alive || demo_agent_failed "the agent ended at start"
    sleep 0.1
  done
  say "Asking the agent to link (its window's Link button does the same)."
  world_agent link >/dev/null || demo_agent_failed "the agent did not take the link request"
}

demo_link() {
  step "Linking"
  demo_ask_to_link
  local link
  link="$(demo_wait_for 300 '.links[] | select(.state == "pending") | .linkId' | head -n1)" ||
    demo_agent_failed "the agent did not start linking"
  say "The agent asked to link as \"$(demo_state | jq -r ".links[] | select(.linkId == \"$link\") | .deviceName")\"."
  say "Approval page: $demo_origin/link/$link (approving it for you)."
  "$world_devserver" approve >/dev/null || fail "the development service did not take the approval" "see $demo_dir/service.err"
  local device
  device="$(demo_wait_for 300 '.devices[] | select(.revoked | not) | "\(.deviceName) (device \(.deviceId))"' | head -n1)" ||
    demo_agent_failed "the agent did not collect its link"
  say "Linked: $device ✓"
}

demo_show_printers() {
  step "Printers the service received"
  demo_wait_for 300 '.devices[] | select(.printers | length > 0) | .printers[] |
      "  \(.displayName) [\(.name)]\(if .isDefault then " (default)" else "" end): \(.state), \(.connection)"' ||
    demo_agent_failed "the agent uploaded no printers"
  demo_state | jq -e --arg q "$demo_queue" '.devices[].printers[] | select(.name == $q)' >/dev/null ||
    demo_agent_failed "the service did not receive the queue $demo_queue"
}

demo_print_sample() {
  step "Printing scripts/lib/sample.pdf on $demo_queue"
  touch "$demo_dir/submitted"
  local queued job
  queued="$("$world_devserver" submit "$root/scripts/lib/sample.pdf" --printer "$demo_queue" --title "Sendora demo page")" ||
    fail "the development service did not take the sample document" "see $demo_dir/service.err"
  job="${queued##* }"
  say "$queued."
  demo_show_history "$job"
  demo_show_printed_file
}

# Prints each status report of job $1 as the service records it, until the
# job has ended. Each round reads one snapshot, so a report that arrives
# meanwhile is printed in the next round rather than skipped.
demo_show_history() {
  local shown=0 statuses count
  for _ in $(seq 1200); do
    statuses="$(demo_state | jq -c --argjson id "$1" '[.jobs[] | select(.jobId == $id) | .statuses[]]')"
    count="$(jq length <<<"$statuses")"
    if [ "$shown" -lt "$count" ]; then
      jq -r --argjson n "$shown" \
        '.[$n:][] | "  \(.at)  \(.state)\(if .message then " — \(.message)" else "" end)"' <<<"$statuses"
      shown="$count"
    fi
    case "$(jq -r '.[-1].state // empty' <<<"$statuses")" in done | failed) return 0 ;; esac
    world_agent_alive || demo_agent_failed "the agent stopped while printing"
    sleep 0.1
  done
  fail "job $1 did not end within two minutes" "look at the queue with 'lpstat -o $demo_queue' and at $demo_dir/agent.out"
}

# The newest PDF file in DIRS... that is newer than the marker
# $demo_dir/submitted; nothing when there is none.
demo_printed_file() {
  find "$@" -name '*.pdf' -newer "$demo_dir/submitted" -printf '%T@ %p\n' 2>/dev/null | sort -rn | head -n1 |
    cut -d' ' -f2- || true
}

demo_show_printed_file() {
  local file=""
  for _ in $(seq 100); do
    file="$(demo_printed_file "$HOME/PDF" /var/spool/cups-pdf)"
    [ -n "$file" ] && break
    sleep 0.1
  done
  if [ -n "$file" ]; then
    say "The printed file: $file"
  else
    say "No printed file turned up in ~/PDF; cups-pdf logs to /var/log/cups/cups-pdf-${demo_queue}_log."
  fi
}

# The command that asks the demo's agent for its status, in this session:
# the agent of a private session has its control socket in that session's
# runtime folder, which the user's own shell does not name.
demo_status_command() {
  local session=()
  [ -n "${XDG_RUNTIME_DIR:-}" ] && session=("XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR")
  # shellcheck disable=SC2154 # world.sh keeps the agent's environment
  printf '%q ' env "${session[@]}" "${world_environment[@]}" "$world_agent" status
}

# Follows jobs submitted while the demo runs until Ctrl-C.
# Waits half a second without a child process: a sleep killed by Ctrl-C
# would make the shell print "Terminated" under the demo's last words.
demo_pause() {
  [ -n "${demo_pause_fd:-}" ] || exec {demo_pause_fd}<> <(:)
  read -rt 0.5 -u "$demo_pause_fd" || true
}

demo_follow_new_jobs() {
  local last
  # The marker is set before a job can be submitted, not once it is seen:
  # by then its file may have been written.
  touch "$demo_dir/submitted"
  last="$(demo_state | jq '[.jobs[].jobId] | max // 0')"
  while world_agent_alive; do
    local next
    next="$(demo_state | jq --argjson last "$last" '[.jobs[].jobId | select(. > $last)] | min // empty')"
    if [ -n "$next" ]; then
      step "Job $next"
      demo_show_history "$next"
      demo_show_printed_file
      touch "$demo_dir/submitted"
      last="$next"
    fi
    demo_pause
  done
  demo_agent_failed "the agent stopped"
}

demo_agent_failed() {
  world_agent_failed "$1" "read the agent's output above; run 'scripts/test' to check the build"
}
