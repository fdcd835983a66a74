#!/bin/bash
# Runs one application test program (its discovery or one case) inside a desktop of its own:
# private HOME and XDG folders, a session bus, an X server and, when the case asks, a tray host
# and an accessibility bus. Every daemon is started by this script, recorded by its PID and
# stopped by it when the program ends, so parallel test processes never share anything.
#
# Usage: run-in-private-desktop.sh PROGRAM [ARGUMENTS...]
#
# What a case gets follows the last word of its test-suite name (from --gtest_filter):
#   (anything else)       a session bus only: no X server, DISPLAY unset, Qt offscreen
#   ...Headless           the same (the name also puts the case in the sanitizer pass)
#   ...WithXServer        a session bus and Xvfb (DISPLAY set), Qt offscreen
#   ...OnX11              as above, with Qt on the X server
#   ...WithTray           Qt on the X server and trayer as the tray host
#   ...WithAccessibility  Qt on the X server, an AT-SPI bus and Qt accessibility switched on
#   ...WithWindowManager  Qt on a 1280x800 X server managed by openbox (frames, placement), the
#                         smallest screen the windows must fit
# Discovery (--gtest_list_tests) gets the folders only.
#
# The program sees SORVEL_TEST_ROOT (the folder holding everything of this run, removed at the
# end), TMPDIR (a private folder inside it), SORVEL_TEST_DESKTOP (what was started, e.g.
# "x11 tray") and SORVEL_TEST_DESKTOP_PIDS (the daemons' PIDs). A daemon that cannot be started fails the run: nothing passes without it.
set -uo pipefail

if [ $# -lt 1 ]; then
    echo "usage: $0 PROGRAM [ARGUMENTS...]" >&2
    exit 2
fi

base=${SORVEL_TEST_TMPDIR:-${TMPDIR:-/tmp}}
[[ $base == /* && -d $base ]] || base=/tmp
# Every process this script starts costs a case a few milliseconds of processor time (tens on
# a virtual machine), and every application case runs it: it is started by /bin/bash itself (not
# through env) and starts as few processes as it can, using the shell's own commands where they
# do, and those bash can load (bash-builtins) for making and removing folders and for putting a
# daemon in a process group of its own; without them the system's commands do the same. mktemp
# makes the folder for its owner alone.
loadables=/usr/lib/bash
for command in mkdir rm; do
    enable -f "$loadables/$command" "$command" 2>/dev/null
done
if enable -f "$loadables/mktemp" mktemp 2>/dev/null; then
    mktemp -q -d -v root "$base/sorvel-desktop-XXXXXX" >/dev/null || exit 2
else
    root=$(mktemp -d "$base/sorvel-desktop-XXXXXX") || exit 2
fi
# Run first in a daemon's own (forked) shell: the group it leads takes any helper it spawns.
if enable -f "$loadables/setpgid" setpgid 2>/dev/null; then
    lead_group() { setpgid 0 0; }
    group_command=()
else
    lead_group() { :; }
    group_command=(setsid)
fi
daemon_pids=()
program_pid=""

stop_daemons() {
    local index pid
    # Newest first: tray host and accessibility bus before the X server and the session bus.
    for ((index = ${#daemon_pids[@]} - 1; index >= 0; index--)); do
        pid=${daemon_pids[index]}
        # Each daemon leads its own process group, so helpers it spawned go with it.
        kill -TERM -- "-$pid" 2>/dev/null || kill -TERM "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
        kill -KILL -- "-$pid" 2>/dev/null
    done
    daemon_pids=()
}

finish() {
    if [ -n "$program_pid" ]; then
        kill -TERM "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    fi
    stop_daemons
    if [ -z "${SORVEL_KEEP_TEST_TMP:-}" ]; then
        # A case may leave a folder it made read-only; only then is the tree opened up first.
        rm -rf "$root" 2>/dev/null || {
            chmod -R u+rwX "$root" 2>/dev/null
            rm -rf "$root"
        }
    fi
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

fail() {
    echo "private desktop: $*" >&2
    exit 2
}

# How long a daemon may take to come up: generous for a heavily loaded 2-core machine (the
# waits end as soon as the daemon is ready).
ready_limit=90

# Starts a daemon in a process group of its own that also ends when this script dies, its
# errors going to LOG_FILE.
start_daemon() { # LOG_FILE COMMAND...
    local log=$1
    shift
    {
        lead_group
        exec "${group_command[@]}" setpriv --pdeathsig TERM "$@"
    } 2>"$log" </dev/null &
    daemon_pids+=("$!")
}

# Starts a daemon as start_daemon does, with its descriptor 3 on a pipe where it announces
# readiness, and waits for that line: ready_line holds it, empty when the daemon died first.
# Its output goes to LOG_FILE too.
start_daemon_and_read_line() { # LOG_FILE COMMAND...
    local log=$1 ready
    shift
    exec {ready}< <(
        lead_group
        exec "${group_command[@]}" setpriv --pdeathsig TERM "$@" 3>&1 2>"$log" 1>&2 </dev/null
    )
    daemon_pids+=("$!")
    ready_line=""
    read -r -t "$ready_limit" ready_line <&"$ready"
    exec {ready}<&-
}

bus_name_has_owner() {
    [[ $(dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner "string:$1" 2>/dev/null) == *"boolean true"* ]]
}

# Waits for a condition that a daemon makes true once it is up (no fixed delay). Between two
# looks it waits on a pipe nobody writes to, which costs no process as sleep would.
pause_pipe=""
wait_for() {
    local deadline=$((SECONDS + ready_limit))
    [ -n "$pause_pipe" ] || exec {pause_pipe}<> <(:)
    until "$@"; do
        [ $SECONDS -lt $deadline ] || return 1
        read -r -t 0.02 -u "$pause_pipe" _
    done
    return 0
}

# --- the case and what it asks for ---------------------------------------------------------------
# An X server costs every case a good part of its start-up, so only the cases that ask get one.
mode=headless
for argument in "$@"; do
    case $argument in
    --gtest_list_tests) mode=list ;;
    --gtest_filter=*)
        suite=${argument#--gtest_filter=}
        suite=${suite%%.*}
        suite=${suite##*/}
        case $suite in
        *WithXServer) mode=x11 ;;
        *OnX11) mode="x11 xcb" ;;
        *WithTray) mode="x11 xcb tray" ;;
        *WithAccessibility) mode="x11 xcb atspi" ;;
        *WithWindowManager) mode="x11 xcb wm" ;;
        esac
        ;;
    esac
