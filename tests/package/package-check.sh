#!/usr/bin/env bash
# The two Debian packages as a user would get them: built with CPack from the
# build tree under test, checked with the desktop's own validators, installed
# with dpkg into a throwaway root and started from there. The slow checks
# (lintian, piuparts, a booted Debian 12) are scripts/package-check's.
#
#   package-check.sh build|contents|metadata|install BUILD_DIR VERSION
set -euo pipefail
step="$1" build_dir="$2" version="$3"
work="$build_dir/package-check"
deb() { ls "$work"/sendora-agent_*.deb; }
desktop_deb() { ls "$work"/sendora-agent-desktop_*.deb; }
fail() { echo "package check failed: $*" >&2; exit 1; }
# The libraries only the desktop plugin may bring in.
desktop_libraries='libqt6gui6|libqt6widgets6|libqt6svg6'
# systemd-analyze security's score of the system unit (Debian 12's systemd).
largest_exposure=1.3

build() {
  local depends
  rm -rf "$work" && mkdir -p "$work"
  (cd "$build_dir" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the packages"; }
  deb >/dev/null || fail "cpack wrote no sendora-agent package"
  desktop_deb >/dev/null || fail "cpack wrote no sendora-agent-desktop package"
  depends="$(dpkg-deb -f "$(deb)" Depends)"
  grep -q 'cups-client' <<<"$depends" || fail "the agent does not depend on cups-client"
  grep -q 'libqt6core6' <<<"$depends" || fail "the agent's shared-library dependencies are missing"
  if grep -qE "$desktop_libraries" <<<"$depends"; then fail "the agent depends on a desktop library: $depends"; fi
  depends="$(dpkg-deb -f "$(desktop_deb)" Depends)"
  grep -qF "sendora-agent (= $(dpkg-deb -f "$(deb)" Version))" <<<"$depends" ||
    fail "the desktop package does not depend on the same build of the agent: $depends"
  grep -q 'libqt6widgets6' <<<"$depends" || fail "the desktop plugin's shared-library dependencies are missing"
}

# listing DEB: the package's paths, with each file's mode.
listing() { dpkg-deb -c "$1" | awk '{ print $1, $NF }'; }

contents() {
  local agent desktop expected
  agent="$(listing "$(deb)" | awk '{ print $2 }')"
  desktop="$(listing "$(desktop_deb)" | awk '{ print $2 }')"
  for expected in \
    ./usr/bin/sendora-agent \
    ./usr/share/man/man1/sendora-agent.1.gz \
    ./usr/lib/systemd/user/sendora-agent.service \
    ./usr/lib/systemd/system/sendora-agent.service \
    ./usr/lib/sysusers.d/sendora-agent.conf \
    ./etc/default/sendora-agent \
    ./usr/share/doc/sendora-agent/copyright \
    ./usr/share/doc/sendora-agent/changelog.Debian.gz \
    ./usr/share/doc/sendora-agent/README.Debian \
    ./usr/share/lintian/overrides/sendora-agent; do
    grep -qxF "$expected" <<<"$agent" || fail "$expected is not in the agent's package"
  done
  for expected in \
    ./usr/share/applications/com.orvane.sendora.agent.desktop \
    ./usr/share/icons/hicolor/scalable/apps/com.orvane.sendora.agent.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-linked.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-attention.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-linking.svg \
    ./usr/share/metainfo/com.orvane.sendora.agent.metainfo.xml \
    ./usr/share/doc/sendora-agent-desktop/copyright \
    ./usr/share/doc/sendora-agent-desktop/changelog.Debian.gz \
    ./usr/share/lintian/overrides/sendora-agent-desktop; do
    grep -qxF "$expected" <<<"$desktop" || fail "$expected is not in the desktop package"
  done
  grep -qE '^\./usr/lib/([^/]+/)?sendora-agent/libsendora-desktop\.so$' <<<"$desktop" ||
    fail "the desktop plugin is not in the agent's private folder of the desktop package"
  if grep -qE 'libsendora-desktop|/applications/|/icons/|/metainfo/' <<<"$agent"; then
    fail "the agent's package holds a part of the desktop"
  fi
  if grep -q 'sendora-devserver' <<<"$agent$desktop"; then fail "the development service is in a package"; fi
  # The settings file may hold a proxy password, and outlives upgrades.
  listing "$(deb)" | grep -qx -- '-rw------- ./etc/default/sendora-agent' ||
    fail "/etc/default/sendora-agent is not root's alone (0600)"
  dpkg-deb -I "$(deb)" conffiles | grep -qx /etc/default/sendora-agent ||
    fail "/etc/default/sendora-agent is not a configuration file of the package"
  # Removal stops the units; purge forgets their enablement and the service's folders.
  for expected in postinst prerm postrm; do
    dpkg-deb -I "$(deb)" "$expected" >/dev/null 2>&1 || fail "the agent's package has no $expected"
  done
  dpkg-deb -I "$(deb)" prerm | grep -q 'deb-systemd-invoke stop' || fail "removing the package does not stop its units"
  dpkg-deb -I "$(deb)" postrm | grep -q 'deb-systemd-helper purge' || fail "purging does not forget the enablement"
}

# Validates the files as installed, so the checks see what a user gets.
metadata() {
  local root="$work/extracted" runtime exposure
  rm -rf "$root" && dpkg-deb -x "$(deb)" "$root" && dpkg-deb -x "$(desktop_deb)" "$root"
  desktop-file-validate "$root/usr/share/applications/com.orvane.sendora.agent.desktop" ||
    fail "desktop entry is invalid"
  appstreamcli validate --no-net "$root/usr/share/metainfo/com.orvane.sendora.agent.metainfo.xml" ||
    fail "AppStream metainfo is invalid"
  grep -q "version=\"$version\"" "$root/usr/share/metainfo/com.orvane.sendora.agent.metainfo.xml" ||
    fail "metainfo does not name release $version"
  # The user manager wants a runtime directory and looks the executable up on
  # this computer, so the unit is checked pointing at the extracted one.
  runtime="$(mktemp -d)"
  trap 'rm -rf "$runtime"' RETURN
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
    "$root/usr/lib/systemd/user/sendora-agent.service" >"$runtime/sendora-agent.service"
  XDG_RUNTIME_DIR="$runtime" systemd-analyze --user --man=no verify "$runtime/sendora-agent.service" ||
    fail "the user unit does not verify"
  mkdir "$runtime/system"
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
    "$root/usr/lib/systemd/system/sendora-agent.service" >"$runtime/system/sendora-agent.service"
  systemd-analyze --man=no verify "$runtime/system/sendora-agent.service" || fail "the system unit does not verify"
  # The system unit's sandbox as systemd scores it, no looser than it is now.
  exposure="$(systemd-analyze security --offline=yes --no-pager "$runtime/system/sendora-agent.service" |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')"
  awk -v exposure="$exposure" -v limit="$largest_exposure" 'BEGIN { exit !(exposure != "" && exposure <= limit) }' ||
    fail "the system unit's exposure is '$exposure', above $largest_exposure"
  # A setting refused at start (exit status 2) is not mended by restarting.
  for unit in user system; do
    grep -qx 'RestartPreventExitStatus=2' "$root/usr/lib/systemd/$unit/sendora-agent.service" ||
      fail "the $unit unit restarts after a refused setting"
  done
  gzip -dc "$root/usr/share/man/man1/sendora-agent.1.gz" | grep -q SENDORA_BASE_URL ||
    fail "the manual page does not describe SENDORA_BASE_URL"
  gzip -dc "$root/usr/share/man/man1/sendora-agent.1.gz" | mandoc -T lint -W warning ||
    fail "mandoc finds fault with the manual page"
}

install_and_run() {
  local root="$work/root" output
  force=(--force-depends --force-script-chrootless)
  rm -rf "$root" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
  touch "$root/var/lib/dpkg/status"
  [ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
  # The throwaway root holds no libraries: its dependencies are this computer's.
  dpkg --root="$root" "${force[@]}" -i "$(deb)" "$(desktop_deb)" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not install the packages"; }
  dpkg --root="$root" -s sendora-agent sendora-agent-desktop | grep -c '^Status: install ok installed' | grep -qx 2 ||
    fail "dpkg does not list both packages as installed"
  grep -q '^sendora-agent:' "$root/etc/passwd" "$root/etc/group" 2>/dev/null ||
    fail "installing did not create the service account sendora-agent"
  output="$("$root/usr/bin/sendora-agent" --version)" || fail "the installed sendora-agent --version failed"
  grep -qF "$version" <<<"$output" || fail "the installed agent reports '$output', not $version"
  start_and_quit "$root/usr/bin/sendora-agent" headless --headless
  QT_QPA_PLATFORM=offscreen start_and_quit "$root/usr/bin/sendora-agent" desktop
  purge "$root"
}

# purge ROOT: what the system service kept (its credentials among them) and
# the administrator's settings file go with the packages.
purge() {
  local root="$1" folder
  mkdir -p "$root/var/lib/sendora-agent/com.orvane.sendora.agent" "$root/var/cache/sendora-agent"
  echo '{}' >"$root/var/lib/sendora-agent/com.orvane.sendora.agent/credentials.json"
  dpkg --root="$root" "${force[@]}" --purge sendora-agent-desktop sendora-agent >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not purge the packages"; }
  for folder in var/lib/sendora-agent var/cache/sendora-agent etc/default/sendora-agent; do
    [ ! -e "$root/$folder" ] || fail "purging left /$folder"
  done
}

# start_and_quit AGENT MODE [ARGUMENTS...]: the installed agent starts in its
# own folders, answers status, and ends on quit.
start_and_quit() {
  local agent="$1" mode="$2" runtime pid answered=0
  shift 2
  runtime="$(mktemp -d)"
  chmod 700 "$runtime"
  XDG_RUNTIME_DIR="$runtime" XDG_CONFIG_HOME="$runtime/config" XDG_DATA_HOME="$runtime/data" \
    SENDORA_BASE_URL=http://127.0.0.1:9 "$agent" "$@" >"$work/$mode.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do
    if XDG_RUNTIME_DIR="$runtime" "$agent" status >/dev/null 2>&1; then answered=1 && break; fi
    sleep 0.1
  done
  XDG_RUNTIME_DIR="$runtime" "$agent" quit >/dev/null 2>&1 || kill "$pid" 2>/dev/null || true
  wait "$pid" || true
  rm -rf "$runtime"
  [ "$answered" = 1 ] || { cat "$work/$mode.log" >&2; fail "the installed agent did not start ($mode)"; }
}

case "$step" in
  build) build ;;
  contents) contents ;;
  metadata) metadata ;;
  install) install_and_run ;;
  *) fail "unknown step '$step'" ;;
esac
