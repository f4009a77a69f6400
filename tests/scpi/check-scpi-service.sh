#!/usr/bin/env bash
# The service's unit as systemd rates its sandbox, offline: 2.0 or lower on systemd's scale of
# exposure (0 the most confined, 10 not confined at all), and the options the service relies on.
# Usage: check-scpi-service.sh UNIT_FILE
set -euo pipefail
unit=$1
if ! command -v systemd-analyze >/dev/null; then
    echo "SKIPPED: systemd-analyze is missing; install the package systemd (scripts/install-deps.sh does)"
    exit 77
fi
fail() {
    echo "FAILED: $*"
    exit 1
}
report=$(systemd-analyze security --offline=true --no-pager "$unit" 2>&1) || true
echo "$report" | grep -v '✓' || true
level=$(echo "$report" | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
[ -n "$level" ] || fail "systemd-analyze gave no exposure level"
awk -v level="$level" 'BEGIN { exit !(level <= 2.0) }' || fail "exposure $level is above 2.0"
for option in DynamicUser=yes SupplementaryGroups=lp 'DeviceAllow=char-ppdev rw' \
    DevicePolicy=closed ProtectSystem=strict CapabilityBoundingSet= NoNewPrivileges=yes \
    'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' IPAddressDeny=any \
    IPAddressAllow=localhost 'ExecStart=/usr/bin/korvan12-scpi'; do
    grep -qx "$option" "$unit" || fail "the unit lacks $option"
done
# Installed, not enabled: the package's maintainer scripts never enable or start it.
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
! grep -q 'korvan12-scpi' "$source_dir/packaging/postinst" || fail "postinst touches the service"
echo "exposure $level (at most 2.0)"
