#!/usr/bin/env bash
# An update killed 5 times on its way, against a real nginx on 127.0.0.1:
# how many archive bytes crossed the network compared with the batch size,
# and how many connections each run of the launcher opened. The peer is
# curl -C - (resume by Range) fetching the same archives with the same kills.
#
#   bash bench/bench_resume.sh BUILD_DIR
# BENCH_RESUME_MB (default 400) sets the batch size, BENCH_RESUME_KILLS
# (default 5) the number of interruptions. Goal: bytes / batch <= 1.02.
# The bytes are what nginx wrote to its sockets: what sat in the kernel's
# socket buffers when a kill came (several MB on loopback) counts although it
# never reached the program, for both sides alike.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_resume "${1:-}"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "bench_resume: nginx is not installed, skipped"; exit 0; }
total_mb=${BENCH_RESUME_MB:-400}
kills=${BENCH_RESUME_KILLS:-5}
archives=5
per_mb=$((total_mb / archives))

make_workdir bench-resume

echo "making $archives archives of about $per_mb MB each in $work"
make_version_trees "$work/versions" "$archives" $((per_mb * 1024 * 1024)) 0 5

port=$(free_port)
url="http://127.0.0.1:$port/"
publish_site "$patchtool" "$work/versions" "$work/server" "$url"
batch_bytes=$(cat "$work/server/"*.7z | wc -c)

mkdir -p "$work/nginx"
cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 256; }
http {
    log_format bench '\$connection \$body_bytes_sent "\$request" "\$http_user_agent"';
    access_log $work/nginx/access.log bench;
    client_body_temp_path $work/nginx/body;
    proxy_temp_path $work/nginx/proxy;
    fastcgi_temp_path $work/nginx/fastcgi;
    uwsgi_temp_path $work/nginx/uwsgi;
    scgi_temp_path $work/nginx/scgi;
    keepalive_requests 10000;
    server { listen 127.0.0.1:$port; root $work/server; }
}
CONF
"$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
server_pid=$!
for _ in $(seq 100); do curl -s -o /dev/null "${url}ip.txt" && break; sleep 0.05; done

now() { date +%s.%N; }
log_lines() { wc -l <"$work/nginx/access.log"; }
# Archive body bytes and distinct connections of the log lines after line $1
# whose user agent matches $2.
bytes_since() { tail -n +$(($1 + 1)) "$work/nginx/access.log" | awk -v ua="$2" '$0 ~ ua && $4 ~ /\.7z$/ { s += $2 } END { print s + 0 }'; }
connections_since() { tail -n +$(($1 + 1)) "$work/nginx/access.log" | awk -v ua="$2" '$0 ~ ua { c[$1] = 1 } END { n = 0; for (k in c) n++; print n }'; }

# One uninterrupted update: its time sets when the kills come.
fresh_install "$work/install" "$work/server"
mark=$(log_lines)
start=$(now)
"$console" --install-dir "$work/install" >"$work/launcher.out" 2>&1
whole=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
tail -n 1 "$work/launcher.out" | grep -q "result: completed" || { echo "bench_resume: no completed update" >&2; exit 1; }
whole_connections=$(connections_since "$mark" '"-"$')
echo "uninterrupted: $(printf '%.2f' "$whole") s, $whole_connections connections"
pause=$(awk -v t="$whole" -v k="$kills" 'BEGIN { print t / (k + 1) }')

# The same update killed $kills times, each run $pause s after it started.
interrupted() { # name command... : runs the command $kills times killed, then to its end
    local i pid
    for i in $(seq "$kills"); do
        setsid "$@" >/dev/null 2>&1 &
        pid=$!
        sleep "$pause"
        kill -9 -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    "$@" >"$work/last.out" 2>&1
}

fresh_install "$work/install" "$work/server"
mark=$(log_lines)
interrupted "$console" --install-dir "$work/install"
tail -n 1 "$work/last.out" | grep -q "result: completed" || { echo "bench_resume: the last run did not complete" >&2; cat "$work/last.out" >&2; exit 1; }
ours=$(bytes_since "$mark" '"-"$')
ours_connections=$(connections_since "$mark" '"-"$')
# Same installed tree as the uninterrupted run.
cmp -s "$work/install/readme.txt" "$work/versions/$((1000 + archives))/readme.txt" || { echo "bench_resume: wrong installation" >&2; exit 1; }

# The peer: curl -C - for each archive in turn, with the same kills.
cat >"$work/peer.sh" <<PEER
#!/usr/bin/env bash
set -e
for v in \$(seq 1001 $((1000 + archives))); do
    [ -e "$work/peer/\$v.done" ] && continue
    curl -s -f -C - -o "$work/peer/\$v.7z" "${url}\$v.7z"
    touch "$work/peer/\$v.done"
done
PEER
mkdir -p "$work/peer"
mark=$(log_lines)
interrupted bash "$work/peer.sh"
for v in $(seq 1001 $((1000 + archives))); do
    cmp -s "$work/peer/$v.7z" "$work/server/$v.7z" || { echo "bench_resume: curl got a different $v.7z" >&2; exit 1; }
done
peer=$(bytes_since "$mark" '"curl/')
peer_connections=$(connections_since "$mark" '"curl/')

mb() { awk -v b="$1" 'BEGIN { printf "%.1f", b / 1048576 }'; }
ratio() { awk -v a="$1" -v b="$batch_bytes" 'BEGIN { printf "%.4f", a / b }'; }
echo "batch: $archives archives, $(mb "$batch_bytes") MB, interrupted $kills times"
printf 'launcher-console: %s MB of archives transferred, ratio %s (goal <= 1.02), %s connections over %d runs (%.1f per run; %s for an uninterrupted update)\n' \
    "$(mb "$ours")" "$(ratio "$ours")" "$ours_connections" $((kills + 1)) \
    "$(awk -v c="$ours_connections" -v r=$((kills + 1)) 'BEGIN { print c / r }')" "$whole_connections"
printf 'curl -C -:        %s MB of archives transferred, ratio %s, %s connections\n' \
    "$(mb "$peer")" "$(ratio "$peer")" "$peer_connections"
