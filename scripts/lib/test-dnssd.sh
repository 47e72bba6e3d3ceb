# shellcheck shell=bash
# DNS-SD for the tests alone: a system bus of the run's own and an
# avahi-daemon on it that sees only the loopback of a network namespace of
# its own, so that the printers the tests announce reach neither the
# computer's avahi nor its network, and the computer's printers never reach
# the tests. libcups, the CUPS tools and ippeveprinter find that avahi
# through DBUS_SYSTEM_BUS_ADDRESS. Sourced by scripts/test.

test_dnssd_bus_pid=""
test_dnssd_avahi_pid=""
# Why the tests go without DNS-SD, when they do; the printers of the harness
# skip with this reason.
test_dnssd_unavailable=""

# test_dnssd_start DIR: the bus, always (so that no test reaches the
# computer's system bus), and avahi on it when this computer lets an
# ordinary process make namespaces; otherwise the reason it does not, in
# SENDORA_TEST_DNSSD_UNAVAILABLE.
test_dnssd_start() {
  local dir="$1"
  mkdir -p "$dir/run" "$dir/services" || return 1
  chmod 711 "$dir"
  test_dnssd_write_configuration "$dir"
  test_dnssd_start_bus "$dir" || return 1
  test_dnssd_start_avahi "$dir" && return 0
  export SENDORA_TEST_DNSSD_UNAVAILABLE="$test_dnssd_unavailable"
  echo "No DNS-SD for the tests: $test_dnssd_unavailable; the tests of real printers are skipped." >&2
}

test_dnssd_write_configuration() {
  # Anyone who reaches the socket may use the bus: the socket lives in the
  # run's folder. Avahi, root of a user namespace, cannot prove its user id
  # to a bus outside it, so it connects anonymously.
  cat >"$1/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=$1/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <auth>ANONYMOUS</auth>
  <allow_anonymous/>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
EOF
  cat >"$1/avahi-daemon.conf" <<EOF
[server]
use-ipv4=yes
use-ipv6=no
allow-interfaces=lo
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
EOF
  # Inside its namespaces avahi is root, and root is its own account.
  printf 'root:x:0:0::/:/usr/sbin/nologin\navahi:x:0:0::/:/usr/sbin/nologin\n' >"$1/passwd"
  printf 'root:x:0:\navahi:x:0:\n' >"$1/group"
  : >"$1/hosts"
}

test_dnssd_start_bus() {
  local address="$1/bus.address"
  dbus-daemon --config-file="$1/bus.conf" --nofork --print-address=3 3>"$address" </dev/null \
    >"$1/bus.log" 2>&1 &
  test_dnssd_bus_pid=$!
  for _ in $(seq 100); do
    if [ -s "$address" ]; then
      DBUS_SYSTEM_BUS_ADDRESS="$(head -n1 "$address")"
      export DBUS_SYSTEM_BUS_ADDRESS
      return 0
    fi
    kill -0 "$test_dnssd_bus_pid" 2>/dev/null || break
    sleep 0.1
  done
  echo "The tests' system bus did not start:" >&2
  cat "$1/bus.log" >&2
  test_dnssd_stop
  return 1
}

# avahi-daemon in a user, mount and network namespace of its own: only the
# namespace's loopback, its runtime folder, accounts, static services and
# hosts from DIR (none of the computer's), its process id the daemon's.
test_dnssd_start_avahi() {
  command -v avahi-daemon >/dev/null || {
    test_dnssd_unavailable="avahi-daemon is not installed (scripts/install-deps installs it)"
    return 1
  }
  if ! unshare --map-root-user --mount --net true 2>/dev/null; then
    test_dnssd_unavailable="this computer does not let $(id -un) make user and network namespaces (unshare -rmn)"
    return 1
  fi
  # shellcheck disable=SC2016 # expanded by the namespace's shell
  unshare --map-root-user --mount --net sh -c '
    ip link set lo up &&
      mount --bind "$0/run" /run &&
      mount --bind "$0/passwd" /etc/passwd &&
      mount --bind "$0/group" /etc/group &&
      mount --bind "$0/services" /etc/avahi/services &&
      mount --bind "$0/hosts" /etc/avahi/hosts &&
      exec avahi-daemon --file="$0/avahi-daemon.conf" --no-drop-root --no-chroot --no-rlimits' "$1" \
    </dev/null >"$1/avahi.log" 2>&1 &
  test_dnssd_avahi_pid=$!
  for _ in $(seq 100); do
    grep -q '^Server startup complete' "$1/avahi.log" && return 0
    kill -0 "$test_dnssd_avahi_pid" 2>/dev/null || break
    sleep 0.1
  done
  test_dnssd_unavailable="avahi-daemon did not start: $(tail -n1 "$1/avahi.log")"
  test_dnssd_stop_avahi
  return 1
}

test_dnssd_stop_avahi() {
  [ -n "$test_dnssd_avahi_pid" ] || return 0
  kill -TERM "$test_dnssd_avahi_pid" 2>/dev/null || true
  wait "$test_dnssd_avahi_pid" 2>/dev/null || true
  test_dnssd_avahi_pid=""
}

# Stops what was started here, by process id, and waits for it.
test_dnssd_stop() {
  test_dnssd_stop_avahi
  [ -n "$test_dnssd_bus_pid" ] || return 0
  kill -TERM "$test_dnssd_bus_pid" 2>/dev/null || true
  wait "$test_dnssd_bus_pid" 2>/dev/null || true
  test_dnssd_bus_pid=""
}
