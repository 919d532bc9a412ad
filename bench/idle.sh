#!/usr/bin/env bash
# What the program costs while it waits: under Xvfb, pointed at the reference update server on 127.0.0.1 and
# showing its page, after 10 s of settling, the CPU share of one core and the wake-ups per second (context
# switches of all its threads) over 60 s, with the virtual programmer and with the USB backend and nothing
# plugged in. The web engine's own processes are counted too. Goal: <= 0.1 % of a core in both.
# Usage: bench/idle.sh [settle-seconds] [measure-seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-10}
measure=${2:-60}
program="$root/build/src/app/tarvex-manager"
hz=$(getconf CLK_TCK)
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
cpu_ticks() {
    local total=0 pid
    for pid in $(family "$1"); do
        total=$((total + $(awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0)))
    done
    echo "$total"
}
switches() {
    local total=0 n pid status
    for pid in $(family "$1"); do
        for status in /proc/"$pid"/task/*/status; do
            n=$(awk '/^(voluntary|nonvoluntary)_ctxt_switches/ {s += $2} END {print s + 0}' "$status" 2>/dev/null || echo 0)
            total=$((total + n))
        done
    done
    echo "$total"
}

# The reference server, for the page and the catalogue the program asks for at start.
work=$(mktemp -d)
"$root/build/tools/update-server/update-server" --port 0 --data "$work/data" --certs "$work/certs" \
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

run() {
    local device=$1 home display xvfb app
    home=$(mktemp -d)
    mkdir -p "$home/data/Ovelia/tarvex-manager" "$home/run"
    chmod 700 "$home/run"
    printf '[Device]: %s\n[Language]: 1\n[Domain]: %s\n[TrustedCa]: %s\n' "$device" "$address" "$ca" \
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
