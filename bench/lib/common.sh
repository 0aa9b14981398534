# Shared by bench/install, bench/scan and bench/startup (sourced, never run): the release build,
# a private CA, the store emulator with the benchmark's games, the signed-in engine environment.
# Everything listens on 127.0.0.1 only and lives in one temporary folder removed at exit.
# Callers set: root (repository), build (build folder), work (temporary folder).

bench_need() {  # tools...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || [ -x "/usr/sbin/$tool" ] ||
      { echo "bench: $tool is missing (scripts/install-deps --bench)" >&2; exit 1; }
  done
}

# A release orvane-cli and store-emulator, built once: the engine is measured as people run it.
bench_build() {
  local cli="$build/tools/orvane-cli/orvane-cli" emulator="$build/tools/store-emulator/store-emulator"
  export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVANE_BUILD_TESTS=OFF >/dev/null
  fi
  # Always brought up to date: a benchmark of yesterday's engine would say nothing about today's.
  cmake --build "$build" --target orvane-cli store-emulator >/dev/null
  bench_cli="$cli"
  bench_emulator="$emulator"
}

# A private CA and a certificate for 127.0.0.1, trusted only by this run.
bench_certs() {
  certs="$work/certs"
  mkdir -p "$certs"
  openssl req -x509 -newkey rsa:2048 -nodes -days 1 -sha256 -subj "/CN=Orvane Bench Root" \
    -keyout "$certs/ca.key" -out "$certs/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$certs/server.key" \
    -out "$certs/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n' > "$certs/server.ext"
  openssl x509 -req -in "$certs/server.csr" -CA "$certs/ca.pem" -CAkey "$certs/ca.key" -CAcreateserial \
    -days 1 -sha256 -extfile "$certs/server.ext" -out "$certs/server.pem" 2>/dev/null
}

# The three shapes of the benchmark's game, each its own product so each installs alone.
# scale (0 < scale <= 1) shrinks the amounts but never the file sizes that set the part geometry.
bench_shape_ids=(large files small)
bench_game_id() {  # shape
  case "$1" in large) echo 1700000101 ;; files) echo 1700000102 ;; small) echo 1700000103 ;; esac
}
bench_describe() {  # shape scale file
  local shape="$1" scale="$2" file="$3" id
  id="$(bench_game_id "$shape")"
  python3 - "$shape" "$scale" "$id" > "$file" <<'EOF'
import json, sys
shape, scale, gid = sys.argv[1], float(sys.argv[2]), sys.argv[3]
MiB = 1048576
def count(n, least): return max(least, int(round(n * scale)))
depots = []
if shape == "large":
    # Plain text would compress; the large file is stored as it is, like a packed video.
    depots.append({"name": "large", "gameIDs": [gid],
                   "generated": [{"path": "data/large.bin", "size": count(512, 4) * MiB, "seed": 1}]})
elif shape == "files":
    n = count(32, 2)
    depots.append({"name": "zipped", "gameIDs": [gid], "compressed": True,
                   "generated": [{"path": "zipped/%03d.pak" % i, "size": 8 * MiB, "seed": 100 + i} for i in range(n)]})
    depots.append({"name": "plain", "gameIDs": [gid],
                   "generated": [{"path": "plain/%03d.bin" % i, "size": 8 * MiB, "seed": 200 + i} for i in range(n)]})
else:
    n = count(2000, 20)
    depots.append({"name": "small", "gameIDs": [gid],
                   "generated": [{"path": "small/%02d/%04d.dat" % (i // 100, i), "size": 64 * 1024, "seed": 1000 + i}
                                 for i in range(n)]})
print(json.dumps({"gameId": gid, "name": "Bench " + shape, "installDirectory": "Bench " + shape,
                  "timestamp": 1600000000,
                  "gameIDs": [{"gameID": gid, "standalone": True, "name": {"en": "Bench " + shape}}],
                  "depots": depots}, indent=1))
EOF
}

# Starts the emulator with the given shapes published; sets emulator_pid, ready, admin.
bench_start_emulator() {  # scale shapes...
  local scale="$1" shape publish=()
  shift
  mkdir -p "$work/products"
  for shape in "$@"; do
    bench_describe "$shape" "$scale" "$work/products/$shape.json"
    publish+=(--publish "$work/products/$shape.json")
  done
  cat > "$work/store.json" <<'EOF'
{"secureLinkLifetime": 86400, "accessTokenLifetime": 86400,
 "accounts": [{"userId": "1", "username": "bench", "password": "bench-pass", "games": ["*"]}]}
EOF
  echo "== publishing $* on the store emulator (scale $scale)"
  "$bench_emulator" --data "$work/store" --store "$work/store.json" --cert "$certs/server.pem" \
    --key "$certs/server.key" --ca "$certs/ca.pem" "${publish[@]}" --ready-file "$work/ready.json" \
    --env-file "$work/store.env" --quiet >"$work/emulator.out" 2>&1 &
  emulator_pid=$!
  local waited=0
  # Publishing a gigabyte (hashing, zipping) takes a while on a busy machine.
  while [ ! -s "$work/store.env" ]; do
    kill -0 "$emulator_pid" 2>/dev/null || { cat "$work/emulator.out" >&2; exit 1; }
    sleep 0.2
    waited=$((waited + 1))
    [ "$waited" -lt 9000 ] || { echo "bench: the store emulator did not become ready" >&2; exit 1; }
  done
  ready="$work/ready.json"
  admin="$(python3 -c 'import json,sys; d=json.load(open(sys.argv[1])); print(d["httpAddress"], d["adminKey"])' "$ready")"
}

bench_stop_emulator() {
  if [ -n "${emulator_pid:-}" ]; then kill "$emulator_pid" 2>/dev/null || true; wait "$emulator_pid" 2>/dev/null || true; fi
  emulator_pid=""
}

# The engine's environment: this run's CA only, settings pointing at the emulator, nothing sent
# outside, sign-in kept in this run's folder. Each engine run gets its own support root.
bench_engine_env() {
  set -a
  # shellcheck disable=SC1090,SC1091
  . "$work/store.env"
  set +a
  local bundle="$work/OrvaneClient.app"
  mkdir -p "$bundle/Contents/Resources"
  cp "$certs/ca.pem" "$bundle/Contents/Resources/rootCA.pem"
  export ORVANE_BUNDLE_PATH="$bundle"
  export ORVANE_LOG_HOST="127.0.0.1:9"
  export XDG_CONFIG_HOME="$work/config"
  export ORVANE_SUPPORT_ROOT="$work/support-signin"
  printf 'bench-pass\n' | "$bench_cli" sign-in --username bench --password-stdin >/dev/null
}

# Admin route of the running emulator: method path [body].
bench_admin() {
  local address key
  read -r address key <<<"$admin"
  curl -sS --fail -X "$1" -H "X-Emulator-Key: $key" ${3:+-H 'Content-Type: application/json' --data "$3"} \
    "http://$address$2"
}

# Median of numbers given as arguments.
bench_median() { python3 -c 'import statistics,sys; print("%.3f" % statistics.median(float(x) for x in sys.argv[1:]))' "$@"; }
