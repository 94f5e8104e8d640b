# Sourced by the end-to-end tests: two hosts on one machine, as two network namespaces joined
# by a veth pair (A = 10.213.0.1, B = 10.213.0.2), each with loopback and a default route over
# the pair, so that broadcasts cross it.
#
# The sourcing script re-runs itself inside a private mount and network namespace of its own,
# so neither the namespaces nor anything sent can outlive the test or reach the machine's
# network. Exits 77 (skipped) when not root or when namespaces cannot be made.
#
# Provides: in_a CMD..., in_b CMD..., $work (a temporary folder), fail MESSAGE, expect_file
# WHAT FILE EXPECTED, finish (prints the outcome and exits), pids (background jobs to kill).

readonly SKIP=77
skip() {
  echo "SKIPPED: $*"
  exit "$SKIP"
}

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
# Waits (bounded) until something in namespace $1 listens on port $3 of protocol $2 (t or u).
wait_bound() {  # bounded generously: a sanitizer build on a busy machine starts slowly
  for _ in $(seq 400); do
    if ip netns exec "$1" ss -Hl"$2"n "sport = :$3" | grep -q .; then return 0; fi
    sleep 0.05
  done
  fail "nothing bound port $3 in $1"
}
finish() {  # finish WHAT
  if [ "$failures" -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
  fi
  echo "$1: all checks passed"
  exit 0
}
