#!/usr/bin/env bash
# What the service adds as a proxy of chat completions, next to nginx in front
# of the same zero-delay mock upstream (build/bench/chat_mock_upstream), on
# loopback. The service and nginx run on the same pinned cores with as many
# worker threads as nginx has worker processes; the mock and the load tools run
# on cores of their own. Prints side by side (mock called directly, service, nginx):
#   - non-streamed requests per second at 64 connections (wrk, POST);
#   - latency p50 and p99 at one connection, and what each proxy adds to the mock's;
#   - time to the first event and to the last byte of a 20-event stream, at 1
#     and at 64 concurrent streams (bench/stream_client);
#   - resident memory idle and with 1,000 streams held open at once.
#
#   bench/proxy_bench.sh [--build DIR] [--proxy-cpus LIST] [--mock-cpus LIST]
#                        [--client-cpus LIST] [--duration SECONDS]
#
#   --build DIR        build directory holding src/main/lorvanta and bench/ (default: build)
#   --proxy-cpus LIST  cores of the service and of nginx, taskset form (default: 0-1);
#                      their count is the worker count of both
#   --mock-cpus LIST   cores of the mock upstream (default: 2-3)
#   --client-cpus LIST cores of wrk and the stream client (default: 4-7)
#   --duration S       seconds per wrk run (default: 10)
#
# Needs wrk and nginx (scripts/install-deps --bench). Every run is bounded in
# time; nothing leaves the loopback interface.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
proxy_cpus=0-1
mock_cpus=2-3
client_cpus=4-7
duration=10
held_streams=1000
stream_requests_one=500   # sequential streams on one connection
stream_requests_many=50   # per connection, at 64 connections
mock_hold_seconds=30

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --proxy-cpus) proxy_cpus=$2; shift 2 ;;
    --mock-cpus) mock_cpus=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

lorvanta="$build/src/main/lorvanta"
mock="$build/bench/chat_mock_upstream"
stream_client="$build/bench/stream_client"
for binary in "$lorvanta" "$mock" "$stream_client"; do
  [[ -x "$binary" ]] || { echo "missing $binary (build lorvanta, chat_mock_upstream, stream_client)" >&2; exit 1; }
done
for tool in wrk nginx taskset curl python3; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed (scripts/install-deps --bench)" >&2; exit 1; }
done

cpu_count() {  # taskset list -> number of cores
  python3 -c '
import sys
n = 0
for part in sys.argv[1].split(","):
    a, _, b = part.partition("-")
    n += int(b or a) - int(a) + 1
print(n)' "$1"
}
threads=$(cpu_count "$proxy_cpus")
mock_threads=$(cpu_count "$mock_cpus")
client_threads=$(cpu_count "$client_cpus")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

ulimit -n 16384 2>/dev/null || true

wait_for() {  # URL [curl options]: bounded wait for a 200
  local target=$1; shift
  for _ in $(seq 1 100); do
    [[ "$(curl -s -o /dev/null -w '%{http_code}' "$@" "$target" || true)" == 200 ]] && return 0
    sleep 0.1
  done
  echo "no 200 from $target" >&2
  return 1
}

