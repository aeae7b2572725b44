#!/usr/bin/env bash
# The kill soak behind `./run soak [ROUNDS]`: updates an installation of the
# demo game from a published, served site while killing launcher-console
# with SIGKILL at random moments, and checks what every kill leaves.
#
#   bash tools/soak.sh BUILD_DIR [ROUNDS]
#
# The demo game (tools/demo_lib.sh) gets a file of SOAK_BIG_MB MiB (40) in
# two versions, so kills land while archives download and while they unpack.
# Each round runs the launcher on the installation as the last round left it
# and kills it after a random time up to the length of a whole update; a
# round whose run ends first is a completed run, after which the
# installation starts again from the base version. After every kill the
# version record must name a version whose files are all on disk, and no
# game file may hold anything but some version's content from that version
# on (tools/soak_check.py). After every completed run, and after one last
# run at the end, the installation must be the newest version, match the
# published check list (md5sum) and hold no leftover file (partial archives,
# temporary files). After a failed round the next one starts from the base
# version again; the first three failed rounds keep a copy of the
# installation. Prints one line per round and a summary; exits 1 when any
# round failed. The work folder is removed after a run without failures and
# kept, with the logs, otherwise.
set -uo pipefail

build=$(cd "${1:?build directory}" && pwd)
rounds=${2:-50}
case "$rounds" in '' | *[!0-9]*) echo "soak: ROUNDS must be a whole number" >&2; exit 2 ;; esac
tools=$(cd "$(dirname "$0")" && pwd)
. "$tools/demo_lib.sh"
find_tools soak "$build"

work=$(mktemp -d "${TMPDIR:-/tmp}/launcher-soak.XXXXXX")
versions=$work/versions
server_dir=$work/server
install=$work/install
damaged=data/textures/units/infantry.pak
damaged_text=damaged
server_pid=""
cleanup() { [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true; }
trap cleanup EXIT

echo "== making the demo game (a file of ${SOAK_BIG_MB:-40} MiB) in $versions"
make_game "$versions" "${SOAK_BIG_MB:-40}"
mkdir -p "$server_dir"
publish_and_serve "$patchtool" "$versions" "$server_dir" "$work/serve.log" >"$work/publish.log" ||
    { cat "$work/publish.log"; exit 1; }
echo "== serving $server_dir at $url"

fresh_install() {
    rm -rf "$install"
    cp -a "$versions/1000" "$install"
    cp "$server_dir/UpdateUrl.ten" "$install/"
    version_record 1000 >"$install/vtm.brn"
    # Damaged, so that the check-list repair runs and can be killed too.
    printf '%s' "$damaged_text" >"$install/$damaged"
}

# What the run was doing when it was killed, from its status lines: a
# "Current File" line or a kb count starts a download, line 0 emptied after
# it means the download ended and the archive unpacks, "Check Files..." is
# the verification.
phase_of() { # log
    awk '
        /^line 2: Check Files/ { phase = "verifying" }
        phase == "verifying" { next }
        /^line 1: Current File/ || /^line 0: .* kb$/ { phase = "downloading"; next }
        /^line 0: Unzip/ { phase = "unpacking"; next }
        /^line 0: $/ && phase == "downloading" { phase = "unpacking" }
        END { print phase == "" ? "starting" : phase }' "$1"
}

# A complete run's installation: the newest version, the check list's
# digests, nothing left over.
check_complete() { # -> prints failures
    python3 "$tools/soak_check.py" "$versions" "$install" complete || true
    local list=$server_dir/CheckFiles/CheckFileListW.ten
    if ! (cd "$install" && check_list_md5 "$patchtool" "$list" | md5sum --quiet -c - 2>&1); then
        echo "  the installation does not match the check list (md5sum)"
    fi
}

now() { date +%s.%N; }
elapsed() { python3 -c 'import sys; print("%.2f" % (float(sys.argv[2]) - float(sys.argv[1])))' "$1" "$2"; }

echo "== timing one whole update"
fresh_install
start=$(now)
"$console" --install-dir "$install" >"$work/calibrate.log" 2>&1
status=$?
whole=$(elapsed "$start" "$(now)")
report=$(check_complete)
if [ "$status" -ne 0 ] || [ "$(printf '%s\n' "$report" | grep -c '^  ')" -ne 0 ]; then
    echo "soak: a whole update without kills failed (status $status, log $work/calibrate.log):"
    printf '%s\n' "$report"
    exit 1
fi
echo "   $whole s"
fresh_install

passed=0 failed=0 kills=0 completed=0
declare -A phases=()
for round in $(seq "$rounds"); do
    log=$work/round-$round.log
    delay=$(python3 -c 'import random, sys; print("%.3f" % random.uniform(0.02, float(sys.argv[1])))' "$whole")
    "$console" --install-dir "$install" >"$log" 2>&1 &
    pid=$!
    sleep "$delay"
    if kill -0 "$pid" 2>/dev/null && kill -KILL "$pid" 2>/dev/null; then
        wait "$pid" 2>/dev/null
        kills=$((kills + 1))
        phase=$(phase_of "$log")
        phases[$phase]=$((${phases[$phase]:-0} + 1))
        what="killed after ${delay}s ($phase)"
        report=$(python3 "$tools/soak_check.py" "$versions" "$install" killed "$damaged" "$damaged_text")
    else
        wait "$pid"
        status=$?
        completed=$((completed + 1))
        what="ran to its end (status $status)"
        report=$(check_complete)
        [ "$status" -eq 0 ] || report+=$'\n'"  the run failed (status $status): $(tail -3 "$log" | tr '\n' ' ')"
        fresh_install
    fi
    if printf '%s\n' "$report" | grep -q '^  '; then
        failed=$((failed + 1))
        echo "round $round: $what: FAILED: $(printf '%s\n' "$report" | head -1)  (log: $log)"
        printf '%s\n' "$report" | grep '^  '
        # Each failure is counted once: the next round starts afresh.
        if [ "$failed" -le 3 ]; then
            mkdir -p "$work/failed-$round" && cp -a "$install" "$work/failed-$round/"
        fi
        fresh_install
    else
        passed=$((passed + 1))
        echo "round $round: $what: ok, $report"
    fi
done

echo "== one last run without a kill"
"$console" --install-dir "$install" >"$work/final.log" 2>&1
status=$?
report=$(check_complete)
[ "$status" -eq 0 ] || report+=$'\n'"  the last run failed (status $status): see $work/final.log"
final=ok
if printf '%s\n' "$report" | grep -q '^  '; then
    final=FAILED
    failed=$((failed + 1))
    printf '%s\n' "$report"
else
    passed=$((passed + 1))
fi
echo "   $final: $(printf '%s\n' "$report" | head -1)"

phase_list=""
for phase in starting downloading unpacking verifying; do
    phase_list+="${phases[$phase]:-0} $phase, "
done
echo
echo "soak: $rounds rounds: $kills kills (${phase_list%, }), $completed ended before their kill; then 1 last run"
if [ "$failed" -eq 0 ]; then
    echo "soak: $passed passed, $failed failed"
    rm -rf "$work"
    exit 0
fi
echo "soak: $passed passed, $failed failed (logs and failed installations: $work)"
exit 1
