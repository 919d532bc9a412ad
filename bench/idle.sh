#!/usr/bin/env bash
# What the program costs while it waits: under Xvfb, after 10 s of settling, the CPU share of one core and the
# wake-ups per second (context switches of all its threads) over 60 s, with the virtual programmer and with
# the USB backend and nothing plugged in. Goal: <= 0.1 % of a core in both.
# Usage: bench/idle.sh [settle-seconds] [measure-seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-10}
measure=${2:-60}
program="$root/build/src/app/tarvex-manager"
hz=$(getconf CLK_TCK)

cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
switches() {
    local total=0 n
    for status in /proc/"$1"/task/*/status; do
        n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}' "$status" 2>/dev/null || echo 0)
        total=$((total + n))
    done
    echo "$total"
}

run() {
    local device=$1 home display xvfb app
    home=$(mktemp -d)
    mkdir -p "$home/data/Ovelia/tarvex-manager" "$home/run"
    chmod 700 "$home/run"
    # An address nobody answers on: the program must not be busy with the network while it waits.
    printf '[Device]: %s\n[Language]: 1\n[Domain]: https://127.0.0.1:9/\n' "$device" \
        > "$home/data/Ovelia/tarvex-manager/configTarvex"
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display HOME=$home XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" "$program" >/dev/null 2>&1 &
    app=$!
    sleep "$settle"
    local t0 s0 t1 s1
    t0=$(cpu_ticks "$app"); s0=$(switches "$app")
    sleep "$measure"
    t1=$(cpu_ticks "$app"); s1=$(switches "$app")
    kill "$app" "$xvfb" 2>/dev/null || true
    wait "$app" "$xvfb" 2>/dev/null || true
    rm -rf "$home"
    awk -v d="$device" -v t=$((t1 - t0)) -v s=$((s1 - s0)) -v hz="$hz" -v m="$measure" 'BEGIN {
        cpu = 100 * t / hz / m
        printf "idle, %-7s programmer: %.3f %% of a core, %.1f wake-ups/s (%d ticks, %d switches in %d s)\n", d, cpu, s / m, t, s, m
    }'
}

run virtual
run usb
