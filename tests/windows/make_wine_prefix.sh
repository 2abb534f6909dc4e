#!/bin/sh
# Creates the tests' Wine prefix once; a prefix that finished its first start is reused as it is.
set -eu
if [ -f "$WINEPREFIX/.pravelo-ready" ]; then
    exit 0
fi
rm -rf "$WINEPREFIX"
"$WINE" wineboot --init
# wineboot returns before the prefix's registry is written; the server ends once it is.
"$(dirname "$WINE")/wineserver" --wait 2>/dev/null || wineserver --wait
touch "$WINEPREFIX/.pravelo-ready"
