#!/usr/bin/env bash
# An update killed $kills times on its way, against a real nginx on
# 127.0.0.1: the archive bytes nginx sent compared with the batch size, and
# the connections each run of the launcher opened. The peer is curl -C -
# (resume by Range) fetching the same archives with the same kills. Each
# setting runs $rounds rounds; the median ratio of each side is printed.
#
#   bash bench/bench_resume.sh BUILD_DIR
# BENCH_RESUME_MB (default 400) sets the batch size, BENCH_RESUME_KILLS
# (default 5) the kills per update, BENCH_RESUME_ROUNDS (default 3) the
# rounds, BENCH_RESUME_RATE (default 50m) the line speed of the first setting.
#
# Two settings of the server:
#   line speed   nginx sends at most BENCH_RESUME_RATE per connection, as a
#                player's line does. The programs take bytes faster than they
#                come, so the socket buffers stay nearly empty and a kill
#                loses what the program itself held: this is the figure for
#                the goal, bytes / batch <= 1.02.
#   loopback     no limit. Both programs are held back by the disk, so the
#                kernel's socket buffers on both ends fill up (several MB on
#                loopback) and every kill throws away what sat in them,
#                bytes nginx counts as sent although no program received
#                them. Shown for comparison; no program can control the
#                sender's buffer, and shrinking its own receive buffer would
#                cap the speed on long lines.
# The kills come at fixed shares of an uninterrupted update's time in the
# same setting: run i is killed after 1/(kills+1) of it.
set -euo pipefail
. "$(dirname "$0")/lib.sh"

update_tools bench_resume "${1:-}"
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[ -x "$nginx" ] || { echo "bench_resume: nginx is not installed, skipped"; exit 0; }
total_mb=${BENCH_RESUME_MB:-400}
kills=${BENCH_RESUME_KILLS:-5}
rounds=${BENCH_RESUME_ROUNDS:-3}
rate=${BENCH_RESUME_RATE:-50m}
archives=5
per_mb=$((total_mb / archives))

make_workdir bench-resume

echo "making $archives archives of about $per_mb MB each in $work"
make_version_trees "$work/versions" "$archives" $((per_mb * 1024 * 1024)) 0 5

port=$(free_port)
url="http://127.0.0.1:$port/"
publish_site "$patchtool" "$work/versions" "$work/server" "$url"
batch_bytes=$(cat "$work/server/"*.7z | wc -c)

# start_nginx LIMIT: serves $work/server on $port, LIMIT bytes per second
# per connection (0: no limit).
start_nginx() {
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
    limit_rate $1;
    server { listen 127.0.0.1:$port; root $work/server; }
}
CONF
    : >"$work/nginx/access.log"
    "$nginx" -p "$work/nginx" -e "$work/nginx/error.log" -c "$work/nginx/nginx.conf" &
    server_pid=$!
    for _ in $(seq 100); do curl -s -o /dev/null "${url}ip.txt" && return 0; sleep 0.05; done
    echo "bench_resume: nginx did not start" >&2
    cat "$work/nginx/error.log" >&2
    exit 1
}
stop_nginx() {
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
}

now() { date +%s.%N; }
log_lines() { wc -l <"$work/nginx/access.log"; }
# Archive body bytes and distinct connections of the log lines after line $1
# whose user agent matches $2.
bytes_since() { tail -n +$(($1 + 1)) "$work/nginx/access.log" | awk -v ua="$2" '$0 ~ ua && $4 ~ /\.7z$/ { s += $2 } END { print s + 0 }'; }
connections_since() { tail -n +$(($1 + 1)) "$work/nginx/access.log" | awk -v ua="$2" '$0 ~ ua { c[$1] = 1 } END { n = 0; for (k in c) n++; print n }'; }
ratio() { awk -v a="$1" -v b="$batch_bytes" 'BEGIN { printf "%.4f", a / b }'; }

# interrupted PAUSE COMMAND...: runs the command $kills times, each killed
# PAUSE seconds after its start, then once to its end (output in last.out).
interrupted() {
    local pause=$1 i pid
    shift
    for i in $(seq "$kills"); do
        setsid "$@" >/dev/null 2>&1 &
        pid=$!
        sleep "$pause"
        kill -9 -- "-$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    "$@" >"$work/last.out" 2>&1
}

