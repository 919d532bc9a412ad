#!/usr/bin/env bash
# The Debian package as a user gets it. Three steps, each a test of its own (ctest runs `build` first):
#   build BUILD      cpack in BUILD, into BUILD/package-test/
#   lintian BUILD    lintian on that package: any error (E:) fails; the warnings are shown
#   install BUILD    as root with apt: install it, run both programs from it against the reference update
#                    server on 127.0.0.1, purge it, and check that nothing of it is left
# Exit 77 (ctest's skip) when what a step needs is missing.
set -euo pipefail

step=$1
build=$(cd "$2" && pwd)
out="$build/package-test"
skip() {
    echo "SKIP: $*"
    exit 77
}
package() {
    local found=("$out"/tarvex-manager_*.deb)
    [ -f "${found[0]}" ] || { echo "no package in $out: the build step failed or did not run"; exit 1; }
    echo "${found[0]}"
}

case $step in
build)
    rm -rf "$out"
    cpack --config "$build/CPackConfig.cmake" -G DEB -B "$out" >"$build/package-test.log" 2>&1 ||
        { cat "$build/package-test.log"; exit 1; }
    deb=$(package)
    echo "built $deb, $(stat -c %s "$deb") bytes"
    ;;

lintian)
    command -v lintian >/dev/null || skip "lintian is not installed (scripts/setup installs it)"
    deb=$(package)
    # Info tags are left out; warnings are printed for the reader and do not fail the test.
    report=$(lintian --no-tag-display-limit "$deb" 2>&1 | grep -v 'running with root privileges' || true)
    [ -z "$report" ] || echo "$report"
    if grep -q '^E: ' <<<"$report"; then
        echo "lintian reports errors"
        exit 1
    fi
    echo "lintian: no errors"
    ;;

install)
    [ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
    command -v apt-get >/dev/null || skip "no apt-get"
    # Never touch a copy the machine already has: the test removes what it installs.
    if dpkg-query -W -f='${Status}' tarvex-manager 2>/dev/null | grep -q 'installed'; then
        skip "tarvex-manager is already installed here"
    fi
    deb=$(package)
    work=$(mktemp -d)
    server_pid=''
    program_pid=''
    # Whatever happens from here on, the package goes again and the helpers stop.
    cleanup() {
        [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
        [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
        if dpkg-query -W -f='${Status}' tarvex-manager 2>/dev/null | grep -q 'installed\|config-files'; then
            DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q tarvex-manager >/dev/null 2>&1 || true
        fi
        rm -rf "$work"
    }
    trap cleanup EXIT

    # Which of the package's paths the system has before it (folders such as /usr/bin, shared with others).
    dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|; s|/$||' | grep -v '^$' | grep -v '^/$' >"$work/paths"
    while read -r path; do
        if [ -e "$path" ]; then echo "$path"; fi
    done <"$work/paths" >"$work/before"

    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; exit 1; }
    dpkg -L tarvex-manager | grep -v '^/\.$' >"$work/listed"
    echo "installed: $(grep -c . "$work/listed") paths"
    for program in /usr/bin/tarvex-manager /usr/bin/tarvexctl; do
        [ -x "$program" ] || { echo "$program is missing"; exit 1; }
    done

    "$build/tools/update-server/update-server" --port 0 --data "$work/data" --certs "$work/certs" >"$work/server.log" 2>&1 &
    server_pid=$!
    for _ in $(seq 100); do
        grep -q 'listening on' "$work/server.log" && break
        sleep 0.1
    done
    line=$(grep 'listening on' "$work/server.log") || { cat "$work/server.log"; exit 1; }
    url=$(sed -E 's/.*listening on ([^ ]+) \(CA: (.*)\)$/\1/' <<<"$line")
    ca=$(sed -E 's/.*listening on ([^ ]+) \(CA: (.*)\)$/\2/' <<<"$line")

    # Both programs from the package, with a home of their own: the settings point them at the reference
    # server and the simulated programmer.
    export HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=offscreen
    mkdir -p "$HOME/.local/share/Ovelia/tarvex-manager" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    printf '[Device]: virtual\n[Domain]: %s\n[TrustedCa]: %s\n[Settings]: NoProxy\n' "$url" "$ca" \
        >"$HOME/.local/share/Ovelia/tarvex-manager/configTarvex"

    tarvexctl --virtual list | tee "$work/list.txt"
    grep -q 'serial:' "$work/list.txt" || { echo "tarvexctl list shows no unit"; exit 1; }
    tarvexctl catalogue >"$work/catalogue.txt" || { cat "$work/catalogue.txt"; echo "tarvexctl catalogue failed"; exit 1; }
    echo "catalogue from $url: $(($(grep -c . "$work/catalogue.txt") - 1)) files"

    # The program as root keeps the web engine's sandbox off (see its manual page); as anyone else it keeps it.
    QTWEBENGINE_DISABLE_SANDBOX=1 /usr/bin/tarvex-manager >"$work/program.log" 2>&1 &
    program_pid=$!
    sleep 6
    if ! kill -0 "$program_pid" 2>/dev/null; then
        cat "$work/program.log"
        echo "the installed program ended by itself within 6 s"
        program_pid=''
        exit 1
    fi
    kill "$program_pid"
    wait "$program_pid" 2>/dev/null || true
    program_pid=''
    echo "the installed program ran 6 s against $url"

    DEBIAN_FRONTEND=noninteractive apt-get remove --purge -y -q tarvex-manager >"$work/apt.log" 2>&1 ||
        { cat "$work/apt.log"; exit 1; }
    if dpkg-query -W -f='${Status}' tarvex-manager 2>/dev/null | grep -q 'installed\|config-files'; then
        echo "dpkg still knows tarvex-manager after the purge"
        exit 1
    fi
    left=0
    while read -r path; do
        if [ -e "$path" ] || [ -L "$path" ]; then
            if ! grep -qxF "$path" "$work/before"; then
                echo "left after the purge: $path"
                left=1
            fi
        fi
    done <"$work/listed"
    [ "$left" -eq 0 ] || exit 1
    echo "purged: none of the package's $(grep -c . "$work/listed") paths is left"
    ;;

*)
    echo "usage: $0 build|lintian|install BUILD_FOLDER" >&2
    exit 2
    ;;
esac
