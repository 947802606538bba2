# Shared settings and helpers for the side-by-side benchmark scripts (sourced, not run).
# Sets root (the repository), bin (the davsite binary), work (a fresh temporary folder) and
# the core sets for the servers and for the load generator.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${DAVSITE_BIN:-$root/build/davsite}
SERVER_CORES=${SERVER_CORES:-0-3}
CLIENT_CORES=${CLIENT_CORES:-4-7}
work=$(mktemp -d)

. "$root/scripts/ports.sh"

# The large test pictures, made once and kept between runs (ImageMagick's plasma).
srcs=${ATTACK_SOURCES:-/tmp/davsite-attack-sources}
# big_source: makes $srcs/big.jpg, a 6000 x 4000 progressive JPEG, unless it is there.
big_source() {
  mkdir -p "$srcs"
  [ -s "$srcs/big.jpg" ] || convert -size 6000x4000 plasma:fractal -interlace JPEG -quality 92 "$srcs/big.jpg"
}

# first_image PORT PAGE: prints the path (/images/<id>) of the first image on the German
# page PAGE of the site on PORT, or nothing.
first_image() {
  curl -s "http://127.0.0.1:$1/de/$2" | grep -o '/images/[^"?]*' | head -1
}

# site_content DIR: writes the benchmark site into DIR: 20 page folders with a cover image,
# page01 a 20 KB Markdown page of headings, emphasis, links, tables, lists and code.
site_content() {
  local dir=$1
  for i in $(seq -w 1 20); do
    mkdir -p "$dir/page$i"
    printf '# Page %s\n\nA short page.\n' "$i" >"$dir/page$i/index.md"
    cp "$root/examples/content/reisen/cover.jpg" "$dir/page$i/cover.jpg"
  done
  python3 - "$dir/page01/index.md" <<'PY'
import sys
parts = ["# Page 01\n"]
i = 0
while sum(map(len, parts)) < 20000:
    i += 1
    parts.append(f"\n## Section {i}\n\nSome *emphasis*, a [link](https://example.org/{i}) and `code` -- "
                 f"\"quotes\" and 1/2 of a table:\n\n| a | b |\n|---|--:|\n| {i} | {i*2} |\n\n"
                 "- one\n- two\n\n```\ncode block\n```\n")
open(sys.argv[1], "w").write("".join(parts))
PY
}

# start_dev_servers CONTENT [PID_VARIABLE ...]: serves the folder CONTENT through the local
# WebDAV and Valkey servers (scripts/dev-servers.sh) and exports the four lines it prints
# (WEBDAV_URL, TEST_PW, VALKEY_ADDR, DEV_APACHE_PID); sets dev_pid, and an exit trap that
# stops them, davsite_pid and the processes whose pids the named variables hold at exit,
# and removes $work.
start_dev_servers() {
  local content=$1
  shift
  chmod -R a+rX "$work"  # the WebDAV server may run as another user
  bash "$root/scripts/dev-servers.sh" "$content" >"$work/env" &
  dev_pid=$!
  davsite_pid=${davsite_pid:-}
  stop_at_exit="davsite_pid dev_pid $*"
  trap stop_started EXIT
  for _ in $(seq 200); do [ "$(wc -l <"$work/env")" -ge 4 ] && break; sleep 0.05; done
  set -a; . "$work/env"; set +a
}

# stop_started: start_dev_servers' exit trap: stops the processes named in stop_at_exit and
# removes $work.
stop_started() {
  local name pids=()
  for name in $stop_at_exit; do
    if [ -n "${!name:-}" ]; then pids+=("${!name}"); fi
  done
  kill "${pids[@]}" 2>/dev/null || true
  rm -rf "$work"
}

# start_site CONTENT: serves the folder CONTENT as start_dev_servers does and starts davsite
# ($bin) on a free port on SERVER_CORES, its log in $work/davsite.log; sets port and
# davsite_pid. The exit trap also stops nginx_pid, when a script sets it.
start_site() {
  start_dev_servers "$1" nginx_pid
  port=$(free_port)
  PORT=$port LISTEN_HOST=127.0.0.1 taskset -c "$SERVER_CORES" "$bin" >/dev/null 2>"$work/davsite.log" &
  davsite_pid=$!
  wait_port "$port"
}

# start_nginx ROOT PORT CORES WORKERS LOG [DIRECTIVES]: serves ROOT on PORT with its own
# config, DIRECTIVES (such as "gzip_static on;") added to its http block; prints the pid.
# ROOT is made world-readable: started as root, nginx serves as nobody. With NGINX_TUNED=1
# each worker has a listening socket of its own (reuseport) and a core of its own.
start_nginx() {
  local root=$1 port=$2 cores=$3 workers=$4 log=$5 extra=${6:-}
  local dir main_extra="" listen_extra=""
  if [ "${NGINX_TUNED:-}" = 1 ]; then
    main_extra="worker_cpu_affinity auto;"
    listen_extra=" reuseport"
  fi
  chmod -R a+rX "$work"
  dir=$(mktemp -d "$work/nginx.XXXXXX")
  cat >"$dir/nginx.conf" <<CONF
worker_processes $workers;
$main_extra
pid $dir/nginx.pid;
error_log $dir/error.log;
daemon off;
events { worker_connections 4096; }
http {
  access_log $log;
  include /etc/nginx/mime.types;
  client_body_temp_path $dir;
  proxy_temp_path $dir;
  fastcgi_temp_path $dir;
  uwsgi_temp_path $dir;
  scgi_temp_path $dir;
  $extra
  server {
    listen 127.0.0.1:$port$listen_extra;
    root $root;
    location / { add_header Cache-Control "public, max-age=86400"; }
  }
}
CONF
  taskset -c "$cores" nginx -c "$dir/nginx.conf" -p "$dir" >/dev/null 2>&1 &
  echo $!
}

# wrk_run CORES URL [extra wrk args]: prints "RPS P99_MS" for a 10 s run over
# WRK_CONNECTIONS connections (default 64); fails when any answer was not a success, so
# that error pages are never measured as the real thing.
wrk_run() {
  local cores=$1 url=$2
  shift 2
  taskset -c "$cores" wrk -t4 -c"${WRK_CONNECTIONS:-64}" -d10s --latency "$@" "$url" | awk '
    /Non-2xx or 3xx responses/ {bad=$NF}
    /Requests\/sec/ {rps=$2}
    /^ +99%/ {v=$2; if (v ~ /us$/) {sub(/us/,"",v); v=v/1000} else if (v ~ /ms$/) {sub(/ms/,"",v)} else if (v ~ /s$/) {sub(/s/,"",v); v=v*1000}; p99=v}
    END {if (bad) {print "wrk: " bad " answers were not 2xx/3xx" > "/dev/stderr"; exit 1}; print rps, p99}'
}

# run_harness MODE [ARGS ...]: runs the fault harness (FAULTS_BIN, default
# build/davsite_faults) in MODE ("faults" or "soak"), shows its table and, with BENCH_ROWS
# set, appends its figures there. Returns the harness's status: 1 when a check failed.
run_harness() {
  local tool=${FAULTS_BIN:-$root/build/davsite_faults} status=0
  "$tool" "$@" >"$work/harness.out" || status=$?
  grep -v $'^row\t' "$work/harness.out" || true
  if [ -n "${BENCH_ROWS:-}" ]; then
    grep $'^row\t' "$work/harness.out" | cut -f2- >>"$BENCH_ROWS" || true
  fi
  return "$status"
}
