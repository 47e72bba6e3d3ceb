#!/usr/bin/env bash
# The Debian package as a user would get it: built with CPack from the build
# tree under test, checked with the desktop's own validators, installed with
# dpkg into a throwaway root and started from there.
#
#   package-check.sh build|contents|metadata|install BUILD_DIR VERSION
set -euo pipefail
step="$1" build_dir="$2" version="$3"
work="$build_dir/package-check"
deb() { ls "$work"/sendora-agent_*.deb; }
fail() { echo "package check failed: $*" >&2; exit 1; }

build() {
  rm -rf "$work" && mkdir -p "$work"
  (cd "$build_dir" && cpack -G DEB -B "$work" >"$work/cpack.log" 2>&1) ||
    { cat "$work/cpack.log" >&2; fail "cpack could not build the package"; }
  deb >/dev/null || fail "cpack wrote no .deb"
  dpkg-deb -f "$(deb)" Depends | grep -q 'cups-client' || fail "the package does not depend on cups-client"
  dpkg-deb -f "$(deb)" Depends | grep -q 'libqt6core6' || fail "shared-library dependencies are missing"
}

contents() {
  local listing expected
  listing="$(dpkg-deb -c "$(deb)" | awk '{print $NF}')"
  for expected in \
    ./usr/bin/sendora-agent \
    ./usr/share/applications/com.orvane.sendora.agent.desktop \
    ./usr/share/icons/hicolor/scalable/apps/com.orvane.sendora.agent.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-linked.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-attention.svg \
    ./usr/share/icons/hicolor/scalable/status/com.orvane.sendora.agent-linking.svg \
    ./usr/share/metainfo/com.orvane.sendora.agent.metainfo.xml \
    ./usr/share/man/man1/sendora-agent.1.gz \
    ./usr/lib/systemd/user/sendora-agent.service \
    ./usr/lib/systemd/system/sendora-agent.service \
    ./usr/lib/sysusers.d/sendora-agent.conf; do
    grep -qxF "$expected" <<<"$listing" || fail "$expected is not in the package"
  done
  grep -qE '^\./usr/lib/([^/]+/)?sendora-agent/libsendora-desktop\.so$' <<<"$listing" ||
    fail "the desktop plugin is not in the agent's private folder"
  if grep -q 'sendora-devserver' <<<"$listing"; then fail "the development service is in the package"; fi
}

# Validates the files as installed, so the checks see what a user gets.
metadata() {
  local root="$work/extracted" runtime
  rm -rf "$root" && dpkg-deb -x "$(deb)" "$root"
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
  # A setting refused at start (exit status 2) is not mended by restarting.
  for unit in user system; do
    grep -qx 'RestartPreventExitStatus=2' "$root/usr/lib/systemd/$unit/sendora-agent.service" ||
      fail "the $unit unit restarts after a refused setting"
  done
  gzip -dc "$root/usr/share/man/man1/sendora-agent.1.gz" | grep -q SENDORA_BASE_URL ||
    fail "the manual page does not describe SENDORA_BASE_URL"
}

install_and_run() {
  local root="$work/root" output
  force=(--force-depends --force-script-chrootless)
  rm -rf "$root" && mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/etc"
  touch "$root/var/lib/dpkg/status"
  [ "$(id -u)" -eq 0 ] || force+=(--force-not-root)
  # The throwaway root holds no libraries: its dependencies are this computer's.
  dpkg --root="$root" "${force[@]}" -i "$(deb)" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not install the package"; }
  dpkg --root="$root" -s sendora-agent | grep -q '^Status: install ok installed' ||
    fail "dpkg does not list the package as installed"
  grep -q '^sendora-agent:' "$root/etc/passwd" "$root/etc/group" 2>/dev/null ||
    fail "installing did not create the service account sendora-agent"
  output="$("$root/usr/bin/sendora-agent" --version)" || fail "the installed sendora-agent --version failed"
  grep -qF "$version" <<<"$output" || fail "the installed agent reports '$output', not $version"
  start_and_quit "$root/usr/bin/sendora-agent" headless --headless
  QT_QPA_PLATFORM=offscreen start_and_quit "$root/usr/bin/sendora-agent" desktop
  purge "$root"
}

# purge ROOT: what the system service kept (its credentials among them) goes
# with the package.
purge() {
  local root="$1" folder
  mkdir -p "$root/var/lib/sendora-agent/com.orvane.sendora.agent" "$root/var/cache/sendora-agent"
  echo '{}' >"$root/var/lib/sendora-agent/com.orvane.sendora.agent/credentials.json"
  dpkg --root="$root" "${force[@]}" --purge sendora-agent >>"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg could not purge the package"; }
  for folder in var/lib/sendora-agent var/cache/sendora-agent; do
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
