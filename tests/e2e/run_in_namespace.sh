#!/usr/bin/env bash
# Runs a test program in private network and mount namespaces: only the
# loopback interface exists there, and /etc/hosts maps the API host to
# 127.0.0.1, so the shipped library reaches a test server and nothing else.
# SSL_CERT_FILE names the file in which the test program puts its test root
# (the only trusted root there); SSL_CERT_DIR is an empty directory.
#
# Usage: run_in_namespace.sh API_HOST PROGRAM [ARGUMENTS...]
# Fails (never skips) when the namespaces cannot be made.
set -euo pipefail

if [ -z "${TALWICK_TEST_NAMESPACE:-}" ]; then
  export TALWICK_TEST_NAMESPACE=1
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net --mount --propagation private -- "$0" "$@"
  fi
  exec unshare --map-root-user --net --mount --propagation private -- "$0" "$@"
fi

api_host=$1
shift
work=$(mktemp -d)
trap 'umount /etc/hosts 2>/dev/null || true; rm -rf "$work"' EXIT

ip link set lo up
printf '127.0.0.1 localhost\n127.0.0.1 %s\n' "$api_host" >"$work/hosts"
mount --bind "$work/hosts" /etc/hosts
resolved=$(getent hosts "$api_host" | awk '{print $1}' | sort -u || true)
if [ "$resolved" != "127.0.0.1" ]; then
  echo "the API host resolves to '$resolved', not to loopback only" >&2
  exit 1
fi
mkdir "$work/no-roots"
export SSL_CERT_FILE="$work/test-root.pem"
export SSL_CERT_DIR="$work/no-roots"
"$@"
