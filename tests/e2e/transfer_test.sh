#!/usr/bin/env bash
# End-to-end test of a transfer between two hosts (two network namespaces joined by a veth
# pair): lumbra-cli receive in A, lumbra-cli send of a folder tree, a file and a two-line
# message from B, on the real port. The received tree must match byte for byte and the
# message must be printed.
#
#   transfer_test.sh LUMBRA_CLI
#
# Exits 77 (skipped) when not root or when network namespaces cannot be made.
set -euo pipefail

[ $# -eq 1 ] || { echo "usage: $0 LUMBRA_CLI" >&2; exit 2; }
cli=$1

source "$(dirname "$0")/two_hosts.sh"

# Both ends use the same code page, as two copies in one office would.
export LUMBRA_CODEPAGE=CP1252

# The tree: nested folders, an empty file, a file over 1 MiB, names with spaces and non-ASCII
# letters that the code page holds.
src=$work/src
mkdir -p "$src/tree/sub folder/deeper" "$src/tree/Ærø"
printf 'alpha\n' >"$src/tree/a.txt"
: >"$src/tree/empty file"
head -c 1500000 /dev/urandom >"$src/tree/sub folder/big.bin"
printf 'café\r\n' >"$src/tree/sub folder/deeper/café.txt"
printf 'øre' >"$src/tree/Ærø/naïve name.txt"
head -c 4096 /dev/urandom >"$src/single.bin"

ip netns exec "$ns_a" "$cli" receive --name bob --folder "$work/in" >"$work/received" 2>"$work/receive.err" &
receive_pid=$!
pids+=($receive_pid)
wait_bound "$ns_a" t 4000

status=0
in_b "$cli" send --name alice --message $'line one\nline two' 10.213.0.1 \
  "$src/tree" "$src/single.bin" >"$work/sent" 2>"$work/send.err" || status=$?
[ "$status" -eq 0 ] || fail "send exited $status: $(cat "$work/send.err")"
[ "$(tail -n 1 "$work/sent")" = "Delivered" ] || fail "send's last line: $(tail -n 1 "$work/sent")"

# The message is printed once the session has been read; wait for it (bounded generously: a
# sanitizer build on a busy machine is slow).
for _ in $(seq 400); do
  grep -q '^line two$' "$work/received" && break
  sleep 0.05
done
kill -TERM "$receive_pid"
wait "$receive_pid" || fail "receive did not end cleanly: $(cat "$work/receive.err")"
pids=()

diff -r "$src/tree" "$work/in/alice/tree" >"$work/diff" 2>&1 || fail "the tree differs: $(cat "$work/diff")"
cmp -s "$src/single.bin" "$work/in/alice/single.bin" || fail "the single file differs"
[ -f "$work/in/alice/tree/empty file" ] && [ ! -s "$work/in/alice/tree/empty file" ] ||
  fail "the empty file did not arrive empty"
expect_file "the message is printed" "$work/received" \
  "$(printf 'Message from alice10.213.0.2\nline one\nline two\n')"
[ -z "$(find "$work" -newer "$src/single.bin" -type f -not -path "$work/in/*" \
        -not -name received -not -name sent -not -name '*.err' -not -name diff)" ] ||
  fail "files appeared outside the receive folder"

finish "transfer end-to-end"