cat >"$work/peer.sh" <<PEER
#!/usr/bin/env bash
set -e
for v in \$(seq 1001 $((1000 + archives))); do
    [ -e "$work/peer/\$v.done" ] && continue
    # A file already whole (a kill after curl, before the mark) is not asked
    # for again: a range past its end would be answered 416.
    size=\$(stat -c %s "$work/server/\$v.7z")
    if [ "\$(stat -c %s "$work/peer/\$v.7z" 2>/dev/null || echo 0)" -lt "\$size" ]; then
        curl -s -f -C - -o "$work/peer/\$v.7z" "${url}\$v.7z"
    fi
    touch "$work/peer/\$v.done"
done
PEER

# setting NAME LIMIT: the rounds of one server setting.
setting() {
    local name=$1 limit=$2 mark start whole pause round ours peer
    local ours_ratios=() peer_ratios=() ours_conns=() peer_conns=()
    start_nginx "$limit"
    # One uninterrupted update: its time sets when the kills come.
    fresh_install "$work/install" "$work/server"
    mark=$(log_lines)
    start=$(now)
    "$console" --install-dir "$work/install" >"$work/launcher.out" 2>&1
    whole=$(awk -v a="$(now)" -v b="$start" 'BEGIN { print a - b }')
    tail -n 1 "$work/launcher.out" | grep -q "result: completed" || { echo "bench_resume: no completed update" >&2; exit 1; }
    local whole_connections
    whole_connections=$(connections_since "$mark" '"-"$')
    pause=$(awk -v t="$whole" -v k="$kills" 'BEGIN { print t / (k + 1) }')
    for round in $(seq "$rounds"); do
        fresh_install "$work/install" "$work/server"
        mark=$(log_lines)
        interrupted "$pause" "$console" --install-dir "$work/install"
        tail -n 1 "$work/last.out" | grep -q "result: completed" || { echo "bench_resume: the last run did not complete" >&2; cat "$work/last.out" >&2; exit 1; }
        cmp -s "$work/install/readme.txt" "$work/versions/$((1000 + archives))/readme.txt" || { echo "bench_resume: wrong installation" >&2; exit 1; }
        ours=$(bytes_since "$mark" '"-"$')
        ours_ratios+=("$(ratio "$ours")")
        ours_conns+=("$(connections_since "$mark" '"-"$')")

        rm -rf "$work/peer"
        mkdir -p "$work/peer"
        mark=$(log_lines)
        interrupted "$pause" bash "$work/peer.sh"
        for v in $(seq 1001 $((1000 + archives))); do
            cmp -s "$work/peer/$v.7z" "$work/server/$v.7z" || { echo "bench_resume: curl got a different $v.7z" >&2; exit 1; }
        done
        peer=$(bytes_since "$mark" '"curl/')
        peer_ratios+=("$(ratio "$peer")")
        peer_conns+=("$(connections_since "$mark" '"curl/')")
        echo "  $name round $round: launcher-console $(ratio "$ours"), curl -C - $(ratio "$peer")"
    done
    stop_nginx
    printf '%s (uninterrupted update %.1f s, %s connections):\n' "$name" "$whole" "$whole_connections"
    printf '  launcher-console: bytes / batch %s (median of %d rounds), %s connections over %d runs\n' \
        "$(median "${ours_ratios[@]}")" "$rounds" "$(median "${ours_conns[@]}")" $((kills + 1))
    printf '  curl -C -:        bytes / batch %s (median of %d rounds), %s connections\n' \
        "$(median "${peer_ratios[@]}")" "$rounds" "$(median "${peer_conns[@]}")"
}

echo "batch: $archives archives, $(awk -v b="$batch_bytes" 'BEGIN { printf "%.1f", b / 1048576 }') MB, interrupted $kills times per update"
setting "line speed $rate/s (goal <= 1.02)" "$rate"
setting "loopback, no limit" 0
