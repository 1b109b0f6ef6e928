# Private network namespaces for the scripts that capture what real senders
# send (sourced, needs root). Every namespace made here is removed by
# netns_cleanup, which the sourcing script calls from its EXIT trap.
#   netns_add NAME...               new namespaces, lo up in each
#   netns_pair NS_A IF_A ADDR_A NS_B IF_B ADDR_B
#                                   a veth pair IF_A in NS_A holding ADDR_A/24
#                                   and IF_B in NS_B holding ADDR_B/24, both
#                                   up, each with the multicast route
#   netns_route NS DEV              the multicast route (224.0.0.0/4) on DEV
# $FF starts ffmpeg with a lavfi input, quiet and in real time.
FF="ffmpeg -hide_banner -loglevel error -nostdin -re -f lavfi"
NETNS_MADE=()

netns_add() {
  local ns
  for ns in "$@"; do
    ip netns add "$ns"
    NETNS_MADE+=("$ns")
    ip -n "$ns" link set lo up
  done
}

netns_route() {
  ip -n "$1" route add 224.0.0.0/4 dev "$2"
}

netns_pair() {
  ip link add "$2" netns "$1" type veth peer name "$5" netns "$4"
  ip -n "$1" addr add "$3/24" dev "$2"
  ip -n "$4" addr add "$6/24" dev "$5"
  ip -n "$1" link set "$2" up
  ip -n "$4" link set "$5" up
  netns_route "$1" "$2"
  netns_route "$4" "$5"
}

netns_cleanup() {
  local ns
  for ns in "${NETNS_MADE[@]}"; do
    ip netns del "$ns" 2>/dev/null || true
  done
  NETNS_MADE=()
}
