#!/usr/bin/env bash
# What the service costs as a proxy of chat completions, next to nginx
# (proxy_pass, keepalive 256) in front of the same zero-delay mock upstream
# (build/bench/chat_mock_upstream, on plain epoll: a 293-byte JSON answer, or a
# stream of 22 events: 20 content events, a usage event and [DONE], each event
# a chunk and a send of its own, or for the model "bench-burst" all in one
# send), on loopback. The service and nginx run on the same pinned cores with
# as many worker threads as nginx has worker processes; the mock and the load
# tools run on cores of their own. One run prints one table, each row beside
# nginx's, as a ratio, with the goal and whether it is met, and, where a row
# has one, the same figure straight to the mock ("mock direct"): the ceiling of
# the mock and the load tools, which a proxy's figure can only approach:
#   - non-streamed requests per second at 64 connections (wrk, POST), the proxy
#     CPU it took (of the proxy cores; /proc/PID/stat utime+stime over the run)
#     and the CPU microseconds per relayed request;
#   - the latency a proxy adds to the mock's at one connection, p50 and p90;
#   - the time a 22-event stream's last byte takes beyond the mock's, at one
#     connection (bench/stream_client time, an event-driven client; times of
#     arrival are the kernel's receive times);
#   - streams per second at 64 connections, each event sent alone, and each
#     stream sent whole at once. Events sent alone bind the mock to 22 sends a
#     stream, each dearer when it wakes a sleeping reader, as the client
#     straight to the mock is; a proxy that reads several events at once lets
#     the mock send faster, so there (and in the row above) a proxy may pass
#     the mock direct, or add less than nothing;
#   - 1,000 slow streams (first event at once, the rest 30 s later) opened at
#     once: the time to each one's first event, p50, and the memory (RSS) the
#     proxy holds per stream in flight (bench/stream_client hold; sent from one
#     thread as fast as it can, so the figure is mostly how fast a proxy works
#     through a burst of 1,000: its p50 is about the time it takes for half of
#     them); mock direct on connections open before, and on connections opened
#     in the burst, as a proxy opens its upstream ones;
#   - requests per second on one core (one worker each) and how two cores scale;
#   - heap allocations per relayed request and per relayed event: a phase of
#     its own, with a second service (and nginx) counting through
#     build/bench/liballoc_count.so, so the counting changes no other row.
# Then two client-side measurements of the service's outgoing client: its CPU
# per relayed request next to a minimal Beast keep-alive client
# (bench/relay_client_load.cpp), and new TLS connections per second to a local
# TLS upstream with a certificate made for the run (bench/tls_connect_load.cpp).
#
#   bench/proxy_bench.sh [--build DIR] [--proxy-cpus LIST] [--mock-cpus LIST]
#                        [--client-cpus LIST] [--duration SECONDS]
#                        [--only PHASES] [--mock upstream|transport]
#
#   --build DIR        build directory holding src/main/lorvanta and bench/ (default: build)
#   --proxy-cpus LIST  cores of the service and of nginx, taskset form (default: 0-1);
#                      their count is the worker count of both; the one-core runs
#                      and the client-side measurements use the first of them
#   --mock-cpus LIST   cores of the mock upstreams (default: 2-3)
#   --client-cpus LIST cores of wrk and the stream client (default: 4-7)
#   --duration S       seconds per wrk run (default: 10; the allocation phase
#                      runs a third of it)
#   --only PHASES      comma-separated, of: requests (req/s, CPU, latency),
#                      streams (the stream rows), onecore, allocations, client
#                      (the outgoing client's measurements); default: all
#   --mock NAME        upstream (default), or transport: the same answers over
#                      the service's own HTTP transport (bench/chat_mock_transport),
#                      to see what the transport costs as a server
#
# Needs wrk and nginx (scripts/install-deps --bench) and openssl; runs in about
# five minutes with the defaults. Every run is bounded in time; nothing leaves
# the loopback interface.
#
# Profiling a service worker by hand, the service started as this script does
# (PID its process, URL its chat completions, post.lua the script written
# below). The VM has no hardware counters, so perf samples cpu-clock; libcurl,
# libc and jemalloc have no frame pointers, so their callers need dwarf:
#   wrk -t4 -c64 -d30s -s post.lua URL &
#   tid=$(top -H -b -n2 -d2 -p PID | awk '/^ *PID/ {n++} n == 2 && $1 ~ /^[0-9]+$/ {print $1; exit}')
#   perf record -e cpu-clock -F 999 -g -t "$tid" -o perf.data -- sleep 10
#   perf report -i perf.data --no-children --sort dso --stdio -g none       # by library
#   perf report -i perf.data --no-children --sort dso,sym --stdio -g none   # by function
#   perf record -e cpu-clock -F 499 --call-graph dwarf,16384 -t "$tid" -o perf.dwarf -- sleep 3
#   perf report -i perf.dwarf --no-children --symbols=__poll -g caller --stdio
# System calls per request (strace slows the service several times over; the
# counts per request are what matter, not the rate; for nginx, -p each worker):
#   strace -c -f -p PID -o strace.txt & s=$!; sleep 1; wrk -t4 -c64 -d5s -s post.lua URL; kill -INT $s
#   then divide strace.txt's total calls by the requests wrk reports.
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
build="$here/build"
proxy_cpus=0-1
mock_cpus=2-3
client_cpus=4-7
duration=10
connections=64
held_streams=1000
stream_requests_one=500        # sequential streams on one connection
stream_requests_many=1000000   # per connection, at 64 connections: the run's time ends them
events_per_stream=22           # what the mock sends in a stream
mock_hold_seconds=30
only=requests,streams,onecore,allocations,client
mock_name=upstream

