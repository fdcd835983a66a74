#!/usr/bin/env bash
# Installs what Sorvel needs, builds it and starts it. Where the session lacks a display, a
# session bus, a sound server or XDG_RUNTIME_DIR, a private one is started for this run (and
# said so): Xvfb with trayer as the tray, a bus through dbus-run-session, PulseAudio with a null
# sink and a null source. Ctrl+C quits Sorvel through its own quit path; everything this script
# started is then stopped by its PID.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSORVEL_WERROR=ON
cmake --build build --target sorvel -j "$(nproc)"
program=$PWD/build/Sources/SorvelApp/sorvel

work=$(mktemp -d "${TMPDIR:-/tmp}/sorvel-run-XXXXXX")
chmod 700 "$work"
started=() # PIDs of what this script started, oldest first
app_pid=""

stop_started() {
    local index pid
    for ((index = ${#started[@]} - 1; index >= 0; index--)); do
        pid=${started[index]}
        if kill -TERM "$pid" 2>/dev/null; then
            wait "$pid" 2>/dev/null || true
        fi
    done
    rm -rf "$work"
}
trap stop_started EXIT

# Waits up to 10 s for a condition a daemon makes true once it is ready.
wait_for() {
    local tries=200
    until "$@" >/dev/null 2>&1; do
        tries=$((tries - 1))
        [ $tries -gt 0 ] || return 1
        sleep 0.05
    done
}

if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
    export XDG_RUNTIME_DIR=$work/runtime
    mkdir -m 700 "$XDG_RUNTIME_DIR"
    echo "run.sh: no XDG_RUNTIME_DIR; using a private one at $XDG_RUNTIME_DIR"
fi

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
    mkfifo "$work/display"
    setsid Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$work/display" \
        2>"$work/xvfb.log" &
    started+=("$!")
    read -r -t 20 display <"$work/display" || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
    export DISPLAY=:$display
    setsid trayer --edge top --align right --widthtype request --height 24 \
        --SetDockType true 2>"$work/trayer.log" &
    started+=("$!")
    wait_for eval "xwininfo -root -children | grep -q '\"trayer\"'" ||
        echo "run.sh: trayer did not start; Sorvel will open its main window instead" >&2
    echo "run.sh: no display; started a private X server on $DISPLAY (Xvfb) with trayer as tray"
fi

if ! pactl info >/dev/null 2>&1; then
    cat >"$work/sound.pa" <<PA
load-module module-native-protocol-unix socket=$work/pulse.sock auth-anonymous=1
load-module module-null-sink sink_name=speakers
load-module module-null-source source_name=microphone
set-default-sink speakers
set-default-source microphone
PA
    PULSE_RUNTIME_PATH=$work/pulse PULSE_STATE_PATH=$work/pulse setsid pulseaudio -n \
        -F "$work/sound.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
        --log-target="file:$work/pulseaudio.log" &
    started+=("$!")
    export PULSE_SERVER=unix:$work/pulse.sock
    wait_for pactl info || { echo "run.sh: PulseAudio did not start" >&2; exit 1; }
    echo "run.sh: no sound server; started a private PulseAudio with a null sink and source"
fi

# Sorvel runs in a session of its own, so Ctrl+C reaches only this script, which passes it on
# as one SIGINT: Sorvel then quits through its quit gate.
if [ -z "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then
    echo "run.sh: no session bus; starting a private one for this run (dbus-run-session)"
    setsid dbus-run-session -- "$program" "$@" &
    launcher=$!
    started+=("$launcher")
    wait_for pgrep -P "$launcher" -x sorvel || true
    app_pid=$(pgrep -P "$launcher" -x sorvel || true)
else
    setsid "$program" "$@" &
    launcher=$!
    started+=("$launcher")
    app_pid=$launcher
fi
echo "run.sh: Sorvel is running (pid ${app_pid:-?}); press Ctrl+C to quit it"

trap '[ -n "$app_pid" ] && kill -INT "$app_pid" 2>/dev/null' INT TERM
while :; do
    status=0
    wait "$launcher" || status=$?
    kill -0 "$launcher" 2>/dev/null || break
done
exit "$status"
