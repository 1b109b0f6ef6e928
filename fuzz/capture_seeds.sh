#!/usr/bin/env bash
# Captures seed inputs from real senders into fuzz/seeds/<target>/captured_*:
# ffmpeg's SAP announcement and RTP datagrams (L16, L24), ptp4l's Announce
# and the GStreamer RTSP server's whole DESCRIBE answer. Everything runs in
# two private network namespaces joined by a veth pair; needs root.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
seeds="$here/seeds"
. "$here/../scripts/netns.sh"
a="seedcap-a$$" b="seedcap-b$$"
cleanup() {
  [ -n "${ptp:-}" ] && kill "$ptp" 2>/dev/null || true
  netns_cleanup
}
trap cleanup EXIT
netns_add "$a" "$b"
netns_pair "$a" "va$$" 10.99.0.1 "$b" "vb$$" 10.99.0.2

# catch NS GROUP PORT COUNT FILE...: the first COUNT datagrams to GROUP:PORT.
catch() {
  local ns=$1 group=$2 port=$3 count=$4; shift 4
  ip netns exec "$ns" /usr/bin/python3 - "$group" "$port" "$count" "$@" <<'PY'
import socket, struct, sys
group, port, count, files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4:]
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("", port))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton(group), socket.inet_aton("10.99.0.2")))
s.settimeout(15)
got = []
while len(got) < count:
    data, _ = s.recvfrom(65535)
    got.append(data)
for f, data in zip(files, got):
    open(f, "wb").write(data)
PY
}

mkdir -p "$seeds/fuzz_sap" "$seeds/fuzz_rtp_pcm" "$seeds/fuzz_clock" "$seeds/fuzz_rtsp_answer"

# SAP announcement of an 8-channel L24 stream.
catch "$b" 239.255.255.255 9875 1 "$seeds/fuzz_sap/captured_ffmpeg" &
catcher=$!
sleep 0.5
ip netns exec "$a" $FF -i "sine=frequency=1000:sample_rate=48000" -ac 8 -t 1.5 -c:a pcm_s24be \
  -f sap "sap://239.69.1.10:5004?announce_addr=239.255.255.255&ttl=1" || true
wait $catcher

# RTP datagrams, each behind the target's layout bytes (channels, width,
# left, right, rate index).
rtp() {  # channels width codec group port label
  local tmp
  tmp=$(mktemp)
  catch "$b" "$3" "$4" 1 "$tmp" &
  local catcher=$!
  sleep 0.5
  ip netns exec "$a" $FF -i "sine=frequency=1000:sample_rate=48000" -ac "$1" -t 0.5 -c:a "$5" \
    -f rtp "rtp://$3:$4?ttl=1" >/dev/null || true
  wait $catcher
  printf "\\x$(printf %02x "$1")\\x$(printf %02x "$2")\\x00\\x01\\x00" | cat - "$tmp" >"$seeds/fuzz_rtp_pcm/$6"
  rm -f "$tmp"
}
rtp 2 3 239.69.1.11 5004 pcm_s24be captured_ffmpeg_l24
rtp 2 2 239.69.1.12 5006 pcm_s16be captured_ffmpeg_l16

# ptp4l as grandmaster: its first Announce on the general port.
catch "$b" 224.0.1.129 320 1 "$seeds/fuzz_clock/captured_ptp4l_announce" &
catcher=$!
ip netns exec "$a" ptp4l -i "va$$" -S -4 -E -q &
ptp=$!
wait $catcher
kill "$ptp"
wait "$ptp" 2>/dev/null || true
ptp=""

# The GStreamer RTSP server's whole answer to DESCRIBE (header and SDP),
# behind the target's piece-size byte.
ip netns exec "$a" /usr/bin/python3 - "$seeds/fuzz_rtsp_answer/captured_gst" "$here/../scripts" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
from rtsp_describe import GstRtspServer, describe_all
factory = GstRtspServer.RTSPMediaFactory()
factory.set_launch("( audiotestsrc is-live=true ! audio/x-raw,format=S24BE,rate=48000,channels=2 "
                   "! rtpL24pay name=pay0 pt=98 )")
head, body = describe_all({"/l24": factory})["/l24"]
open(sys.argv[1], "wb").write(b"\x10" + head + b"\r\n\r\n" + body)
PY
ls -l "$seeds"/*/captured_*