done

# --- folders, set before any daemon reads them -----------------------------------------------------
export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config XDG_DATA_HOME=$HOME/.local/share XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state XDG_DOCUMENTS_DIR=$HOME/Documents
export XDG_RUNTIME_DIR=$root/runtime
# The program's and every daemon's "temporary folder": nothing lands in the shared /tmp.
export TMPDIR=$root/tmp
# Each folder is listed after its parent, so that all of them are made for their owner alone.
mkdir -m 700 "$HOME" "$XDG_CONFIG_HOME" "$HOME/.local" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" \
    "$XDG_STATE_HOME" "$XDG_DOCUMENTS_DIR" "$XDG_RUNTIME_DIR" "$TMPDIR" ||
    fail "cannot create the private folders"
export SORVEL_TEST_ROOT=$root
unset DISPLAY WAYLAND_DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS DBUS_SYSTEM_BUS_ADDRESS \
    AT_SPI_BUS_ADDRESS PULSE_SERVER GNOME_KEYRING_CONTROL SSH_AUTH_SOCK SESSION_MANAGER \
    QT_LINUX_ACCESSIBILITY_ALWAYS_ON XDG_SESSION_TYPE XDG_CURRENT_DESKTOP
export QT_QPA_PLATFORM=offscreen
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

# --- session bus (before the X server, so bus-activated services never inherit a display) ----------
if [ "$mode" != list ]; then
    command -v dbus-daemon >/dev/null || fail "dbus-daemon is not installed"
    start_daemon_and_read_line "$root/bus.log" dbus-daemon --session --nofork --nopidfile \
        --address="unix:path=$root/bus" --print-address=3
    [ -n "$ready_line" ] || fail "the session bus did not start: $(cat "$root/bus.log")"
    export DBUS_SESSION_BUS_ADDRESS=$ready_line
