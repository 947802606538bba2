#!/usr/bin/env bash
# Sets up, builds and starts the site on the demo content: a local WebDAV server and a
# local Valkey-protocol server over examples/content, and davsite on http://127.0.0.1:8080/
# (PORT overrides the port). Ctrl-C stops everything.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release "-DDAVSITE_WERROR=${DAVSITE_WERROR:-OFF}" >/dev/null
cmake --build build --target davsite

env_file=$(mktemp)
bash scripts/dev-servers.sh examples/content >"$env_file" &
for _ in $(seq 200); do
  [ "$(wc -l <"$env_file")" -ge 4 ] && break
  sleep 0.05
done
set -a
. "$env_file"
set +a
rm -f "$env_file"
export PORT=${PORT:-8080} LISTEN_HOST=${LISTEN_HOST:-127.0.0.1}
# The demo is the site of the person its pages are written by.
export SITE_NAME=${SITE_NAME:-Jana Beispiel}
echo "davsite on http://127.0.0.1:$PORT/ (content: examples/content)"
# davsite takes this shell's process id, which the content servers watch: they stop as soon
# as davsite ends, however it ends (Ctrl-C, kill, a failed start).
exec ./build/davsite
