#!/bin/sh
# Creates the tests' Wine prefix once (a prefix that finished its first start is reused as it is), then
# starts its wineserver to stay for the whole run. A server started by a test's own program would
# keep that program's output open (CTest's pipe) for as long as any other program of the prefix
# runs, and CTest would wait on it; this one has no output of ours. windows.wine_server_stop ends it.
set -eu
server="$(dirname "$WINE")/wineserver"
[ -x "$server" ] || server=wineserver
if [ ! -f "$WINEPREFIX/.pravelo-ready" ]; then
    rm -rf "$WINEPREFIX"
    "$WINE" wineboot --init </dev/null >/dev/null 2>&1
    # wineboot returns before the prefix's registry is written; the server ends once it is.
    "$server" --wait
    touch "$WINEPREFIX/.pravelo-ready"
fi
# A server already running for the prefix (an earlier run's) stays as it is.
"$server" --persistent </dev/null >/dev/null 2>&1 || true
# The prefix's own services (services.exe, rpcss, the device hosts) stay as long as the server does,
# holding the output of the program that started them: they are started here too.
"$WINE" wineboot </dev/null >/dev/null 2>&1
