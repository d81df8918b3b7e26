# shellcheck shell=bash
# Serves a folder with a private nginx on a free 127.0.0.1 port, for scripts/demo and the
# benchmarks. Source it, then:
#   nginx_start ROOT_DIR WORK_DIR [CERT.pem KEY.pem]   # sets NGINX_PID and NGINX_URL
#   nginx_stop                      # ends that nginx (only the one started here)

# A port on 127.0.0.1 that nothing answers on at the moment (nginx_start retries when another
# program takes it first).
nginx_free_port() {
  local port
  while true; do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      return
    fi
  done
}

# With a certificate and key it serves HTTPS (HTTP/1.1) and NGINX_URL starts with https://.
nginx_start() {
  local root work port user_line="" attempt scheme=http listen_extra="" tls_lines=""
  root=$(cd "$1" && pwd)
  mkdir -p "$2"
  work=$(cd "$2" && pwd)
  if [[ -n "${3:-}" ]]; then
    scheme=https
    listen_extra=" ssl"
    tls_lines="ssl_certificate $(realpath "$3"); ssl_certificate_key $(realpath "$4");"
  fi
  [[ $(id -u) -eq 0 ]] && user_line="user root root;"
  for attempt in 1 2 3 4 5; do
    port=$(nginx_free_port)
    cat >"$work/nginx.conf" <<CONF
daemon off;
worker_processes 2;
$user_line
pid $work/nginx.pid;
error_log $work/error.log warn;
events { worker_connections 256; }
http {
  types { application/json json; }
  default_type application/octet-stream;
  access_log off;
  client_body_temp_path $work/client_body;
  proxy_temp_path $work/proxy;
  fastcgi_temp_path $work/fastcgi;
  uwsgi_temp_path $work/uwsgi;
  scgi_temp_path $work/scgi;
  sendfile on;
  server {
    listen 127.0.0.1:$port$listen_extra;
    $tls_lines
    root $root;
    location / { }
  }
}
CONF
    /usr/sbin/nginx -p "$work" -e "$work/error.log" -c "$work/nginx.conf" </dev/null >/dev/null 2>&1 &
    NGINX_PID=$!
    local i
    for i in $(seq 1 200); do
      if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
        NGINX_URL="$scheme://127.0.0.1:$port"
        export NGINX_PID NGINX_URL
        return 0
      fi
      kill -0 "$NGINX_PID" 2>/dev/null || break
      sleep 0.05
    done
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
  done
  echo "nginx did not start:" >&2
  tail -5 "$work/error.log" >&2 || true
  return 1
}

nginx_stop() {
  [[ -n "${NGINX_PID:-}" ]] || return 0
  kill -TERM "$NGINX_PID" 2>/dev/null || true
  wait "$NGINX_PID" 2>/dev/null || true
  NGINX_PID=""
}
