#!/usr/bin/env bash
# Resident memory of the lorvanta service around bursts of large request
# bodies: idle RSS before and after 20 bursts of 100 concurrent chat requests of
# almost 2 MiB each (answered without any upstream), then the RSS while 500
# connections each hold an almost complete body. Loopback only.
#
#   bench/memory_bursts.sh [--binary PATH] [--bursts N] [--clients N] [--holders N] [--settle SECONDS] [-- ENV=VALUE...]
#
#   --binary PATH  the service binary (default: build/src/main/lorvanta)
#   ENV=VALUE      added to the service's environment (e.g. MALLOC_ARENA_MAX=1)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary="$here/build/src/main/lorvanta"
generator_args=()
service_env=()

while [[ $# -gt 0 ]]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --bursts | --clients | --holders | --settle) generator_args+=("$1" "$2"); shift 2 ;;
    --) shift; service_env=("$@"); break ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[[ -x "$binary" ]] || { echo "no service binary at $binary (build the lorvanta target)" >&2; exit 1; }

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

work=$(mktemp -d)
pid=""
cleanup() {
  if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

port=$(free_port)
cat >"$work/service.yaml" <<YAML
server:
  bind: "127.0.0.1:$port"
  upstream_url: "http://127.0.0.1:9/v1"
llm:
  endpoint: "http://127.0.0.1:9/v1/chat/completions"
YAML
(cd "$work" && exec env NO_COLOR=1 "${service_env[@]}" "$binary" --config service.yaml >service.log 2>&1) &
pid=$!
for _ in $(seq 1 100); do
  curl -s -o /dev/null "http://127.0.0.1:$port/health" && break
  sleep 0.1
done
curl -s -o /dev/null "http://127.0.0.1:$port/health" || { cat "$work/service.log" >&2; exit 1; }

echo "service: $binary ${service_env[*]:-(default environment)}, $(ls /proc/$pid/task | wc -l) threads"
timeout 600 python3 "$here/bench/body_bursts.py" --pid "$pid" --port "$port" "${generator_args[@]}"
