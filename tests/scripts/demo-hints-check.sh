#!/usr/bin/env bash
# The demo's hints: the status command it prints names the private
# session's runtime folder, and a file written just after the marker is the
# printed one, the newest of them.
#
#   demo-hints-check.sh SOURCE_DIR
set -euo pipefail
root="$1"
demo_dir="$(mktemp -d)"
trap 'rm -rf "$demo_dir"' EXIT
# shellcheck source=../../scripts/lib/demo.sh
source "$root/scripts/lib/demo.sh"

fail_check() {
  echo "demo-hints-check: $1" >&2
  exit 1
}

export XDG_RUNTIME_DIR="$demo_dir/session runtime"
world_agent=/opt/sendora-agent
world_environment=("XDG_CONFIG_HOME=$demo_dir/config")
hint="$(demo_status_command)"
eval "words=($hint)"
# shellcheck disable=SC2154 # set by the eval
[ "${words[*]}" = "env XDG_RUNTIME_DIR=$XDG_RUNTIME_DIR XDG_CONFIG_HOME=$demo_dir/config /opt/sendora-agent status" ] ||
  fail_check "the status command leaves out the session: $hint"

mkdir "$demo_dir/PDF"
touch -d '-2 seconds' "$demo_dir/PDF/before.pdf"
touch "$demo_dir/submitted"
[ -z "$(demo_printed_file "$demo_dir/PDF")" ] || fail_check "a file older than the marker is taken for the printed one"
sleep 0.05
touch "$demo_dir/PDF/first.pdf"
sleep 0.05
touch "$demo_dir/PDF/second.pdf"
[ "$(demo_printed_file "$demo_dir/PDF")" = "$demo_dir/PDF/second.pdf" ] || fail_check "the newest printed file is not the one shown"
