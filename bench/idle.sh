#!/usr/bin/env bash
# What the program costs while it waits: under Xvfb, after 10 s of settling, the CPU share of one core (from
# the scheduler's nanosecond counts of every thread, not clock ticks) and the wake-ups per second (context
# switches of all its threads) over 120 s, the web engine's own processes counted too. Four scenarios: pointed
# at the reference update server on 127.0.0.1 and showing its page, with the virtual programmer and with the USB
# backend and nothing plugged in; and with the virtual programmer while the server refuses every connection, and
# while it takes connections and never answers. Goals: <= 0.02 % of a core with the server answering, <= 0.1 %
# while it refuses or stays silent, and with the server answering at most one wake-up (of all the program's
# threads and processes) per 300 ms poll cycle; exits non-zero when one is missed. The window is also cut into six
# slices, whose min / median / max share shows how steady it was; the detection poll's own thread ("poll") is
# counted apart. The anchor, measured the same way in the same run: a bare QWebEngineView showing the same page
# (bench-startup --bare, drawn in software as the program is under Xvfb), not judged; and the floor, a bare thread
# that wakes as the poll does with a programmer and does nothing else (bench-wake), not judged either. After the
# floor has run, each scenario also prints what as many wake-ups as its threads took would cost a bare thread here
# (at the price of one the floor paid): the part of its share that no work saved can lower.
# Usage: bench/idle.sh [settle-seconds] [measure-seconds]; TARVEX_BUILD names another build directory;
# TARVEX_IDLE_ONLY=TEXT runs only the scenarios whose name holds TEXT (and no anchor).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-10}
measure=${2:-120}
build=${TARVEX_BUILD:-$root/build}
only=${TARVEX_IDLE_ONLY:-}
program="$build/src/app/tarvex-manager"
anchor="$build/bench/bench-startup"
slices=6
cycle_ms=300
if [ "$(id -u)" -eq 0 ]; then
    export QTWEBENGINE_DISABLE_SANDBOX=1 # the web engine will not start as root with its sandbox
fi

