# Shared pieces of the benchmarks; sourced, not run.

# median VALUE...: the middle value (the mean of the two middle ones for an
# even count).
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2) ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2}'; }

# make_version_trees DIR ARCHIVES NOISE_BYTES TEXT_BYTES SMALL_FILES
# Version 1000 is a base tree; each later version (1001 .. 1000+ARCHIVES)
# hard-links the one before and adds a data folder with NOISE_BYTES of
# incompressible data, TEXT_BYTES of compressible map text and SMALL_FILES
# small files of 20,000 bytes, and changes readme.txt.
make_version_trees() {
    local dir=$1 archives=$2 noise=$3 text=$4 small=$5 i j v d
    mkdir -p "$dir/1000"
    echo base >"$dir/1000/readme.txt"
    for i in $(seq 1 "$archives"); do
        v=$((1000 + i))
        cp -al "$dir/$((v - 1))" "$dir/$v"
        d=$dir/$v/data/pack$i
        mkdir -p "$d"
        head -c "$noise" /dev/urandom >"$d/noise.bin"
        yes "map tile $i row data 0123456789 abcdefghijklmnopqrstuvwxyz" | head -c "$text" >"$d/tiles.bin" || true
        for j in $(seq 1 "$small"); do head -c 20000 /dev/urandom >"$d/small$j.dat"; done
        rm -f "$dir/$v/readme.txt"
        echo "version $v" >"$dir/$v/readme.txt"
    done
}

# free_port: a port on 127.0.0.1 that the kernel had free a moment ago.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

# publish_site PATCHTOOL VERSIONS OUT URL: publishes the version trees for a
# server at URL, with the file verification switched off (CheckOn.txt 0), so
# that both sides of a benchmark do the same work.
publish_site() {
    "$1" publish --versions "$2" --out "$3" --server-url "$4" >/dev/null
    echo 0 >"$3/CheckFiles/CheckOn.txt"
}

# fresh_install DIR SERVER: an installation at version 1000 that knows the
# patch list of SERVER (its UpdateUrl.ten).
fresh_install() {
    rm -rf "$1"
    mkdir -p "$1"
    cp "$2/UpdateUrl.ten" "$1/"
    python3 -c 'import struct, sys; sys.stdout.buffer.write(struct.pack("<i", 3 * 1000 + 27))' >"$1/vtm.brn"
}

# make_workdir NAME: sets $work to a fresh directory that is removed at exit,
# together with the server process $server_pid when one has been started.
make_workdir() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")
    server_pid=""
    trap '[ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
}

# update_tools NAME BUILD_DIR: sets $build, $patchtool and $console, or ends
# the benchmark NAME when either program is not built.
update_tools() {
    build=$(cd "${2:?build directory}" && pwd)
    patchtool=$build/tools/patchtool
    console=$build/app/console/launcher-console
    for tool in "$patchtool" "$console"; do
        [ -x "$tool" ] || { echo "$1: $tool is not built" >&2; exit 1; }
    done
}

# timed_console DIR: runs $console on the installation DIR under
# /usr/bin/time -v, ends the benchmark unless the run completed, writes the
# peak RSS (kB) to $work/rss and the CPU share (%) to $work/cpu, and prints
# the wall time in seconds.
timed_console() {
    local start end
    start=$(date +%s.%N)
    /usr/bin/time -v -o "$work/time.txt" "$console" --install-dir "$1" >"$work/launcher.out" 2>&1
    end=$(date +%s.%N)
    tail -n 1 "$work/launcher.out" | grep -q "result: completed" || {
        echo "$(basename "$0" .sh): the launcher did not complete" >&2
        cat "$work/launcher.out" >&2
        exit 1
    }
    awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt" >"$work/rss"
    awk -F': ' '/Percent of CPU/ { print $2 + 0 }' "$work/time.txt" >"$work/cpu"
    awk -v a="$end" -v b="$start" 'BEGIN { print a - b }'
}

# start_nginx ROOT: serves ROOT with nginx on a free port of 127.0.0.1, the
# way a patch server is usually set up (sendfile, kept-alive connections,
# no access log). Sets $nginx_url ("http://127.0.0.1:<port>/") and
# $server_pid, so make_workdir's clean-up ends it. Needs $work.
start_nginx() {
    local root=$1 conf=$work/nginx port nginx
    nginx=$(command -v nginx || echo /usr/sbin/nginx)
    [ -x "$nginx" ] || { echo "$(basename "$0" .sh): nginx is not installed" >&2; exit 1; }
    mkdir -p "$conf"
    port=$(free_port)
    cat >"$conf/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $conf/nginx.pid;
error_log $conf/error.log;
events { worker_connections 256; }
http {
  access_log off;
  client_body_temp_path $conf/tmp-body;
  proxy_temp_path $conf/tmp-proxy;
  fastcgi_temp_path $conf/tmp-fastcgi;
  uwsgi_temp_path $conf/tmp-uwsgi;
  scgi_temp_path $conf/tmp-scgi;
  default_type application/octet-stream;
  sendfile on;
  keepalive_requests 10000;
  server {
    listen 127.0.0.1:$port;
    root $root;
  }
}
CONF
    "$nginx" -p "$conf" -c "$conf/nginx.conf" 2>"$conf/start.log" &
    server_pid=$!
    nginx_url="http://127.0.0.1:$port/"
    for _ in $(seq 100); do
        curl -s -o /dev/null "$nginx_url" && return 0
        sleep 0.05
    done
    echo "$(basename "$0" .sh): nginx did not start" >&2
    cat "$conf/start.log" "$conf/error.log" >&2 2>/dev/null || true
    exit 1
}