rss_kib() {  # PID... -> summed VmRSS in KiB
  local total=0 pid value
  for pid in "$@"; do
    value=$(awk '/^VmRSS:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

mock_port=$(free_port)
taskset -c "$mock_cpus" "$mock" "$mock_port" "$mock_threads" "$mock_hold_seconds" >"$work/mock.log" 2>&1 &
pids+=($!)

lorvanta_port=$(free_port)
unused_port=$(free_port)
cat >"$work/lorvanta.yaml" <<YAML
server:
  bind: "127.0.0.1:$lorvanta_port"
  upstream_url: "http://127.0.0.1:$mock_port/v1"
  upstream_timeout_secs: 120
llm:
  endpoint: "http://127.0.0.1:$unused_port/v1/chat/completions"
  model: "bench-local-model"
routing:
  fast_local_intents: []
logging:
  level: "error"
YAML
(cd "$work" && LORVANTA_WORKER_THREADS=$threads NO_COLOR=1 \
  exec taskset -c "$proxy_cpus" "$lorvanta" --config "$work/lorvanta.yaml") >"$work/lorvanta.log" 2>&1 &
lorvanta_pid=$!
pids+=($lorvanta_pid)

nginx_port=$(free_port)
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
worker_processes $threads;
worker_rlimit_nofile 16384;
pid $work/nginx.pid;
error_log $work/nginx.error.log;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  upstream mock {
    server 127.0.0.1:$mock_port;
    keepalive 1024;
    keepalive_requests 100000000;
  }
  server {
    listen 127.0.0.1:$nginx_port;
    location / {
      proxy_pass http://mock;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_buffering off;
      proxy_read_timeout 120s;
    }
  }
}
CONF
taskset -c "$proxy_cpus" nginx -c "$work/nginx.conf" -p "$work" >"$work/nginx.log" 2>&1 &
nginx_pid=$!
pids+=($nginx_pid)

body='{"model":"bench-model","messages":[{"role":"user","content":"What is the answer?"}]}'
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer sk-bench"
LUA

direct="http://127.0.0.1:$mock_port/v1/chat/completions"
service="http://127.0.0.1:$lorvanta_port/v1/chat/completions"
proxied="http://127.0.0.1:$nginx_port/v1/chat/completions"
post=(-X POST -H 'content-type: application/json' --data-binary "$body")
wait_for "$direct" "${post[@]}"
wait_for "http://127.0.0.1:$lorvanta_port/health" || { cat "$work/lorvanta.log" >&2; exit 1; }
wait_for "$proxied" "${post[@]}" || { cat "$work/nginx.error.log" >&2; exit 1; }
if ! wait_for "$service" "${post[@]}"; then
  echo "the service does not relay chat completions: $(curl -s "${post[@]}" "$service")" >&2
  exit 1
fi
nginx_pids() { echo "$nginx_pid" $(pgrep -P "$nginx_pid" || true); }

client() { taskset -c "$client_cpus" "$@"; }

wrk_run() {  # URL CONNECTIONS [--latency]: wrk's report, with a warning on failed answers
  local url=$1 connections=$2; shift 2
  local wrk_threads=$((connections < client_threads ? connections : client_threads))
  local report
  report=$(client wrk -t"$wrk_threads" -c"$connections" -d"${duration}s" -s "$work/post.lua" "$@" "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$report"; then
    echo "warning: $url: $(grep -E 'Non-2xx|Socket errors' <<<"$report" | tr -s ' ')" >&2
  fi
  echo "$report"
}

rps() { wrk_run "$1" 64 | awk '/Requests\/sec:/ {printf "%.0f", $2}'; }

latency() {  # URL -> "p50 p99" in microseconds
  wrk_run "$1" 1 --latency | awk '
    function us(v) {
      if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v
    }
    $1 == "50%" {p50 = us($2)} $1 == "99%" {p99 = us($2)}
    END {printf "%.0f %.0f", p50, p99}'
}

streams() {  # PORT CONNECTIONS REQUESTS -> "first_p50 first_p99 last_p50 last_p99"
  client "$stream_client" time "$1" /v1/chat/completions bench-model "$2" "$3" | awk '{print $1, $2, $3, $4}'
}

held_rss() {  # PORT PID...: RSS (KiB) of the PIDs while $held_streams streams are open through PORT
  local port=$1; shift
  client "$stream_client" hold "$port" /v1/chat/completions bench-hold "$held_streams" 3 >"$work/hold.out" 2>&1 &
  local holder=$!
  for _ in $(seq 1 300); do
    grep -q '^open' "$work/hold.out" && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  if ! grep -q '^open' "$work/hold.out"; then
    echo "warning: $held_streams streams could not be held open: $(cat "$work/hold.out")" >&2
    wait "$holder" || true
    echo n/a
    return
  fi
  rss_kib "$@"
  wait "$holder" || true
}

echo "cores: service and nginx on cpus $proxy_cpus ($threads worker threads / processes each)," \
  "mock on $mock_cpus ($mock_threads threads), load tools on $client_cpus; wrk runs ${duration}s"
echo "service threads: $(ls "/proc/$lorvanta_pid/task" | wc -l) in all (LORVANTA_WORKER_THREADS=$threads)"

idle_service=$(rss_kib "$lorvanta_pid")
idle_nginx=$(rss_kib $(nginx_pids))

rps_direct=$(rps "$direct"); rps_service=$(rps "$service"); rps_nginx=$(rps "$proxied")
read -r lat50_direct lat99_direct <<<"$(latency "$direct")"
read -r lat50_service lat99_service <<<"$(latency "$service")"
read -r lat50_nginx lat99_nginx <<<"$(latency "$proxied")"
read -r -a one_direct <<<"$(streams "$mock_port" 1 "$stream_requests_one")"
read -r -a one_service <<<"$(streams "$lorvanta_port" 1 "$stream_requests_one")"
read -r -a one_nginx <<<"$(streams "$nginx_port" 1 "$stream_requests_one")"
read -r -a many_direct <<<"$(streams "$mock_port" 64 "$stream_requests_many")"
read -r -a many_service <<<"$(streams "$lorvanta_port" 64 "$stream_requests_many")"
read -r -a many_nginx <<<"$(streams "$nginx_port" 64 "$stream_requests_many")"
held_service=$(held_rss "$lorvanta_port" "$lorvanta_pid")
held_nginx=$(held_rss "$nginx_port" $(nginx_pids))

row() { printf '%-44s %12s %12s %12s\n' "$@"; }
row "" "mock direct" "service" "nginx"
row "non-stream requests/s, 64 connections" "$rps_direct" "$rps_service" "$rps_nginx"
row "non-stream latency p50, 1 connection (us)" "$lat50_direct" "$lat50_service" "$lat50_nginx"
row "non-stream latency p99, 1 connection (us)" "$lat99_direct" "$lat99_service" "$lat99_nginx"
row "  added p50 (us)" "" "$((lat50_service - lat50_direct))" "$((lat50_nginx - lat50_direct))"
row "  added p99 (us)" "" "$((lat99_service - lat99_direct))" "$((lat99_nginx - lat99_direct))"
row "stream first event p50, 1 stream (us)" "${one_direct[0]}" "${one_service[0]}" "${one_nginx[0]}"
row "stream first event p99, 1 stream (us)" "${one_direct[1]}" "${one_service[1]}" "${one_nginx[1]}"
row "stream last byte p50, 1 stream (us)" "${one_direct[2]}" "${one_service[2]}" "${one_nginx[2]}"
row "stream last byte p99, 1 stream (us)" "${one_direct[3]}" "${one_service[3]}" "${one_nginx[3]}"
row "stream first event p50, 64 streams (us)" "${many_direct[0]}" "${many_service[0]}" "${many_nginx[0]}"
row "stream first event p99, 64 streams (us)" "${many_direct[1]}" "${many_service[1]}" "${many_nginx[1]}"
row "stream last byte p50, 64 streams (us)" "${many_direct[2]}" "${many_service[2]}" "${many_nginx[2]}"
row "stream last byte p99, 64 streams (us)" "${many_direct[3]}" "${many_service[3]}" "${many_nginx[3]}"
row "RSS idle (KiB)" "" "$idle_service" "$idle_nginx"
row "RSS with $held_streams streams open (KiB)" "" "$held_service" "$held_nginx"