while [[ $# -gt 0 ]]; do
  case "$1" in
    --build) build=$(cd "$2" && pwd); shift 2 ;;
    --proxy-cpus) proxy_cpus=$2; shift 2 ;;
    --mock-cpus) mock_cpus=$2; shift 2 ;;
    --client-cpus) client_cpus=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --mock) mock_name=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
for phase in ${only//,/ }; do
  case "$phase" in
    requests | streams | onecore | allocations | client) ;;
    *) echo "unknown phase: $phase" >&2; exit 2 ;;
  esac
done
runs() { [[ ",$only," == *",$1,"* ]]; }  # PHASE -> status
case "$mock_name" in
  upstream) mock_binary=chat_mock_upstream ;;
  transport) mock_binary=chat_mock_transport ;;
  *) echo "unknown mock: $mock_name" >&2; exit 2 ;;
esac

lorvanta="$build/src/main/lorvanta"
bench="$build/bench"
needed=("$lorvanta" "$bench/$mock_binary")
runs streams || runs allocations && needed+=("$bench/stream_client")
runs client && needed+=("$bench"/{relay_client_load,tls_connect_load})
runs allocations && needed+=("$bench"/{alloc_count_check,alloc_count_check_jemalloc})
for binary in "${needed[@]}"; do
  [[ -x "$binary" ]] || { echo "missing $binary (build lorvanta and the bench targets)" >&2; exit 1; }
done
shim="$bench/liballoc_count.so"
if runs allocations && [[ ! -f "$shim" ]]; then echo "missing $shim (build the alloc_count target)" >&2; exit 1; fi
for tool in wrk nginx taskset curl python3 openssl; do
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
one_cpu=${proxy_cpus%%[,-]*}
ticks_per_second=$(getconf CLK_TCK)

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

stop() {  # PID: ends a process this script started
  kill "$1" 2>/dev/null || true
  wait "$1" 2>/dev/null || true
}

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

cpu_ticks() {  # PID... -> summed utime+stime in clock ticks (fields 14 and 15, after the name)
  local total=0 pid value
  for pid in "$@"; do
    value=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null | awk '{print $12 + $13}' || echo 0)
    total=$((total + ${value:-0}))
  done
  echo "$total"
}

now_ns() { date +%s%N; }