fi

# --- X server ---------------------------------------------------------------------------------------
if [[ $mode == x11* ]]; then
    command -v Xvfb >/dev/null || fail "Xvfb is not installed"
    screen=1280x1024x24
    [[ $mode == *wm* ]] && screen=1280x800x24
    # No GLX: nothing under test draws with OpenGL, and the extension makes every X server load
    # the software renderer, which doubles its start-up cost; Qt is told not to look for it.
    start_daemon_and_read_line "$root/xvfb.log" \
        Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp -extension GLX
    [ -n "$ready_line" ] || fail "Xvfb did not start: $(cat "$root/xvfb.log")"
    export DISPLAY=:$ready_line QT_XCB_GL_INTEGRATION=none
    [[ $mode == *xcb* ]] && export QT_QPA_PLATFORM=xcb
fi

if [[ $mode == *tray* ]]; then
    command -v trayer >/dev/null || fail "trayer is not installed"
    # trayer owns the tray selection before it maps its window.
    tray_mapped() { [[ $(xwininfo -root -children 2>/dev/null) == *'"trayer"'* ]]; }
    tray_mapped_or_gone() { tray_mapped || ! kill -0 "${daemon_pids[-1]}" 2>/dev/null; }
    # On a heavily loaded machine the display now and then refuses trayer's first connection
    # ("cannot open display") although it answers everyone else: trayer is started again.
    for attempt in 1 2 3; do
        start_daemon "$root/trayer.log" \
            trayer --edge top --align right --widthtype request --height 24 --SetDockType true
        if wait_for tray_mapped_or_gone && tray_mapped; then break; fi
        kill -0 "${daemon_pids[-1]}" 2>/dev/null &&
            fail "trayer did not map its window: $(cat "$root/trayer.log")"
        # The one that ended is not a daemon of this desktop: it leaves the list given to the
        # program, and whatever it left in its group goes with it.
        kill -KILL -- "-${daemon_pids[-1]}" 2>/dev/null
        unset 'daemon_pids[-1]'
        [ "$attempt" -lt 3 ] || fail "trayer did not start: $(cat "$root/trayer.log")"
    done
fi

if [[ $mode == *wm* ]]; then
    command -v openbox >/dev/null || fail "openbox is not installed"
    # A window manager announces itself on the root window once it manages the screen.
    wm_ready() { [[ $(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null) == *"window id"* ]]; }
    wm_ready_or_gone() { wm_ready || ! kill -0 "${daemon_pids[-1]}" 2>/dev/null; }
    # Like trayer, openbox now and then cannot open the display on a loaded machine and ends at
    # once: it is started again.
    for attempt in 1 2 3; do
        start_daemon "$root/openbox.log" openbox --sm-disable
        if wait_for wm_ready_or_gone && wm_ready; then break; fi
        kill -0 "${daemon_pids[-1]}" 2>/dev/null &&
            fail "openbox did not manage the screen: $(cat "$root/openbox.log")"
        # The one that ended is not a daemon of this desktop: it leaves the list given to the
        # program, and whatever it left in its group goes with it.
        kill -KILL -- "-${daemon_pids[-1]}" 2>/dev/null
        unset 'daemon_pids[-1]'
        [ "$attempt" -lt 3 ] || fail "openbox did not start: $(cat "$root/openbox.log")"
    done
fi

if [[ $mode == *atspi* ]]; then
    launcher=/usr/libexec/at-spi-bus-launcher
    [ -x "$launcher" ] || fail "at-spi2-core is not installed"
    start_daemon "$root/atspi.log" "$launcher" --launch-immediately
    wait_for bus_name_has_owner org.a11y.Bus || fail "the AT-SPI bus did not start"
    export QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1
fi

export SORVEL_TEST_DESKTOP="${mode}"
export SORVEL_TEST_DESKTOP_PIDS="${daemon_pids[*]}"

# The program runs in the background so a TERM from ctest reaches the trap at once, and ends
# with this script should it be killed outright.
setpriv --pdeathsig KILL "$@" &
program_pid=$!
wait "$program_pid"
status=$?
program_pid=""
exit "$status"
