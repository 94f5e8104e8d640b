#!/usr/bin/env bash
# End-to-end test of peer discovery between two hosts: two network namespaces joined by a
# veth pair (10.213.0.1 and 10.213.0.2), each with its own copy announcing or listening on
# the real port and broadcast address.
#
#   presence_test.sh LUMBRA_CLI PRESENCE_ANNOUNCER
#
# Exits 77 (skipped) when not root or when network namespaces cannot be made. Everything runs
# inside a private mount and network namespace of the script's own, so neither the namespaces
# nor anything sent can outlive the test or reach the machine's network.
set -euo pipefail

readonly SKIP=77
skip() {
  echo "SKIPPED: $*"
  exit "$SKIP"
}

[ $# -eq 2 ] || { echo "usage: $0 LUMBRA_CLI PRESENCE_ANNOUNCER" >&2; exit 2; }
cli=$1
announcer=$2

if [ -z "${LUMBRA_E2E_PRIVATE:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
  command -v ip >/dev/null || skip "the ip tool (iproute2) is not installed"
  unshare --net --mount --propagation private true 2>/dev/null ||
    skip "cannot make private namespaces here"
  exec unshare --net --mount --propagation private -- env LUMBRA_E2E_PRIVATE=1 bash "$0" "$@"
fi

# Named network namespaces live under /run/netns; in this private mount namespace a tmpfs
# there keeps them (and the directory itself) away from the machine's /run.
if [ -d /run/netns ]; then
  mount -t tmpfs lumbra-e2e /run/netns
else
  mount -t tmpfs lumbra-e2e /run
  mkdir /run/netns
fi

ns_a=lumbra-e2e-$$-a
ns_b=lumbra-e2e-$$-b
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  ip netns del "$ns_a" 2>/dev/null || true
  ip netns del "$ns_b" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_a" 2>/dev/null || skip "ip netns add does not work here"
ip netns add "$ns_b"
ip link add va netns "$ns_a" type veth peer name vb netns "$ns_b"
ip -n "$ns_a" addr add 10.213.0.1/24 dev va
ip -n "$ns_b" addr add 10.213.0.2/24 dev vb
bring_up() {  # bring_up NAMESPACE INTERFACE
  ip -n "$1" link set lo up
  ip -n "$1" link set "$2" up
  ip -n "$1" route add default dev "$2"
}
bring_up "$ns_a" va
bring_up "$ns_b" vb

in_a() { ip netns exec "$ns_a" "$@"; }
in_b() { ip netns exec "$ns_b" "$@"; }
host=$(hostname)
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_file() {  # expect_file WHAT FILE EXPECTED
  local got
  got=$(cat "$2")
  if [ "$got" != "$3" ]; then
    fail "$1"
    echo "--- expected:"
    printf '%s\n' "$3"
    echo "--- got:"
    printf '%s\n' "$got"
  fi
}
# Waits (bounded) until something in namespace $1 listens on UDP port 30000.
wait_bound() {
  for _ in $(seq 100); do
    if ip netns exec "$1" ss -Hlun 'sport = :30000' | grep -q .; then return 0; fi
    sleep 0.05
  done
  fail "nothing bound port 30000 in $1"
}

# 1. A announces alice; B lists peers. B hears alice with A's address; A hears its own
#    announcements (the broadcast comes back to it) and lists nobody.
in_b "$cli" peers --seconds 3 >"$work/peers_b" 2>"$work/peers_b.err" &
pids+=($!)
wait_bound "$ns_b"
in_a "$announcer" alice 4 500 >"$work/alice" 2>"$work/alice.err" &
alice_pid=$!
pids+=($alice_pid)
wait_bound "$ns_a"

# A second copy on the same host cannot bind the port.
status=0
in_a "$cli" peers --seconds 1 >"$work/second" 2>"$work/second.err" || status=$?
[ "$status" -eq 1 ] || fail "a second copy on one host exited $status, not 1"
grep -q "Could not bind socket. Address and port are already in use." "$work/second.err" ||
  fail "a second copy on one host did not say why: $(cat "$work/second.err")"

wait "${pids[0]}" || fail "peers in B failed: $(cat "$work/peers_b.err")"
wait "$alice_pid" || fail "the announcer in A failed: $(cat "$work/alice.err")"
expect_file "peers in B lists alice at A's address" "$work/peers_b" \
  "$(printf 'alice\t%s\t10.213.0.1' "$host")"
own=$(sed -n 's/^payloads //p' "$work/alice")
[ "${own:-0}" -ge 1 ] || fail "alice never heard her own announcements"
expect_file "alice lists nobody, not herself" <(grep -v '^payloads ' "$work/alice") ""
pids=()

# 2. Both announce: each lists the other and never itself.
in_a "$announcer" alice 3 500 >"$work/alice" 2>"$work/alice.err" &
pids+=($!)
in_b "$announcer" bob 3 500 >"$work/bob" 2>"$work/bob.err" &
pids+=($!)
wait "${pids[0]}" || fail "alice failed: $(cat "$work/alice.err")"
wait "${pids[1]}" || fail "bob failed: $(cat "$work/bob.err")"
pids=()
expect_file "alice lists bob only" <(grep -v '^payloads ' "$work/alice") \
  "$(printf 'bob\t%s\t10.213.0.2' "$host")"
expect_file "bob lists alice only" <(grep -v '^payloads ' "$work/bob") \
  "$(printf 'alice\t%s\t10.213.0.1' "$host")"

# 3. Usage of peers.
status=0
in_a "$cli" peers --seconds -1 >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "a bad --seconds exited $status, not 2"
status=0
in_a "$cli" peers --bogus >/dev/null 2>&1 || status=$?
[ "$status" -eq 2 ] || fail "an unknown option exited $status, not 2"
in_a "$cli" peers --help | grep -q "usage: lumbra-cli peers" || fail "peers --help"
status=0
out=$(in_a "$cli" peers --seconds 0) || status=$?
[ "$status" -eq 0 ] && [ -z "$out" ] || fail "an empty table printed '$out' (exit $status)"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "presence end-to-end: all checks passed"
