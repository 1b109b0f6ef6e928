#!/bin/bash
# Threads and descriptors of the poll loop's workers under a flood of
# announced peers at dead addresses, and the memory and time of a text
# fetch of a huge and of a trickling page, for one or more core builds side
# by side (e.g. the current tree and an older checkout), in private network
# namespaces made and removed here. Needs root.
#
#   bench/peer_jobs.sh [-n SESSIONS] SOURCE_DIR:BUILD_DIR [SOURCE_DIR:BUILD_DIR ...]
#
# Each BUILD_DIR is a configured core build of SOURCE_DIR with
# libsurvane_core.a built (ninja -C BUILD_DIR survane_core). Prints one line
# per build and scenario.
set -euo pipefail
N=2000
if [ "${1:-}" = "-n" ]; then N=$2; shift 2; fi
[ $# -ge 1 ] || { echo "usage: $0 [-n N] SOURCE_DIR:BUILD_DIR ..." >&2; exit 2; }
[ "$(id -u)" = 0 ] || { echo "needs root (private network namespaces)" >&2; exit 2; }

HERE=$(cd "$(dirname "$0")" && pwd)
. "$HERE/../scripts/netns.sh"
TMP=$(mktemp -d)
DUT=pj-dut-$$
PEER=pj-peer-$$
SERVER=""
cleanup() {
  [ -n "$SERVER" ] && kill "$SERVER" 2>/dev/null || true
  netns_cleanup
  rm -rf "$TMP"
}
trap cleanup EXIT

netns_add "$DUT" "$PEER"
netns_pair "$DUT" pjd0 10.79.0.1 "$PEER" pjp0 10.79.0.2
# Dead addresses: routed onto the link, where nobody answers ARP.
ip -n "$DUT" route add 10.80.0.0/16 dev pjd0
# The HTTP peer of the client tests: /big (over 128 MiB), /trickle (a byte
# every half second for 20 s).
ip netns exec "$PEER" /usr/bin/python3 "$HERE/../tests/http/peer_server.py" --plain 8080 >"$TMP/server.log" 2>&1 &
SERVER=$!
for _ in $(seq 50); do grep -q ready "$TMP/server.log" && break; sleep 0.1; done

i=0
for pair in "$@"; do
  src=${pair%%:*}
  build=${pair#*:}
  flags=""
  grep -q start_queued "$src/src/ip/discovery/dante_poll.h" && flags="-DSURVANE_POLL_QUEUE"
  exe="$TMP/probe$i"
  g++ -std=c++23 -O2 $flags -I"$src/src" -I"$src/ruvo/include" -I"$build/generated-version" \
    "$HERE/peer_jobs_probe.cpp" -o "$exe" \
    "$build/src/libsurvane_core.a" "$build/ruvo/libruvo.a" \
    -lfmt -lssl -lcrypto -lcurl -lpthread
  echo "== $src ($build)"
  ip netns exec "$DUT" "$exe" describe "$N" 10.79.0.50 10.79.0.2 2>"$TMP/describe$i.log"
  ip netns exec "$DUT" "$exe" dante "$N" 10.80 10.79.0.1 2>"$TMP/dante$i.log"
  grep -h "still in flight" "$TMP/dante$i.log" || true
  for path in big trickle; do ip netns exec "$DUT" "$exe" page "http://10.79.0.2:8080/$path"; done
  i=$((i + 1))
done
