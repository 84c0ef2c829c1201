#!/bin/sh
# Runs the fuzz target once over the given inputs: it must leave no file behind, neither
# under the temporary directory it is given nor under /tmp by its process id.
set -eu
fuzzer=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
TMPDIR=$tmp "$fuzzer" "$@" &
pid=$!
wait "$pid"
status=0
for left in "/tmp/glintwave-fuzz-$pid.iqs" "$tmp"/* "$tmp"/.[!.]*; do
    if [ -e "$left" ] || [ -L "$left" ]; then
        echo "left behind: $left"
        rm -f "$left"
        status=1
    fi
done
exit "$status"
