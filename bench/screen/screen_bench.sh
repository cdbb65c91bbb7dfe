#!/usr/bin/env bash
# GO on a real X server: starts its own Xvfb (each size given, default 1366x768 and
# 1920x1080), kavex-sim and the program as scripts/run does, presses GO (F11) and reads the
# program's CPU from /proc (every thread, from schedstat) and the measurement rate from the
# simulator's frame count. The reference is bare_go, the same exchange and 10 ms pause from a
# bare client against a simulator of its own, run before and after GO in the same run.
# Then, with screen_modes (the program's windows in a driver of their own): the monitor and a
# triggered recording with its graph on screen, the simulator sending at its fastest (CPU, the
# lines recorded per second, and whether every frame the simulator streamed is a line of the
# record file: "no frame lost"), and whole redraws of the big charts.
#   bench/screen/screen_bench.sh BUILD_DIR [SECONDS] [WxH ...]
#   KAVEX_BEFORE=DIR  also runs the program of DIR (an earlier build's bin) first, as "before"
#                     (GO, the monitor and the recording; its screen_modes must take SIM_COMMANDS)
#   KAVEX_PERF=FILE   also records the program with perf during GO (FILE-before, FILE-after) and
#                     the drivers of the monitor and the recording (FILE-MODE-LABEL-SIZE)
#   KAVEX_SHOT=PREFIX screenshots of the whole screen during GO
set -euo pipefail
build=$(cd "${1:?usage: screen_bench.sh BUILD_DIR [SECONDS] [WxH ...]}" && pwd)
secs=${2:-8}
shift $(( $# >= 2 ? 2 : 1 ))
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(1366x768 1920x1080)
bin=$build/bin
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts kavex-sim on a free port as the demo does; sets sim_pid, sim_port, sim_in (a FIFO to
# its live commands) and sim_out (its output).
start_sim() {
    local tag=$1
    sim_in=$work/$tag.in
    sim_out=$work/$tag.out
    mkfifo "$sim_in"
    "$bin/kavex-sim" --tcp 0 --trigger self --piece-rate 4 --spread 1.5 --drift 2.5 \
        --drift-period 120 --reject-rate 5 --eeprom "$work/$tag-eeprom.dat" \
        <"$sim_in" >"$sim_out" 2>&1 &
    sim_pid=$!
    pids+=($sim_pid)
    exec {sim_fd}>"$sim_in" # keeps its input open
    for _ in $(seq 1 100); do
        sim_port=$(sed -n 's/^kavex-sim: tcp 127.0.0.1:\([0-9]*\).*/\1/p' "$sim_out")
        [ -n "$sim_port" ] && return 0
        sleep 0.05
    done
    echo "screen_bench: the simulator did not start" >&2
    exit 1
}

# The simulator's status line, asked anew.
sim_status() {
    local fd=$1 out=$2 before
    before=$(grep -c '^time ' "$out" || true)
    echo status >&"$fd"
    for _ in $(seq 1 100); do
        [ "$(grep -c '^time ' "$out" || true)" -gt "$before" ] && break
        sleep 0.01
    done
    grep '^time ' "$out" | tail -n 1
}

# The simulator's count of frames handled.
sim_frames() {
    sim_status "$1" "$2" | sed 's/.*frames \([0-9]*\).*/\1/'
}

# The simulator's count of frames streamed (every measurement sent by itself while streaming).
sim_streamed() {
    sim_status "$1" "$2" | sed -n 's/.*streamed \([0-9]*\).*/\1/p'
}

# CPU nanoseconds of every thread of a process.
cpu_ns() {
    cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{s += $1} END {printf "%d\n", s}'
}

# One program under GO on the current display: prints its line.
go_on_screen() {
    local label=$1 progbin=$2 size=$3
    start_sim "prog$RANDOM"
    local prog_fd=$sim_fd prog_out=$sim_out
    local demo=$work/demo-$label
    mkdir -p "$demo"
    cp -f "$progbin/kavex" "$progbin/KavexV48.rcc" "$progbin"/logo*.bmp "$demo/"
    printf '1\r\n1\r\n1\r\n127.0.0.1\r\n%s\r\n' "$sim_port" >"$demo/ComSettings.cfg"
    QT_QPA_PLATFORM=xcb "$demo/kavex" >"$work/kavex-$label.log" 2>&1 &
    local prog=$!
    pids+=($prog)
    local wid
    wid=$(timeout 20 xdotool search --sync --name "KAVEX-Rudaz V4.8" | head -n 1)
    sleep 2 # the connect and the parameters read at start

    local bare1 bare2 f0 f1 c0 c1 t0 t1
    bare1=$("$bin/bare_go" "$ref_port" "$secs")
    xdotool windowfocus --sync "$wid" key F11
    sleep 1
    f0=$(sim_frames "$prog_fd" "$prog_out")
    c0=$(cpu_ns "$prog")
    t0=$(date +%s.%N)
    if [ -n "${KAVEX_PERF:-}" ]; then
        perf record -F 499 --call-graph dwarf,16384 -o "$KAVEX_PERF-$label" -p "$prog" \
            -- sleep "$secs" >/dev/null 2>&1
    else
        sleep "$secs"
    fi
    f1=$(sim_frames "$prog_fd" "$prog_out")
    c1=$(cpu_ns "$prog")
    t1=$(date +%s.%N)
    if [ -n "${KAVEX_SHOT:-}" ]; then
        import -display "$DISPLAY" -window root "$KAVEX_SHOT-$label-$size.png"
    fi
    xdotool key F12
    sleep 0.5
    bare2=$("$bin/bare_go" "$ref_port" "$secs")
    awk -v label="$label" -v size="$size" -v f="$((f1 - f0))" -v c="$((c1 - c0))" \
        -v t0="$t0" -v t1="$t1" -v b1="${bare1%% *}" -v b2="${bare2%% *}" 'BEGIN {
        t = t1 - t0; rate = f / t; bare = (b1 + b2) / 2
        printf "GO %-6s %-9s  rate %6.2f/s  bare %6.2f/s  ratio %.3f  cpu %5.2f %% of a core  %5.0f us per measurement\n",
               label, size, rate, bare, rate / bare, 100 * c / 1e9 / t, c / 1e3 / f }'
    kill "$prog" 2>/dev/null || true
    wait "$prog" 2>/dev/null || true
    kill "$sim_pid" 2>/dev/null || true
}

start_sim ref
ref_port=$sim_port

for size in "${sizes[@]}"; do
    numfile=$work/display
    : >"$numfile"
    Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp 3>"$numfile" 2>"$work/xvfb.log" &
    xvfb=$!
    pids+=($xvfb)
    for _ in $(seq 1 100); do
        [ -s "$numfile" ] && break
        sleep 0.1
    done
    [ -s "$numfile" ] || { echo "screen_bench: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    export DISPLAY=":$(head -n 1 "$numfile")"

    # The program as it was (KAVEX_BEFORE=its bin directory) beside this build, in turns.
    if [ -n "${KAVEX_BEFORE:-}" ]; then
        go_on_screen before "$KAVEX_BEFORE" "$size"
    fi
    go_on_screen after "$bin" "$size"

    # The monitor (pieces at the simulator's fastest rate, the trend chart on screen) and a
    # triggered recording with the graph panel on screen, the earlier build first when given.
    # A recording is held against the simulator's count of frames streamed: the driver stops
    # the pieces before STOP, so every frame sent must be a line of the file.
    if [ -x "$bin/screen_modes" ]; then
        for mode in monitor record; do
            for label in ${KAVEX_BEFORE:+before} after; do
                modesbin=$bin
                [ "$label" = before ] && modesbin=$KAVEX_BEFORE
                start_sim "fast$RANDOM"
                echo "rate 1000" >&"$sim_fd" # the fastest
                mdir=$work/modes-$mode-$label
                mkdir -p "$mdir"
                perf=()
                [ -n "${KAVEX_PERF:-}" ] && perf=(perf record -F 499 --call-graph dwarf,16384
                    -o "$KAVEX_PERF-$mode-$label-$size" --)
                line=$(QT_QPA_PLATFORM=xcb "${perf[@]}" "$modesbin/screen_modes" "$sim_port" "$secs" "$mode" \
                    "$mdir" "$modesbin/KavexV48.rcc" "$sim_in" 2>"$work/modes-$mode.log") ||
                    line="failed: $(tail -n 3 "$work/modes-$mode.log")"
                if [ "$mode" = record ]; then
                    sent=$(sim_streamed "$sim_fd" "$sim_out")
                    lines=$(sed -n 's/.*lines \([0-9]*\).*/\1/p' <<<"$line")
                    if [ -z "$lines" ] || [ -z "$sent" ]; then
                        line="$line  (frames streamed unknown)"
                    elif [ "$lines" -eq "$sent" ]; then
                        line="$line  streamed $sent: no frame lost"
                    else
                        line="$line  streamed $sent: $((sent - lines)) FRAMES LOST"
                    fi
                fi
                printf '%-7s %-6s %-9s  %s\n' "$mode" "$label" "$size" "$line"
                kill "$sim_pid" 2>/dev/null || true
            done
        done
        # Whole redraws of the big charts (the recorded-signal graph with two laps, the full
        # trend chart), each filling its window.
        start_sim "charts$RANDOM"
        mkdir -p "$work/modes-charts"
        QT_QPA_PLATFORM=xcb "$bin/screen_modes" "$sim_port" 0 charts "$work/modes-charts" \
            "$bin/KavexV48.rcc" 2>"$work/modes-charts.log" | sed "s/^/$size  /" ||
            tail -n 3 "$work/modes-charts.log"
        kill "$sim_pid" 2>/dev/null || true
    fi

    kill "$xvfb" 2>/dev/null || true
    wait "$xvfb" 2>/dev/null || true
done
