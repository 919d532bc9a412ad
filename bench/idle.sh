#!/usr/bin/env bash
# What the program costs while it waits: under Xvfb, after 10 s of settling, the CPU share of one core (from
# the scheduler's nanosecond counts of every thread, not clock ticks) and the wake-ups per second (context
# switches of all its threads) over 120 s, the web engine's own processes counted too. Four scenarios: pointed
# at the reference update server on 127.0.0.1 and showing its page, with the virtual programmer and with the USB
# backend and nothing plugged in; and with the virtual programmer while the server refuses every connection, and
# while it takes connections and never answers. Goals: <= 0.02 % of a core with the server answering, <= 0.1 %
# while it refuses or stays silent; exits non-zero when one is missed.
# Usage: bench/idle.sh [settle-seconds] [measure-seconds]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
settle=${1:-10}
measure=${2:-120}
program="$root/build/src/app/tarvex-manager"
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
# Nanoseconds on a CPU, every thread of every process of the family.
cpu_ns() {
    local total=0 pid stat n
    for pid in $(family "$1"); do
        for stat in /proc/"$pid"/task/*/schedstat; do
            n=$(awk '{print $1}' "$stat" 2>/dev/null || echo 0)
            total=$((total + ${n:-0}))
        done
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

run() {
    local name=$1 device=$2 domain=$3 goal=$4 home display xvfb app
    home=$(mktemp -d)
    mkdir -p "$home/data/Ovelia/tarvex-manager" "$home/run"
    chmod 700 "$home/run"
    printf '[Device]: %s\n[Language]: 1\n[Domain]: %s\n[TrustedCa]: %s\n' "$device" "$domain" "$ca" \
        > "$home/data/Ovelia/tarvex-manager/configTarvex"
    display=:$((90 + RANDOM % 100))
    Xvfb "$display" -screen 0 1280x800x24 >/dev/null 2>&1 &
    xvfb=$!
    sleep 1
    DISPLAY=$display HOME=$home XDG_DATA_HOME="$home/data" XDG_RUNTIME_DIR="$home/run" "$program" >/dev/null 2>&1 &
    app=$!
    sleep "$settle"
    local t0 s0 t1 s1
    t0=$(cpu_ns "$app"); s0=$(switches "$app")
    sleep "$measure"
    t1=$(cpu_ns "$app"); s1=$(switches "$app")
    kill "$app" "$xvfb" 2>/dev/null || true
    wait "$app" "$xvfb" 2>/dev/null || true
    rm -rf "$home"
    if ! awk -v n="$name" -v t=$((t1 - t0)) -v s=$((s1 - s0)) -v m="$measure" -v goal="$goal" -v load="$(cut -d' ' -f1 /proc/loadavg)" 'BEGIN {
        cpu = 100 * t / 1e9 / m
        printf "idle, %-22s %.4f %% of a core (goal <= %s %%), %.1f wake-ups/s (%.1f ms on a CPU, %d switches in %d s; load %s)\n", n ":", cpu, goal, s / m, t / 1e6, s, m, load
        exit !(cpu <= goal)
    }'; then
        missed=1
    fi
}

run "virtual programmer" virtual "$address" 0.02
run "USB, nothing plugged" usb "$address" 0.02
run "server refuses" virtual "https://127.0.0.1:$refused_port/" 0.1
run "server never answers" virtual "https://127.0.0.1:$silent_port/" 0.1
exit "$missed"
