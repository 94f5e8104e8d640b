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

[ $# -eq 2 ] || { echo "usage: $0 LUMBRA_CLI PRESENCE_ANNOUNCER" >&2; exit 2; }
cli=$1
announcer=$2

source "$(dirname "$0")/two_hosts.sh"

host=$(hostname)

# 1. lumbra-cli receive in A announces alice; B lists peers and hears alice with A's address.
in_b "$cli" peers --seconds 6 >"$work/peers_b" 2>"$work/peers_b.err" &
peers_pid=$!
pids+=($peers_pid)
wait_bound "$ns_b" u 30000
ip netns exec "$ns_a" "$cli" receive --name alice --folder "$work/in" >"$work/alice" 2>"$work/alice.err" &
alice_pid=$!
pids+=($alice_pid)
wait_bound "$ns_a" u 30000

# A second copy on the same host cannot bind the port.
status=0
in_a "$cli" peers --seconds 1 >"$work/second" 2>"$work/second.err" || status=$?
[ "$status" -eq 1 ] || fail "a second copy on one host exited $status, not 1"
grep -q "Could not bind socket. Address and port are already in use." "$work/second.err" ||
  fail "a second copy on one host did not say why: $(cat "$work/second.err")"

wait "$peers_pid" || fail "peers in B failed: $(cat "$work/peers_b.err")"
expect_file "peers in B lists alice at A's address" "$work/peers_b" \
  "$(printf 'alice\t%s\t10.213.0.1' "$host")"
kill -TERM "$alice_pid"
wait "$alice_pid" || fail "receive in A did not end cleanly: $(cat "$work/alice.err")"
pids=()

# 2. Both announce: each hears its own announcements (the broadcast comes back to it), lists
#    the other and never itself.
in_a "$announcer" alice 3 500 >"$work/alice" 2>"$work/alice.err" &
pids+=($!)
in_b "$announcer" bob 3 500 >"$work/bob" 2>"$work/bob.err" &
pids+=($!)
wait "${pids[0]}" || fail "alice failed: $(cat "$work/alice.err")"
wait "${pids[1]}" || fail "bob failed: $(cat "$work/bob.err")"
pids=()
own=$(sed -n 's/^payloads //p' "$work/alice")
[ "${own:-0}" -ge 1 ] || fail "alice never heard her own announcements"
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

finish "presence end-to-end"