body='{"model":"bench-model","messages":[{"role":"user","content":"What is the answer?"}]}'
post=(-X POST -H 'content-type: application/json' --data-binary "$body")
cat >"$work/post.lua" <<LUA
wrk.method = "POST"
wrk.body = '$body'
wrk.headers["Content-Type"] = "application/json"
wrk.headers["Authorization"] = "Bearer sk-bench"
LUA

# ---- the processes under test

mock_port=$(free_port)
taskset -c "$mock_cpus" "$bench/$mock_binary" "$mock_port" "$mock_threads" "$mock_hold_seconds" \
  >"$work/mock.log" 2>&1 &
pids+=($!)
chat_path=/v1/chat/completions
direct="http://127.0.0.1:$mock_port$chat_path"
wait_for "$direct" "${post[@]}"

started_pid=""
started_port=""

# NAME THREADS CPUS [VARIABLE=VALUE...]: a service relaying to the mock; sets started_pid, started_port.
start_service() {
  local name=$1 workers=$2 cpus=$3; shift 3
  local port unused
  port=$(free_port)
  unused=$(free_port)
  cat >"$work/$name.yaml" <<YAML
server:
  bind: "127.0.0.1:$port"
  upstream_url: "http://127.0.0.1:$mock_port/v1"
  upstream_timeout_secs: 120
llm:
  endpoint: "http://127.0.0.1:$unused/v1/chat/completions"
  model: "bench-local-model"
routing:
  fast_local_intents: []
logging:
  level: "error"
YAML
  (cd "$work" && exec env LORVANTA_WORKER_THREADS="$workers" NO_COLOR=1 "$@" \
    taskset -c "$cpus" "$lorvanta" --config "$work/$name.yaml") >"$work/$name.log" 2>&1 &
  started_pid=$!
  started_port=$port
  pids+=($started_pid)
  wait_for "http://127.0.0.1:$port/health" || { cat "$work/$name.log" >&2; exit 1; }
  if ! wait_for "http://127.0.0.1:$port$chat_path" "${post[@]}"; then
    echo "the service does not relay chat completions: $(curl -s "${post[@]}" "http://127.0.0.1:$port$chat_path")" >&2
    exit 1
  fi
}

