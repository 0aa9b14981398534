#!/usr/bin/env bash
# The Debian package as a person gets it: made with cpack from this build folder's install rules,
# unpacked into a throwaway root (dpkg -x) and run from there. orvane-cli shows its help, signs in
# and installs the sample game from a local store emulator (its settings given as a settings file,
# not the environment), the game's desktop launcher passes desktop-file-validate and goes with
# uninstall, and the packaged OrvaneClient comes up on the game under this test's display and
# ends cleanly on SIGTERM.
# Usage: PackageGuiTest.sh <build folder> <source folder>   (run under tests/support/run-under-display)
set -euo pipefail
build="$1" source="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/orvane-package-test.XXXXXX")"
emulator_pid="" client_pid=""
cleanup() {
  [ -n "$client_pid" ] && kill -9 "$client_pid" 2>/dev/null || true
  [ -n "$emulator_pid" ] && kill "$emulator_pid" 2>/dev/null && wait "$emulator_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }
step() { echo "== $*"; }

step "cpack: the package from $build"
# Fast compression: the package is unpacked at once.
(cd "$build" && cpack -G DEB -B "$work/cpack" -D CPACK_DEBIAN_COMPRESSION_TYPE=gzip >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log" >&2; fail "cpack"; }
deb="$(ls "$work"/cpack/orvane_*_*.deb)"
dpkg-deb --field "$deb" Package Version Architecture Depends
root="$work/root"
dpkg -x "$deb" "$root"
export LD_LIBRARY_PATH="$root/usr/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
for path in usr/bin/OrvaneClient usr/bin/orvane-client usr/bin/OrvaneUpdater usr/bin/orvane-cli \
    usr/lib/orvane/OrvaneClient.app/Contents/Info.plist \
    usr/lib/orvane/OrvaneClient.app/Contents/Resources/OrvaneUpdater.app/Contents/MacOS/OrvaneUpdater \
    usr/share/applications/com.zeq.orvane.desktop usr/share/metainfo/com.zeq.orvane.metainfo.xml \
    usr/share/icons/hicolor/48x48/apps/com.zeq.orvane.png usr/share/bash-completion/completions/orvane-cli \
    usr/share/doc/orvane/copyright etc/orvane/orvane.conf; do
  [ -e "$root/$path" ] || fail "the package lacks /$path"
done
[ -x "$root/usr/bin/OrvaneClient" ] || fail "/usr/bin/OrvaneClient does not lead to a program"
grep -q '^MimeType=x-scheme-handler/orvaneclient;$' "$root/usr/share/applications/com.zeq.orvane.desktop" ||
  fail "the desktop entry does not register orvaneclient://"
# Every setting is documented in the settings file, and none is in force there.
for name in CLIENT_ID CLIENT_SECRET API_STATUS_ENDPOINT_HOST AUTH_HOST USERS_HOST PRODUCTS_HOST FILES_HOST \
    PROBLEM_REPORTER_ENDPOINT LOG_HOST LINK_DEADLINE_SECONDS SUPPORT_ROOT; do
  grep -q "^#ORVANE_$name=" "$root/etc/orvane/orvane.conf" || fail "orvane.conf does not document ORVANE_$name"
done
! grep -q '^ORVANE_' "$root/etc/orvane/orvane.conf" || fail "orvane.conf sets a value"

cli="$root/usr/bin/orvane-cli"
step "orvane-cli --help from the package"
"$cli" --help >"$work/help.txt" || fail "orvane-cli --help exited with $?"
grep -q '^usage: orvane-cli' "$work/help.txt" || fail "orvane-cli --help printed no usage"
grep -q '/etc/orvane/orvane.conf' "$work/help.txt" || fail "orvane-cli --help does not name the settings file"

step "the store emulator with the sample game"
certs="$work/certs"
mkdir -p "$certs"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$certs/rootCA.key" -out "$certs/rootCA.pem" -days 1 \
  -subj "/CN=Orvane package test CA" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -keyout "$certs/server.key" -out "$certs/server.csr" -subj "/CN=127.0.0.1" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$certs/server.ext"
openssl x509 -req -in "$certs/server.csr" -CA "$certs/rootCA.pem" -CAkey "$certs/rootCA.key" -CAcreateserial \
  -days 1 -sha256 -extfile "$certs/server.ext" -out "$certs/server.pem" 2>/dev/null
"$build/tools/store-emulator/store-emulator" --data "$work/store" --store "$source/resources/sample-game/store.json" \
  --cert "$certs/server.pem" --key "$certs/server.key" --ca "$certs/rootCA.pem" \
  --publish "$source/resources/sample-game/description.json" --env-file "$work/store.conf" --quiet &
emulator_pid=$!
for _ in $(seq 1 600); do
  [ -s "$work/store.conf" ] && break
  kill -0 "$emulator_pid" 2>/dev/null || fail "the store emulator ended"
  sleep 0.1
done
[ -s "$work/store.conf" ] || fail "the store emulator did not become ready"

# The store's hosts come from a settings file, as an administrator would write /etc/orvane/orvane.conf.
export ORVANE_SETTINGS_FILE="$work/store.conf"
unset ORVANE_BUNDLE_PATH ORVANE_AUTH_HOST ORVANE_API_STATUS_ENDPOINT_HOST ORVANE_USERS_HOST \
  ORVANE_PRODUCTS_HOST ORVANE_FILES_HOST ORVANE_CLIENT_ID ORVANE_CLIENT_SECRET ORVANE_LOG_HOST
export ORVANE_SUPPORT_ROOT="$work/support" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data"
# The package's bundle trusts the system's CAs; this store's certificate chains to the test CA.
for resources in usr/lib/orvane/OrvaneClient.app/Contents/Resources \
    usr/lib/orvane/OrvaneClient.app/Contents/Resources/OrvaneUpdater.app/Contents/Resources; do
  rm -f "$root/$resources/rootCA.pem"
  cp "$certs/rootCA.pem" "$root/$resources/rootCA.pem"
done

step "orvane-cli sign-in and install of the sample game"
printf 'sample-player\n' | "$cli" sign-in --username player --password-stdin >"$work/sign-in.out" 2>&1 ||
  { cat "$work/sign-in.out" >&2; fail "sign-in"; }
library="$work/library"
status=0
"$cli" install 1700000001 --path "$library" >"$work/install.out" 2>"$work/install.err" || status=$?
[ "$status" -eq 0 ] || { cat "$work/install.out" "$work/install.err" >&2; fail "install exited with $status"; }
grep -q 'game 1700000001 is installed in' "$work/install.out" || fail "install printed no result"
[ -f "$library/Orvane Sample Game/bin/sample-game" ] || fail "the game's files are not in $library"

launcher="$XDG_DATA_HOME/applications/orvane-1700000001.desktop"
[ -f "$launcher" ] || { cat "$work/install.out" "$work/install.err" >&2; fail "no launcher at $launcher"; }
desktop-file-validate "$launcher" || fail "the launcher does not validate"
grep -q '^Name=Orvane Sample Game$' "$launcher" || fail "the launcher's name: $(grep ^Name= "$launcher")"
grep -qF "Exec=$root/usr/lib/orvane/OrvaneClient.app/Contents/MacOS/OrvaneClient --gameId=1700000001 --path=$library" \
  "$launcher" || fail "the launcher's Exec: $(grep ^Exec= "$launcher")"

step "uninstall removes the launcher; install --no-shortcut writes none"
"$cli" uninstall 1700000001 >"$work/uninstall.out" 2>&1 || { cat "$work/uninstall.out" >&2; fail "uninstall"; }
[ ! -e "$launcher" ] || fail "the launcher is still there after uninstall"
"$cli" install 1700000001 --path "$library" --no-shortcut >"$work/install2.out" 2>&1 ||
  { cat "$work/install2.out" >&2; fail "install --no-shortcut"; }
[ ! -e "$launcher" ] || fail "install --no-shortcut wrote a launcher"

step "the packaged OrvaneClient under this display"
# Run as root here, the unpacked bundle is writable and a start would hand over to the updater:
# the client is started as the updater starts it (the hand-over has its own window test).
"$root/usr/bin/OrvaneClient" --gameId=1700000001 "--path=$library" --runWithoutUpdating \
  >"$work/client.out" 2>&1 &
client_pid=$!
log="$ORVANE_SUPPORT_ROOT/Logs/OrvaneClient.log"
up=0
for _ in $(seq 1 1200); do
  if grep -q 'Loading game card from' "$log" 2>/dev/null; then up=1; break; fi
  kill -0 "$client_pid" 2>/dev/null || break
  sleep 0.1
done
[ "$up" -eq 1 ] || { tail -30 "$log" "$work/client.out" >&2 || true; fail "the client did not show the game card"; }
kill -TERM "$client_pid"
status=0
for _ in $(seq 1 600); do kill -0 "$client_pid" 2>/dev/null || break; sleep 0.1; done
kill -0 "$client_pid" 2>/dev/null && fail "the client did not end within a minute of SIGTERM"
wait "$client_pid" || status=$?
client_pid=""
[ "$status" -eq 0 ] || { tail -30 "$work/client.out" >&2; fail "the client ended with $status after SIGTERM"; }
grep -q 'Client core shut down' "$log" || fail "the client's engine did not shut down"
