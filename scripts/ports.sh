# Loopback port helpers for the scripts (sourced, not run; no side effects).

# free_port: prints a TCP port on 127.0.0.1 that is free right now.
free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1]); s.close()'
}

# wait_port PORT [TRIES]: waits until something accepts connections on 127.0.0.1:PORT,
# trying every 50 ms (200 tries by default); fails when nothing does.
wait_port() {
  local tries=${2:-200}
  for _ in $(seq 1 "$tries"); do
    (exec 3<>/dev/tcp/127.0.0.1/"$1") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "nothing listens on port $1" >&2
  return 1
}
