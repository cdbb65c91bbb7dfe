#!/usr/bin/env bash
# Start-up on a real X server (Xvfb at 1366x768): from the exec of the program to its main
# window mapped and to its first status request (command 7) at kavex-sim, each run with a
# fresh simulator that answers. The window's map is seen by xev on the root window, the
# request by the simulator's --verbose log; both are stamped as they arrive. Then one run under
# strace shows what the time is spent on (strace slows the program down a little).
#   bench/screen/startup_bench.sh BUILD_DIR [RUNS]
#   KAVEX_BEFORE=DIR  also runs the program of DIR (an earlier build's bin), in turns
set -euo pipefail
build=$(cd "${1:?usage: startup_bench.sh BUILD_DIR [RUNS]}" && pwd)
runs=${2:-7}
bin=$build/bin
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Every line of standard input, stamped with the time it arrived.
stamp() { perl -MTime::HiRes=time -ne '$| = 1; printf "%.6f %s", time, $_'; }
now() { perl -MTime::HiRes=time -e 'printf "%.6f\n", time'; }

numfile=$work/display
Xvfb -displayfd 3 -screen 0 1366x768x24 -nolisten tcp 3>"$numfile" 2>"$work/xvfb.log" &
pids+=($!)
for _ in $(seq 1 100); do
    [ -s "$numfile" ] && break
    sleep 0.1
done
[ -s "$numfile" ] || { echo "startup_bench: Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$numfile")"

# One start of the program in BIN: prints "window MS request MS" from its exec; with a third
# argument the program runs under strace, whose trace goes there.
one_start() {
    local progbin=$1 tag=$2 trace=${3:-}
    local sim_log=$work/$tag-sim.log maps=$work/$tag-maps.log demo=$work/demo-$tag
    mkdir -p "$demo"
    cp -f "$progbin/kavex" "$progbin/KavexV48.rcc" "$progbin"/logo*.bmp "$demo/"
    # The log exists before the stamping process opens it: the port is looked for at once.
    : >"$sim_log"
    "$bin/kavex-sim" --tcp 0 --verbose --eeprom "$work/$tag-eeprom.dat" </dev/null \
        > >(stamp >"$sim_log") 2>&1 &
    local sim=$!
    pids+=("$sim")
    local port=""
    for _ in $(seq 1 100); do
        port=$(sed -n 's/.*kavex-sim: tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$sim_log")
        [ -n "$port" ] && break
        sleep 0.05
    done
    printf '1\r\n1\r\n1\r\n127.0.0.1\r\n%s\r\n' "$port" >"$demo/ComSettings.cfg"
    xev -root -event substructure > >(stamp >"$maps") 2>/dev/null &
    local xev=$!
    sleep 0.3
    local t0
    t0=$(now)
    if [ -n "$trace" ]; then
        XDG_CONFIG_HOME=$demo QT_QPA_PLATFORM=xcb strace -f -tt -o "$trace" \
            -e trace=execve,openat,connect,write,sendto "$demo/kavex" >/dev/null 2>&1 &
    else
        XDG_CONFIG_HOME=$demo QT_QPA_PLATFORM=xcb "$demo/kavex" >/dev/null 2>&1 &
    fi
    local prog=$!
    for _ in $(seq 1 500); do
        grep -q ' cmd 7 ' "$sim_log" && break
        sleep 0.02
    done
    sleep 0.2
    # Under strace the program is strace's child: its id is the first field of the trace.
    if [ -n "$trace" ]; then
        local traced
        traced=$(awk 'NR == 1 {print $1}' "$trace")
        [ -n "$traced" ] && kill "$traced" 2>/dev/null || true
    fi
    kill "$prog" 2>/dev/null || true
    wait "$prog" 2>/dev/null || true
    kill "$sim" "$xev" 2>/dev/null || true
    wait "$sim" "$xev" 2>/dev/null || true
    local tw tr
    tw=$(awk '/MapNotify/ {print $1; exit}' "$maps")
    tr=$(awk '/ cmd 7 / {print $1; exit}' "$sim_log")
    awk -v t0="$t0" -v tw="${tw:-0}" -v tr="${tr:-0}" 'BEGIN {
        printf "window %.1f request %.1f\n", (tw > 0 ? 1000 * (tw - t0) : -1), (tr > 0 ? 1000 * (tr - t0) : -1) }'
}

median() { sort -n | awk '{a[NR] = $1} END {print NR ? a[int((NR + 1) / 2)] : -1}'; }

labels=(after)
[ -n "${KAVEX_BEFORE:-}" ] && labels=(before after)
declare -A results
for i in $(seq 1 "$runs"); do
    for label in "${labels[@]}"; do
        progbin=$bin
        [ "$label" = before ] && progbin=$KAVEX_BEFORE
        results[$label]+="$(one_start "$progbin" "$label$i")"$'\n'
    done
done
for label in "${labels[@]}"; do
    w=$(printf '%s' "${results[$label]}" | awk '{print $2}' | median)
    r=$(printf '%s' "${results[$label]}" | awk '{print $4}' | median)
    printf 'start-up %-6s  exec to main window mapped %6.1f ms  to first status request %6.1f ms  (median of %d)\n' \
        "$label" "$w" "$r" "$runs"
done

# Where the time goes: milestones of one run under strace, in ms from the exec.
if command -v strace >/dev/null; then
    one_start "$bin" traced "$work/trace" >/dev/null
    awk '
        function ms(t,  a) { split(t, a, ":"); return (a[1] * 3600 + a[2] * 60 + a[3]) * 1000 }
        NR == 1 { t0 = ms($2) }
        { t = ms($2) - t0 }
        /openat\(.*\.so/ && !/ENOENT/ && !x11 { libs = t }
        /connect\(.*X11-unix/ && !x11 { x11 = t }
        /openat\(.*KavexV48.rcc/ && !rcc { rcc = t }
        /connect\(.*sin_port/ && !tcp { tcp = t }
        /(write|sendto)\(.*"\\0U\\0002/ && !stop { stop = t }
        /(write|sendto)\(.*"\\0U\\0\\7/ && !status { status = t }
        END {
            printf "under strace, ms from exec: libraries loaded %.0f, X connected %.0f, panel resource opened %.0f, panels loaded and window shown until the TCP connect %.0f, sending off %.0f, status request %.0f\n",
                   libs, x11, rcc, tcp, stop, status
        }' "$work/trace"
fi