# The program and every process below it (the web engine's).
family() {
    local pids=("$1") i=0 child
    while [ $i -lt ${#pids[@]} ]; do
        for child in $(pgrep -P "${pids[$i]}" 2>/dev/null); do pids+=("$child"); done
        i=$((i + 1))
    done
    echo "${pids[@]}"
}
# Every thread of every process of the family, one line each: process/thread, nanoseconds on a CPU (the
# scheduler's count, not clock ticks), context switches, name.
snapshot() {
    local pid
    for pid in $(family "$1"); do
        awk -v pid="$pid" '
            FILENAME ~ /schedstat$/ { split(FILENAME, p, "/"); ns[p[5]] = $1; next }
            /^Name:/ { split(FILENAME, p, "/"); name[p[5]] = $2 }
            /^(voluntary|nonvoluntary)_ctxt_switches/ { split(FILENAME, p, "/"); sw[p[5]] += $2 }
            END { for (t in ns) print pid "/" t, ns[t], sw[t] + 0, name[t] }' \
            /proc/"$pid"/task/*/schedstat /proc/"$pid"/task/*/status 2>/dev/null || true
    done
}
# What the family did between two snapshots: nanoseconds, switches, and the switches of the thread named "poll".
# A thread seen only in the later one counts from its start. A process that ends (the engine replaces its
# renderers and helpers now and then) takes along what it did since the earlier snapshot, hence a snapshot a
# second.
between() {
    awk 'NR == FNR { ns[$1] = $2; sw[$1] = $3; next }
         { dn = $2 - ns[$1]; ds = $3 - sw[$1]; t += dn; s += ds; if ($4 == "poll") p += ds }
         END { printf "%d %d %d\n", t, s, p }' "$1" "$2"
}

# A display nobody else uses.
free_display() {
    local n
    for _ in $(seq 100); do
        n=$((200 + RANDOM % 600))
        [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { echo ":$n"; return; }
    done
    echo ":$((200 + RANDOM % 600))"
}

# The reference server, for the page and the catalogue the program asks for at start.
work=$(mktemp -d)
"$build/tools/update-server/update-server" --port 0 --data "$work/data" --certs "$work/certs" \
    > "$work/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    grep -q 'listening on' "$work/server.log" && break
    sleep 0.2
done
line=$(grep -m1 'listening on' "$work/server.log")
address=$(sed -E 's/.*listening on ([^ ]+) .*/\1/' <<<"$line")
ca=$(sed -E 's/.*\(CA: (.*)\)$/\1/' <<<"$line")

# A port where nothing listens, and a listener that takes connections and never says a word.
refused_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
python3 - "$work/silent.port" <<'PY' &
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
open(sys.argv[1], "w").write(str(s.getsockname()[1]))
held = []
while True:
    c, _ = s.accept()
    held.append(c)
PY
silent=$!
trap 'kill "$server" "$silent" 2>/dev/null || true; rm -rf "$work"' EXIT
for _ in $(seq 50); do
    [ -s "$work/silent.port" ] && break
    sleep 0.1
done
silent_port=$(cat "$work/silent.port")
missed=0
wake_us="" # what one wake-up of a bare thread costs here, once the floor has run

# Measures the process $1 and its family over the window, in slices; prints one line. $2: the label, $3: the CPU goal
# in % (empty: not judged), $4: 1 when the wake-ups per poll cycle are judged. Returns 1 when a goal is missed.
measure_family() {
    local pid=$1 name=$2 goal=$3 judge_wakes=$4 dir i step d t=0 s=0 p=0 slice_t=0 shares="" spans="" begun mark
    dir=$(mktemp -d)
    step=$((measure / slices))
    snapshot "$pid" > "$dir/prev"
    begun=$EPOCHREALTIME
    mark=$begun
    for i in $(seq $((step * slices))); do
        sleep 1
        snapshot "$pid" > "$dir/now"
        read -r d ds dp < <(between "$dir/prev" "$dir/now")
        t=$((t + d)); s=$((s + ds)); p=$((p + dp)); slice_t=$((slice_t + d))
        mv "$dir/now" "$dir/prev"
        if [ $((i % step)) -eq 0 ]; then
            shares="$shares $slice_t"
            spans="$spans $(awk -v a="$mark" -v b="$EPOCHREALTIME" 'BEGIN {print b - a}')"
            mark=$EPOCHREALTIME
            slice_t=0
        fi
    done
    rm -rf "$dir"
    # Shares of the time that really passed (a second's sleep and a snapshot each time).
    awk -v n="$name" -v t="$t" -v s="$s" -v p="$p" -v m="$(awk -v a="$begun" -v b="$mark" 'BEGIN {print b - a}')" \
        -v goal="$goal" -v judge="$judge_wakes" -v cycle="$cycle_ms" -v slices="$shares" -v spans="$spans" \
        -v load="$(cut -d' ' -f1 /proc/loadavg)" -v wake="$wake_us" 'BEGIN {
        cpu = 100 * t / 1e9 / m
        k = split(slices, v, " ")
        split(spans, w, " ")
        for (i = 1; i <= k; ++i) v[i] = 100 * v[i] / 1e9 / w[i]
        for (i = 1; i <= k; ++i) for (j = i + 1; j <= k; ++j) if (v[j] < v[i]) { x = v[i]; v[i] = v[j]; v[j] = x }
        median = k % 2 ? v[(k + 1) / 2] : (v[k / 2] + v[k / 2 + 1]) / 2
        cycles = m * 1000 / cycle
        per_cycle = s / cycles
        # What as many wake-ups cost a bare thread on this machine (one at the price the floor paid): the part of
        # the share that no work saved could lower.
        priced = wake == "" ? "" : sprintf("; as many bare wake-ups: %.4f %%", 100 * s * wake / 1e6 / m)
        printf "%s %.4f %% of a core (%s; %d slices min / median / max %.4f / %.4f / %.4f %%), %.1f wake-ups/s, %.2f per %d ms poll cycle (%s), poll thread %.2f per cycle (%.1f ms on a CPU, %d switches in %.0f s%s; load %s)\n", \
            n ":", cpu, goal == "" ? "not judged" : "goal <= " goal " %", k, v[1], median, v[k], s / m, per_cycle, cycle, \
            judge ? "goal <= 1" : "not judged", p / cycles, t / 1e6, s, m, priced, load
        exit !((goal == "" || cpu <= goal) && (!judge || per_cycle <= 1))
    }'
}

run() {
    if [ -n "$only" ] && [[ "$1" != *"$only"* ]]; then
        return 0
    fi
    local name=$1 device=$2 domain=$3 goal=$4 judge_wakes=$5 home display xvfb app
    home=$(mktemp -d)
    mkdir -p "$home/data/Ovelia/tarvex-manager" "$home/run"
    chmod 700 "$home/run"
    printf '[Device]: %s\n[Language]: 1\n[Domain]: %s\n[TrustedCa]: %s\n' "$device" "$domain" "$ca" \
        > "$home/data/Ovelia/tarvex-manager/configTarvex"
    display=$(free_display)
    Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display HOME=$home XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" "$program" >/dev/null 2>&1 &
    app=$!
    sleep "$settle"
    if ! measure_family "$app" "$(printf 'idle, %-22s' "$name")" "$goal" "$judge_wakes"; then
        missed=1
    fi
    kill "$app" "$xvfb" 2>/dev/null || true
    wait "$app" "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}

# The anchor: the engine alone, showing the same page in a bare view at the same screen.
run_anchor() {
    local home display xvfb view
    if [ -n "$only" ]; then
        return
    fi
    if [ ! -x "$anchor" ]; then
        echo "anchor: $anchor is not built (ninja bench-startup); no anchor in this run"
        return
    fi
    home=$(mktemp -d)
    mkdir -p "$home/run"
    chmod 700 "$home/run"
    display=$(free_display)
    Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display HOME=$home XDG_RUNTIME_DIR="$home/run" "$anchor" --bare "$address" --software >/dev/null 2>&1 &
    view=$!
    sleep "$settle"
    measure_family "$view" "$(printf 'anchor, %-20s' "bare view, same page")" "" 0 || true
    kill "$view" "$xvfb" 2>/dev/null || true
    wait "$view" "$xvfb" 2>/dev/null || true
    rm -rf "$home"
}

# The floor: a bare thread that only wakes in the poll's rhythm with a programmer (bench-wake), not judged.
run_floor() {
    if [ -n "$only" ]; then
        return
    fi
    if [ ! -x "$build/bench/bench-wake" ]; then
        echo "floor: $build/bench/bench-wake is not built (ninja bench-wake); no floor in this run"
        return
    fi
    local line
    line=$("$build/bench/bench-wake" 40)
    echo "$line"
    wake_us=$(sed -nE 's/.*\(([0-9.]+) us a wake-up.*/\1/p' <<<"$line")
}

run_anchor
run_floor
run "virtual programmer" virtual "$address" 0.02 1
run "USB, nothing plugged" usb "$address" 0.02 1
run "server refuses" virtual "https://127.0.0.1:$refused_port/" 0.1 0
run "server never answers" virtual "https://127.0.0.1:$silent_port/" 0.1 0
exit "$missed"
