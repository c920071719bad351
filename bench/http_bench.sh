#!/usr/bin/env bash
# Requests per second of a /health server over HTTP/1.1 (wrk, 64 connections)
# and HTTP/2 with prior knowledge (h2load), next to an nginx on loopback that
# answers the same fixed 200 with the same number of worker threads.
#
#   bench/http_bench.sh [--binary PATH | --url URL] [--threads N] [--duration SECONDS]
#
#   --binary PATH  a server started as "PATH PORT THREADS" on 127.0.0.1
#                  (default: build/bench/http_health_server)
#   --url URL      the /health URL of a server already running (e.g. lorvanta);
#                  --threads should then be its worker count
#   --threads N    worker threads of the server and of nginx (default: nproc)
#   --duration S   seconds per measurement (default: 10)
set -euo pipefail

here=$(cd "$(dirname "$0")/.." && pwd)
binary="$here/build/bench/http_health_server"
url=""
threads=$(nproc)
duration=10
connections=64
client_threads=4

while [[ $# -gt 0 ]]; do
  case "$1" in
    --binary) binary=$2; shift 2 ;;
    --url) url=$2; shift 2 ;;
    --threads) threads=$2; shift 2 ;;
    --duration) duration=$2; shift 2 ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done

for tool in wrk h2load; do
  command -v "$tool" >/dev/null || { echo "$tool is not installed" >&2; exit 1; }
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'; }

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [[ -f "$work/nginx.pid" ]]; then kill "$(cat "$work/nginx.pid")" 2>/dev/null || true; fi
  sleep 0.2
  rm -rf "$work"
}
trap cleanup EXIT

wait_for() {  # URL [curl options]
  local target=$1; shift
  for _ in $(seq 1 50); do
    curl -s -o /dev/null "$@" "$target" && return 0
    sleep 0.1
  done
  echo "no answer from $target" >&2
  return 1
}

h1_rps() {  # URL
  wrk -t"$client_threads" -c"$connections" -d"${duration}s" "$1" | awk '/Requests\/sec:/ {print $2}'
}

h2_rps() {  # URL
  h2load -t"$client_threads" -c"$connections" -m10 -D"$duration" "$1" |
    awk '/^finished in/ {gsub(",", "", $4); print $4}'
}

if [[ -z "$url" ]]; then
  [[ -x "$binary" ]] || { echo "no server binary at $binary (build the http_health_server target)" >&2; exit 1; }
  port=$(free_port)
  "$binary" "$port" "$threads" >"$work/server.log" 2>&1 &
  pids+=($!)
  url="http://127.0.0.1:$port/health"
fi
wait_for "$url"
wait_for "$url" --http2-prior-knowledge

echo "server: $url, $threads worker threads; wrk/h2load: $client_threads threads, $connections connections, ${duration}s each"
ours_h1=$(h1_rps "$url")
ours_h2=$(h2_rps "$url")

if ! command -v nginx >/dev/null; then
  echo "HTTP/1.1  server ${ours_h1} req/s"
  echo "HTTP/2    server ${ours_h2} req/s"
  echo "(nginx not installed: no comparison)"
  exit 0
fi

h1_port=$(free_port)
h2_port=$(free_port)
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
worker_processes $threads;
pid $work/nginx.pid;
error_log $work/error.log;
daemon on;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_requests 100000000;
  keepalive_timeout 75s;
  client_body_temp_path $work/temp/body;
  proxy_temp_path $work/temp/proxy;
  fastcgi_temp_path $work/temp/fastcgi;
  uwsgi_temp_path $work/temp/uwsgi;
  scgi_temp_path $work/temp/scgi;
  server {
    listen 127.0.0.1:$h1_port;
    location / { default_type application/json; return 200 '{"service":"lorvanta","status":"healthy","version":"0.1.0"}'; }
  }
  server {
    listen 127.0.0.1:$h2_port http2;
    location / { default_type application/json; return 200 '{"service":"lorvanta","status":"healthy","version":"0.1.0"}'; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" 2>"$work/nginx.start.log" || { cat "$work/nginx.start.log" >&2; exit 1; }
wait_for "http://127.0.0.1:$h1_port/health"
wait_for "http://127.0.0.1:$h2_port/health" --http2-prior-knowledge
nginx_h1=$(h1_rps "http://127.0.0.1:$h1_port/health")
nginx_h2=$(h2_rps "http://127.0.0.1:$h2_port/health")

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
printf '%-9s %14s %14s %8s\n' protocol "server req/s" "nginx req/s" ratio
printf '%-9s %14s %14s %8s\n' HTTP/1.1 "$ours_h1" "$nginx_h1" "$(ratio "$ours_h1" "$nginx_h1")"
printf '%-9s %14s %14s %8s\n' HTTP/2 "$ours_h2" "$nginx_h2" "$(ratio "$ours_h2" "$nginx_h2")"
