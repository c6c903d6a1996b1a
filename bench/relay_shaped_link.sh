#!/usr/bin/env bash
# NEEDS ROOT: it makes two network namespaces, a veth pair between them and tc shaping on it.
#
# Sync over the relay on shaped links: zuvi-relay (its default limits) in one network namespace,
# two engines A and B in another (zuvi_relay_link_bench), the link between them shaped by tbf on
# each end's egress, up and down at the same rate. At each rate a 1 MiB item goes from A to B
# through the relay, and at the big-item rates a 10 MiB one as well, while a third client with
# another access key on the same address makes one request with a body a second. Prints, per item,
# the time from the commit on A to the item in B's history, how A's send ended, and what the relay
# answered each of the three (503s and time-outs included); then the relays' own log. Each rate
# has a relay of its own.
#
#   sudo bench/relay_shaped_link.sh [--build DIR] [--rates "4 16 32 64"] [--big-rates "32 64"]
#                                   [--big-mb 10]  (the big item's size in MiB)
#                                   [--trace]   (every request of the engines, as it ends)
#
# DIR holds bin/zuvi-relay and bin/zuvi_relay_link_bench (default build/release, made
# with: cmake --build build/release --target zuvi-relay zuvi_relay_link_bench). Exits 1 when an
# item did not arrive. The namespaces are zrl-srv and zrl-cli, the addresses 198.19.77.1 (relay)
# and 198.19.77.2; all of it is removed on exit. ZRL_NAME and ZRL_NET (0-255) name other
# namespaces and a network of their own, so that several runs can go side by side.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build/release
rates="4 16 32 64"
big_rates="32 64"
big_mb=10
trace=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=$2; shift 2 ;;
    --rates) rates=$2; shift 2 ;;
    --big-rates) big_rates=$2; shift 2 ;;
    --big-mb) big_mb=$2; shift 2 ;;
    --trace) trace=--trace; shift ;;
    *) echo "usage: $0 [--build DIR] [--rates \"4 16 32 64\"] [--big-rates \"32 64\"] [--big-mb N] [--trace]" >&2; exit 2 ;;
  esac
done
relay_bin=$(realpath "$build/bin/zuvi-relay")
bench_bin=$(realpath "$build/bin/zuvi_relay_link_bench")
[ "$(id -u)" = 0 ] || { echo "$0: needs root (network namespaces, tc)" >&2; exit 2; }
for b in "$relay_bin" "$bench_bin"; do
  [ -x "$b" ] || { echo "$0: $b is missing; build it first" >&2; exit 2; }
done

srv=${ZRL_NAME:-zrl}-srv
cli=${ZRL_NAME:-zrl}-cli
srv_ip=198.19.${ZRL_NET:-77}.1
cli_ip=198.19.${ZRL_NET:-77}.2
veth_srv=${ZRL_NAME:-zrl}-s
veth_cli=${ZRL_NAME:-zrl}-c
port=8443
work=$(mktemp -d /tmp/zuvi-shaped-XXXXXX)
relay_pid=

bench_pid=
cleanup() {
  if [ -n "$bench_pid" ]; then kill "$bench_pid" 2>/dev/null || true; wait "$bench_pid" 2>/dev/null || true; fi
  if [ -n "$relay_pid" ]; then kill "$relay_pid" 2>/dev/null || true; wait "$relay_pid" 2>/dev/null || true; fi
  ip netns del "$srv" 2>/dev/null || true
  ip netns del "$cli" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# ---- the link ----
ip netns add "$srv"
ip netns add "$cli"
ip link add "$veth_srv" type veth peer name "$veth_cli"
ip link set "$veth_srv" netns "$srv"
ip link set "$veth_cli" netns "$cli"
ip -n "$srv" addr add "$srv_ip/30" dev "$veth_srv"
ip -n "$cli" addr add "$cli_ip/30" dev "$veth_cli"
for ns in "$srv" "$cli"; do ip -n "$ns" link set lo up; done
ip -n "$srv" link set "$veth_srv" up
ip -n "$cli" link set "$veth_cli" up

# Both egresses at rate KiB/s: the relay's towards the engines (their downlink), theirs towards it.
shape() {
  tc -n "$srv" qdisc replace dev "$veth_srv" root tbf rate "$1kibps" burst 4kb latency 400ms
  tc -n "$cli" qdisc replace dev "$veth_cli" root tbf rate "$1kibps" burst 4kb latency 400ms
}

# ---- the relay: https with a throw-away authority the engines trust ----
printf 'subjectAltName=IP:%s\nbasicConstraints=critical,CA:FALSE\n' "$srv_ip" >"$work/san.ext"
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 \
    -subj /CN=shaped-link-ca -keyout "$work/ca.key" -out "$work/ca.pem"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -subj "/CN=$srv_ip" \
    -keyout "$work/server.key" -out "$work/server.csr"
  openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 1 -extfile "$work/san.ext" -out "$work/server.pem"
} >/dev/null 2>&1
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" >"$work/bundle.pem" 2>/dev/null ||
  cp "$work/ca.pem" "$work/bundle.pem"
key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
probe_key=$(od -An -tx1 -N16 /dev/urandom | tr -d ' \n')
printf '%s\n%s\n' "$key" "$probe_key" >"$work/keys"

# A relay of its own for each rate (a new data directory), so that none meets what the last left.
start_relay() {
  rm -rf "$work/relay"
  ip netns exec "$srv" "$relay_bin" --listen "$srv_ip:$port" --storage-listen "$srv_ip:$((port + 1))" \
    --data "$work/relay" --keys "$work/keys" --tls-cert "$work/server.pem" \
    --tls-key "$work/server.key" >>"$work/relay.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 100); do
    if ip netns exec "$cli" bash -c "exec 3<>/dev/tcp/$srv_ip/$port" 2>/dev/null; then return; fi
    sleep 0.1
  done
}
stop_relay() {
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
}

# ---- the items ----
failed=0
for rate in $rates; do
  shape "$rate"
  mb=1
  for big in $big_rates; do [ "$big" = "$rate" ] && mb=1,$big_mb; done
  echo "== $rate KiB/s up and down (tbf on both egresses, burst 4kb, latency 400ms)"
  echo "== $rate KiB/s" >>"$work/relay.log"
  start_relay
  ip netns exec "$cli" "$bench_bin" --relay="https://$srv_ip:$port" --ca="$work/bundle.pem" \
    --key="$key" --probe-key="$probe_key" --mb="$mb" --label="$rate KiB/s" $trace &
  bench_pid=$!
  wait "$bench_pid" || failed=1
  bench_pid=
  stop_relay
done
echo "== the relays' log"
cat "$work/relay.log"
exit "$failed"
