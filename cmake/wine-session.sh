#!/bin/sh
# wine-session.sh start|stop, with WINEPREFIX set.
# start: make the prefix if it is missing and keep one wineserver (and Wine's
# services) alive for the whole test run, so that each test starts fast. All
# output goes to /dev/null: a Wine process started inside a test would
# otherwise inherit the test's pipe and hold ctest until the server exits.
# stop: end that server (it serves this prefix only).
set -e
: "${WINEPREFIX:?}"
case "$1" in
start)
    mkdir -p "$WINEPREFIX"
    # A server left by an earlier step (test discovery) makes a second one
    # refuse to start; nothing runs in this prefix yet, so end it and start
    # the long-lived one.
    if ! wineserver -p30 </dev/null >/dev/null 2>&1; then
        wineserver -k </dev/null >/dev/null 2>&1 || true
        wineserver -w </dev/null >/dev/null 2>&1 || true
        wineserver -p30 </dev/null >/dev/null 2>&1
    fi
    wineboot -i </dev/null >/dev/null 2>&1
    wine cmd /c exit </dev/null >/dev/null 2>&1 ;;
stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true ;;
*)
    echo "usage: wine-session.sh start|stop" >&2
    exit 2 ;;
esac
