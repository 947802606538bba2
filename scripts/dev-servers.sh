#!/usr/bin/env bash
# Usage: scripts/dev-servers.sh DIR
# Starts, on loopback, an Apache WebDAV instance over DIR (user "test", password from
# TEST_PW or a generated one) and a redis-server, each in a temporary folder, and prints the
# environment assignments for davsite:
#   WEBDAV_URL=... TEST_PW=... VALKEY_ADDR=... DEV_APACHE_PID=...
# (the last names Apache's parent process, for scripts that pause it).
# Both servers are stopped when this script receives SIGTERM or SIGINT, or when the process
# that started it exits.
set -euo pipefail

[ $# -eq 1 ] && [ -d "$1" ] || { echo "usage: $0 DIR" >&2; exit 2; }
root=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
template="$here/../tests/support/httpd.conf.in"
parent=$PPID

. "$here/ports.sh"

password=${TEST_PW:-$(head -c 18 /dev/urandom | base64 | tr -d '/+=' | head -c 20)}
run=$(mktemp -d "${TMPDIR:-/tmp}/davsite-dev-XXXXXX")
apache_port=$(free_port)
redis_port=$(free_port)
apache_pid=""
redis_pid=""

cleanup() {
  trap - EXIT INT TERM
  [ -n "$apache_pid" ] && kill -TERM "$apache_pid" 2>/dev/null && wait "$apache_pid" 2>/dev/null || true
  [ -n "$redis_pid" ] && kill -TERM "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null || true
  rm -rf "$run"
}
trap cleanup EXIT
trap 'exit 0' INT TERM

user_line=""
if [ "$(id -u)" -eq 0 ]; then
  # Apache started as root drops to www-data, which must reach the content and its run folder.
  user_line=$'User www-data\nGroup www-data'
  chmod 755 "$run"
  chown www-data:www-data "$run"
fi
printf '%s\n' "$password" | htpasswd -c -i "$run/htpasswd" test 2>/dev/null
sed -e "s|@PORT@|$apache_port|g" -e "s|@ROOT@|$root|g" -e "s|@RUNDIR@|$run|g" "$template" |
  awk -v user="$user_line" '{ if ($0 == "@USER_LINE@") print user; else print }' > "$run/httpd.conf"

apache2 -d "$run" -f "$run/httpd.conf" -DFOREGROUND > "$run/apache.out" 2>&1 &
apache_pid=$!
# Everything davsite stores is a cache: a memory cap with LRU eviction keeps it bounded.
redis-server --port "$redis_port" --bind 127.0.0.1 --save '' --appendonly no --dir "$run" \
  --maxmemory "${VALKEY_MAXMEMORY:-256mb}" --maxmemory-policy allkeys-lru > "$run/redis.log" 2>&1 &
redis_pid=$!

for port in "$apache_port" "$redis_port"; do
  wait_port "$port" 100 || true  # the caller sees a server that did not start when it connects
done

echo "WEBDAV_URL=http://127.0.0.1:$apache_port/remote.php/dav/files/test/website"
echo "TEST_PW=$password"
echo "VALKEY_ADDR=127.0.0.1:$redis_port"
echo "DEV_APACHE_PID=$apache_pid"

# Stay until a signal arrives or the parent goes away.
# The parent is gone once this script has been handed to another parent (a dead parent
# that nobody has reaped yet still answers kill -0).
parent_alive() { [ "$(cut -d' ' -f4 /proc/$$/stat)" = "$parent" ] && kill -0 "$parent" 2>/dev/null; }
while parent_alive && kill -0 "$apache_pid" 2>/dev/null && kill -0 "$redis_pid" 2>/dev/null; do
  sleep 1
done