# NAME WORKERS CPUS [VARIABLE=VALUE...]: nginx proxying to the mock; sets started_pid, started_port.
start_nginx() {
  local name=$1 workers=$2 cpus=$3; shift 3
  local port
  port=$(free_port)
  mkdir -p "$work/$name.temp"
  cat >"$work/$name.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile 16384;
pid $work/$name.pid;
error_log $work/$name.error.log;
daemon off;
events { worker_connections 8192; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  client_body_temp_path $work/$name.temp/body;
  proxy_temp_path $work/$name.temp/proxy;
  fastcgi_temp_path $work/$name.temp/fastcgi;
  uwsgi_temp_path $work/$name.temp/uwsgi;
  scgi_temp_path $work/$name.temp/scgi;
  upstream mock {
    server 127.0.0.1:$mock_port;
    keepalive 256;
    keepalive_requests 100000000;
  }
  server {
    listen 127.0.0.1:$port;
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
  env "$@" taskset -c "$cpus" nginx -c "$work/$name.conf" -p "$work" >"$work/$name.log" 2>&1 &
  started_pid=$!
  started_port=$port
  pids+=($started_pid)
  wait_for "http://127.0.0.1:$port$chat_path" "${post[@]}" || { cat "$work/$name.error.log" >&2; exit 1; }
}

family() { echo "$1" $(pgrep -P "$1" || true); }  # nginx's master and its workers

# ---- the measurements

client() { taskset -c "$client_cpus" "$@"; }

wrk_run() {  # URL CONNECTIONS SECONDS [wrk options]: wrk's report, with a warning on failed answers
  local url=$1 count=$2 seconds=$3; shift 3
  local wrk_threads=$((count < client_threads ? count : client_threads))
  local report
  report=$(client wrk -t"$wrk_threads" -c"$count" -d"${seconds}s" -s "$work/post.lua" "$@" "$url")
  if grep -qE 'Non-2xx|Socket errors' <<<"$report"; then
    echo "warning: $url: $(grep -E 'Non-2xx|Socket errors' <<<"$report" | tr -s ' ')" >&2
  fi
  echo "$report"
}

# URL [PID...] -> "requests/s requests cpu_seconds wall_seconds" at 64 connections;
# the CPU is that of the PIDs over the run.
throughput() {
  local url=$1; shift
  local before after began ended report
  before=$(cpu_ticks "$@")
  began=$(now_ns)
  report=$(wrk_run "$url" "$connections" "$duration")
  ended=$(now_ns)
  after=$(cpu_ticks "$@")
  awk -v report="$report" -v ticks=$((after - before)) -v hz="$ticks_per_second" \
    -v wall=$((ended - began)) 'BEGIN {
      n = split(report, lines, "\n")
      for (i = 1; i <= n; i++) {
        split(lines[i], f, " ")
        if (lines[i] ~ /requests in/) requests = f[1]
        if (lines[i] ~ /Requests\/sec:/) rps = f[2]
      }
      printf "%.0f %d %.3f %.3f", rps, requests, ticks / hz, wall / 1e9
    }'
}

latency() {  # URL -> "p50 p90" in microseconds, one connection
  wrk_run "$1" 1 "$duration" --latency | awk '
    function us(v) {
      if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v
    }
    $1 == "50%" {p50 = us($2)} $1 == "90%" {p90 = us($2)}
    END {printf "%.0f %.0f", p50, p90}'
}

# PORT CONNECTIONS REQUESTS [SECONDS] ->
#   "first_p50 first_p99 last_p50 last_p99 answers per_second client_cpu_seconds"
streams() {
  local port=$1; shift
  client "$bench/stream_client" time "$port" "$chat_path" bench-model "$@"
}
burst_streams() {  # the same, each stream sent whole at once
  local port=$1; shift
  client "$bench/stream_client" time "$port" "$chat_path" bench-burst "$@"
}

# PORT [fresh] [PID...] -> "first_event_p50_us rss_before_kib rss_held_kib": $held_streams
# slow streams opened at once through PORT (with fresh: on connections opened in
# the burst); the RSS is that of the PIDs.
held() {
  local port=$1; shift
  local fresh=()
  [[ "${1:-}" == fresh ]] && { fresh=(fresh); shift; }
  local before holder line
  before=$(rss_kib "$@")
  client "$bench/stream_client" hold "$port" "$chat_path" bench-hold "$held_streams" 3 "${fresh[@]}" \
    >"$work/hold.out" 2>&1 &
  holder=$!
  for _ in $(seq 1 600); do
    grep -q '^open' "$work/hold.out" && break
    kill -0 "$holder" 2>/dev/null || break
    sleep 0.1
  done
  line=$(grep '^open' "$work/hold.out" || true)
  if [[ -z "$line" ]]; then
    echo "warning: $held_streams streams could not be held open: $(cat "$work/hold.out")" >&2
    wait "$holder" || true
    echo "n/a $before n/a"
    return
  fi
  echo "$(awk '{print $3}' <<<"$line") $before $(rss_kib "$@")"
  wait "$holder" || true
}

alloc_counts() {  # FILE -> "allocations reallocations frees bytes"
  python3 -c 'import struct, sys; print(*struct.unpack("<4Q", open(sys.argv[1], "rb").read(32)))' "$1"
}
alloc_delta() {  # "BEFORE" "AFTER" -> allocations + reallocations between the two
  awk -v b="$1" -v a="$2" 'BEGIN {split(b, x, " "); split(a, y, " "); print (y[1] - x[1]) + (y[2] - x[2])}'
}

echo "cores: service and nginx on cpus $proxy_cpus ($threads worker threads / processes each)," \
  "mock ($mock_binary) on $mock_cpus ($mock_threads threads), load tools on $client_cpus; wrk runs" \
  "${duration}s at $connections connections; phases: $only"
echo "load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) (on $(nproc) cores)"

if runs requests || runs streams; then
  # Both proxies on the proxy cores.
  start_service service "$threads" "$proxy_cpus"
  service_pid=$started_pid; service_port=$started_port
  start_nginx nginx "$threads" "$proxy_cpus"
  nginx_pid=$started_pid; nginx_port=$started_port
  service="http://127.0.0.1:$service_port$chat_path"
  proxied="http://127.0.0.1:$nginx_port$chat_path"
  echo "service threads: $(ls "/proc/$service_pid/task" | wc -l) in all (LORVANTA_WORKER_THREADS=$threads)"
  wrk_run "$service" "$connections" 1 >/dev/null; wrk_run "$proxied" "$connections" 1 >/dev/null  # warm-up
fi
if runs requests; then
  read -r rps_direct _ _ _ <<<"$(throughput "$direct")"
  read -r rps_nginx req_nginx cpu_nginx wall_nginx <<<"$(throughput "$proxied" $(family "$nginx_pid"))"
  read -r rps_service req_service cpu_service wall_service <<<"$(throughput "$service" "$service_pid")"
  read -r lat50_direct lat90_direct <<<"$(latency "$direct")"
  read -r lat50_nginx lat90_nginx <<<"$(latency "$proxied")"
  read -r lat50_service lat90_service <<<"$(latency "$service")"
fi
if runs streams; then
  read -r -a one_direct <<<"$(streams "$mock_port" 1 "$stream_requests_one")"
  read -r -a one_nginx <<<"$(streams "$nginx_port" 1 "$stream_requests_one")"
  read -r -a one_service <<<"$(streams "$service_port" 1 "$stream_requests_one")"
  read -r -a many_direct <<<"$(streams "$mock_port" "$connections" "$stream_requests_many" "$duration")"
  read -r -a many_nginx <<<"$(streams "$nginx_port" "$connections" "$stream_requests_many" "$duration")"
  read -r -a many_service <<<"$(streams "$service_port" "$connections" "$stream_requests_many" "$duration")"
  read -r -a burst_direct <<<"$(burst_streams "$mock_port" "$connections" "$stream_requests_many" "$duration")"
  read -r -a burst_nginx <<<"$(burst_streams "$nginx_port" "$connections" "$stream_requests_many" "$duration")"
  read -r -a burst_service <<<"$(burst_streams "$service_port" "$connections" "$stream_requests_many" \
    "$duration")"
  read -r held_direct _ _ <<<"$(held "$mock_port")"
  read -r held_direct_fresh _ _ <<<"$(held "$mock_port" fresh)"
  read -r held_nginx held_nginx_before held_nginx_after <<<"$(held "$nginx_port" $(family "$nginx_pid"))"
  read -r held_service held_service_before held_service_after <<<"$(held "$service_port" "$service_pid")"
fi
if runs requests || runs streams; then stop "$service_pid"; stop "$nginx_pid"; fi

if runs onecore; then
  # One core, one worker each.
  start_service service1 1 "$one_cpu"
  service1_pid=$started_pid; service1="http://127.0.0.1:$started_port$chat_path"
  start_nginx nginx1 1 "$one_cpu"
  nginx1_pid=$started_pid; nginx1="http://127.0.0.1:$started_port$chat_path"
  wrk_run "$service1" "$connections" 1 >/dev/null; wrk_run "$nginx1" "$connections" 1 >/dev/null
  read -r rps1_nginx req1_nginx cpu1_nginx _ <<<"$(throughput "$nginx1" $(family "$nginx1_pid"))"
  read -r rps1_service req1_service cpu1_service _ <<<"$(throughput "$service1" "$service1_pid")"
  stop "$service1_pid"; stop "$nginx1_pid"
fi

if runs allocations; then
  # Heap allocations, counted by the preloaded library, in processes of their own.
  alloc_check=""
  for checker in alloc_count_check alloc_count_check_jemalloc; do
    checked=$(LORVANTA_ALLOC_COUNTS="$work/check.counts" LD_PRELOAD="$shim" "$bench/$checker" 2>&1) ||
      { echo "the allocation counter miscounts: $checker: $checked" >&2; exit 1; }
    alloc_check+="$checker: $(tr '\n' ' ' <<<"$checked")"
  done
  alloc_seconds=$(((duration + 2) / 3))
  count_allocations() {  # NAME PORT URL -> "per_request per_stream"
    local name=$1 port=$2 url=$3 file="$work/$1.counts" before after report requests answers
    wrk_run "$url" "$connections" 1 >/dev/null
    before=$(alloc_counts "$file")
    report=$(wrk_run "$url" "$connections" "$alloc_seconds")
    after=$(alloc_counts "$file")
    requests=$(awk '/requests in/ {print $1}' <<<"$report")
    local per_request
    per_request=$(awk -v d="$(alloc_delta "$before" "$after")" -v n="$requests" 'BEGIN {printf "%.1f", d / n}')
    before=$(alloc_counts "$file")
    answers=$(streams "$port" "$connections" 200 "$alloc_seconds" | awk '{print $5}')
    after=$(alloc_counts "$file")
    echo "$per_request $(awk -v d="$(alloc_delta "$before" "$after")" -v n="$answers" 'BEGIN {printf "%.1f", d / n}')"
  }
  start_service service_counted "$threads" "$proxy_cpus" LORVANTA_ALLOC_COUNTS="$work/service_counted.counts" \
    LD_PRELOAD="$shim"
  read -r alloc_service alloc_service_stream <<<"$(count_allocations service_counted "$started_port" \
    "http://127.0.0.1:$started_port$chat_path")"
  stop "$started_pid"
  start_nginx nginx_counted "$threads" "$proxy_cpus" LORVANTA_ALLOC_COUNTS="$work/nginx_counted.counts" \
    LD_PRELOAD="$shim"
  read -r alloc_nginx alloc_nginx_stream <<<"$(count_allocations nginx_counted "$started_port" \
    "http://127.0.0.1:$started_port$chat_path")"
  stop "$started_pid"
fi

# ---- the table

calc() { awk "BEGIN {printf \"$1\", $2}"; }  # FORMAT EXPRESSION
is() { awk "BEGIN {exit !($1)}"; }           # CONDITION -> status
ratio() { [[ "$1" =~ ^-?[0-9.]+$ && "$2" =~ ^-?[0-9.]+$ ]] && is "$2 != 0" && calc "%.2fx" "$1 / $2" || echo "n/a"; }
met() { [[ "$1" == *n/a* ]] && { echo "n/a"; return; }; is "$1" && echo "yes" || echo "NO"; }
ms() { [[ "$1" == n/a ]] && echo n/a || calc "%.2f" "$1 / 1000"; }
row() { printf '%-58s %11s %13s %13s %13s  %-18s %s\n' "$@"; }

echo
row "" "mock direct" "nginx" "service" "service/nginx" "goal" "met"
if runs requests; then
  added50_nginx=$((lat50_nginx - lat50_direct)); added90_nginx=$((lat90_nginx - lat90_direct))
  added50_service=$((lat50_service - lat50_direct)); added90_service=$((lat90_service - lat90_direct))
  used_nginx=$(calc "%.2f" "$cpu_nginx / $wall_nginx"); used_service=$(calc "%.2f" "$cpu_service / $wall_service")
  us_nginx=$(calc "%.1f" "$cpu_nginx * 1000000 / $req_nginx")
  us_service=$(calc "%.1f" "$cpu_service * 1000000 / $req_service")
  row "non-stream req/s, $connections connections" "$rps_direct" "$rps_nginx" "$rps_service" \
    "$(ratio "$rps_service" "$rps_nginx")" ">= 1.0x nginx" "$(met "$rps_service >= $rps_nginx")"
  row "  proxy CPU used (of $threads cores)" "" "$used_nginx" "$used_service" "$(ratio "$used_service" "$used_nginx")" "" ""
  row "  CPU us per relayed request" "" "$us_nginx" "$us_service" "$(ratio "$us_service" "$us_nginx")" "" ""
  row "added latency, 1 connection, p50 / p90 (us)" "$lat50_direct / $lat90_direct" \
    "$added50_nginx / $added90_nginx" "$added50_service / $added90_service" \
    "$(ratio "$added50_service" "$added50_nginx") / $(ratio "$added90_service" "$added90_nginx")" "<= nginx" \
    "$(met "$added50_service <= $added50_nginx && $added90_service <= $added90_nginx")"
fi
if runs streams; then
  stream_added_nginx=$((one_nginx[2] - one_direct[2])); stream_added_service=$((one_service[2] - one_direct[2]))
  per_stream_kib() { [[ "$2" == n/a || "$1" == n/a ]] && echo n/a || calc "%.1f" "($2 - $1) / $held_streams"; }
  mem_nginx=$(per_stream_kib "$held_nginx_before" "$held_nginx_after")
  mem_service=$(per_stream_kib "$held_service_before" "$held_service_after")
  first_direct=$(ms "$held_direct"); first_direct_fresh=$(ms "$held_direct_fresh")
  first_nginx=$(ms "$held_nginx"); first_service=$(ms "$held_service")
  row "stream, 1 connection, added time to last byte p50 (us)" "${one_direct[2]}" "$stream_added_nginx" \
    "$stream_added_service" "$(ratio "$stream_added_service" "$stream_added_nginx")" "<= nginx" \
    "$(met "$stream_added_service <= $stream_added_nginx")"
  row "streams/s, $connections connections, each event sent alone" "${many_direct[5]}" "${many_nginx[5]}" \
    "${many_service[5]}" "$(ratio "${many_service[5]}" "${many_nginx[5]}")" ">= 1.0x nginx" \
    "$(met "${many_service[5]} >= ${many_nginx[5]}")"
  row "streams/s, $connections connections, each stream sent whole" "${burst_direct[5]}" "${burst_nginx[5]}" \
    "${burst_service[5]}" "$(ratio "${burst_service[5]}" "${burst_nginx[5]}")" ">= 1.0x nginx" \
    "$(met "${burst_service[5]} >= ${burst_nginx[5]}")"
  row "$held_streams slow streams opened at once: first event p50 (ms)" "$first_direct" "$first_nginx" \
    "$first_service" "$(ratio "$first_service" "$first_nginx")" "<= 1 ms" "$(met "$first_service <= 1")"
  row "memory added per stream in flight (KiB)" "" "$mem_nginx" "$mem_service" "$(ratio "$mem_service" "$mem_nginx")" \
    "<= nginx" "$(met "$mem_service <= $mem_nginx")"
fi
if runs onecore; then
  us1_nginx=$(calc "%.1f" "$cpu1_nginx * 1000000 / $req1_nginx")
  us1_service=$(calc "%.1f" "$cpu1_service * 1000000 / $req1_service")
  row "non-stream req/s, $connections connections, 1 core" "" "$rps1_nginx" "$rps1_service" \
    "$(ratio "$rps1_service" "$rps1_nginx")" "" ""
  row "  CPU us per relayed request, 1 core" "" "$us1_nginx" "$us1_service" "$(ratio "$us1_service" "$us1_nginx")" "" ""
  if runs requests; then
    scale_nginx=$(ratio "$rps_nginx" "$rps1_nginx"); scale_service=$(ratio "$rps_service" "$rps1_service")
    row "req/s scaling, $threads cores / 1 core" "" "$scale_nginx" "$scale_service" "" ">= 1.8x" \
      "$(met "${scale_service%x} >= 1.8")"
  fi
fi
if runs allocations; then
  event_nginx=$(calc "%.2f" "$alloc_nginx_stream / $events_per_stream")
  event_service=$(calc "%.2f" "$alloc_service_stream / $events_per_stream")
  row "heap allocations per relayed request" "" "$alloc_nginx" "$alloc_service" \
    "$(ratio "$alloc_service" "$alloc_nginx")" "" ""
  row "heap allocations per relayed stream" "" "$alloc_nginx_stream" "$alloc_service_stream" \
    "$(ratio "$alloc_service_stream" "$alloc_nginx_stream")" "" ""
  row "  per relayed event ($events_per_stream a stream)" "" "$event_nginx" "$event_service" \
    "$(ratio "$event_service" "$event_nginx")" "" ""
fi
echo
if runs requests; then
  echo "1 connection p50 / p90 (us): mock direct $lat50_direct / $lat90_direct, nginx $lat50_nginx / $lat90_nginx," \
    "service $lat50_service / $lat90_service"
fi
if runs streams; then
  echo "stream, 1 connection, last byte p50 / p99 (us): mock direct ${one_direct[2]} / ${one_direct[3]}," \
    "nginx ${one_nginx[2]} / ${one_nginx[3]}, service ${one_service[2]} / ${one_service[3]};" \
    "first event p50: mock direct ${one_direct[0]}, nginx ${one_nginx[0]}, service ${one_service[0]}"
  echo "$held_streams slow streams, first event p50 (ms), mock direct on connections opened in the burst:" \
    "$first_direct_fresh"
  echo "RSS before / with $held_streams streams (KiB): nginx $held_nginx_before / $held_nginx_after," \
    "service $held_service_before / $held_service_after"
  echo "stream_client CPU seconds over the $connections-connection runs, each event alone / whole:" \
    "mock direct ${many_direct[6]} / ${burst_direct[6]}, nginx ${many_nginx[6]} / ${burst_nginx[6]}," \
    "service ${many_service[6]} / ${burst_service[6]} (${duration}s each, on $client_threads cores)"
fi
if runs allocations; then
  echo "allocation counter check: $alloc_check"
  echo "heap allocations count malloc, calloc, realloc, the aligned forms and operator new; nginx's" \
    "are its master's and workers' together"
fi

# ---- the service's outgoing client alone, on one core

if runs client; then
  echo
  echo "the client half of a relay, on cpu $one_cpu, to the mock (50,000 POSTs, 64 at a time):"
  taskset -c "$one_cpu" "$bench/relay_client_load" libcurl "$mock_port" 50000 64
  taskset -c "$one_cpu" "$bench/relay_client_load" beast "$mock_port" 50000 64

  echo
  echo "new TLS connections (the upstream closes each after its answer) through the client on cpu $one_cpu:"
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 -subj /CN=127.0.0.1 \
    -addext subjectAltName=IP:127.0.0.1 -keyout "$work/tls.key" -out "$work/tls.crt" >/dev/null 2>&1
  system_bundle=/etc/ssl/certs/ca-certificates.crt
  cat "$system_bundle" "$work/tls.crt" >"$work/tls-bundle.crt"
  taskset -c "$mock_cpus" "$bench/tls_connect_load" serve "$work/tls.crt" "$work/tls.key" "$mock_threads" \
    >"$work/tls.log" 2>&1 &
  tls_pid=$!
  pids+=($tls_pid)
  for _ in $(seq 1 50); do grep -q '^listening' "$work/tls.log" && break; sleep 0.1; done
  tls_url="https://127.0.0.1:$(awk -F: '/^listening/ {print $NF}' "$work/tls.log")$chat_path"
  echo "  trusting the system bundle ($(grep -c 'BEGIN CERTIFICATE' "$system_bundle") certificates) and the" \
    "upstream's certificate, one file and no folder as the service trusts the system's; bare libcurl also" \
    "with its default folder (/etc/ssl/certs), with which libcurl parses the bundle again for each connection:"
  taskset -c "$one_cpu" "$bench/tls_connect_load" client "$tls_url" "$work/tls-bundle.crt" 1000 8 | sed 's/^/  /'
  taskset -c "$one_cpu" "$bench/tls_connect_load" bare "$tls_url" "$work/tls-bundle.crt" 100 default | sed 's/^/  /'
  taskset -c "$one_cpu" "$bench/tls_connect_load" bare "$tls_url" "$work/tls-bundle.crt" 1000 none | sed 's/^/  /'
  echo "  trusting only the upstream's certificate (what loading the system bundle costs is the difference):"
  taskset -c "$one_cpu" "$bench/tls_connect_load" client "$tls_url" "$work/tls.crt" 1000 8 | sed 's/^/  /'
  stop "$tls_pid"
fi
echo
echo "load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"
