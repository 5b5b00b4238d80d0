#!/usr/bin/env bash
# A cached tile from kestrel-map --serve against Debian's nginx serving the
# same bytes as a file, side by side on loopback: each server pinned to the
# same cores, wrk pinned to the others, REPEATS runs of each in turn, the
# median requests a second of each.
#   bench/cached_tile_vs_nginx.sh [build/release/tools/kestrel-map]
# Needs nginx and wrk (apt-get install nginx-light wrk); neither is kept running.
set -euo pipefail

map=$(realpath "${1:-build/release/tools/kestrel-map}")
server_cores=${SERVER_CORES:-0-7}
client_cores=${CLIENT_CORES:-8-14}
repeats=${REPEATS:-5}
seconds=${SECONDS_EACH:-5}
tile=/tiles/-2/0/0.png
work=$(mktemp -d)
pids=()
trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"' EXIT

cd "$work"
mkdir -p world/chunks
taskset -c "$server_cores" "$map" --world "$work/world" --serve --port 18801 2>map.log &
pids+=($!)
for _ in $(seq 50); do curl -sf -o tile.png "http://127.0.0.1:18801$tile" && break; sleep 0.1; done
mkdir -p root/tiles/-2/0 && cp tile.png root/tiles/-2/0/0.png

chmod -R a+rX "$work"  # nginx's workers may run as another user
workers=$(taskset -c "$server_cores" nproc)
cat >nginx.conf <<CONF
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx.err;
events { worker_connections 4096; }
http {
    access_log off;
    sendfile on;
    tcp_nopush on;
    open_file_cache max=1000;
    keepalive_requests 1000000;
    types { image/png png; }
    server { listen 127.0.0.1:18802; root $work/root; etag on; }
}
CONF
taskset -c "$server_cores" nginx -c "$work/nginx.conf" -p "$work" -g 'daemon off;' &
pids+=($!)
sleep 0.5
curl -sf -o /dev/null "http://127.0.0.1:18802$tile"

rate() {
    taskset -c "$client_cores" wrk -t4 -c16 -d"${seconds}s" "http://127.0.0.1:$1$tile" |
        awk '/Requests\/sec/ { print $2 }'
}
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
: >map.rates
: >nginx.rates
for _ in $(seq "$repeats"); do
    rate 18801 >>map.rates
    rate 18802 >>nginx.rates
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
m=$(median <map.rates)
n=$(median <nginx.rates)
echo "kestrel-map: $(tr '\n' ' ' <map.rates)-> median $m requests/s"
echo "nginx:       $(tr '\n' ' ' <nginx.rates)-> median $n requests/s"
awk -v m="$m" -v n="$n" 'BEGIN { printf "ratio: %.2f\n", m / n }'
