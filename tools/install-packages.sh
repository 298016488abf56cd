#!/bin/sh
# Installs those of the Debian packages named as arguments that are not
# installed yet (as root, through apt-get).
#
# The tests need only the programs of snmpd and snmptrapd, not their
# services: run as system daemons they would hold UDP 162 and
# /var/agentx/master. So while this script installs them, a policy-rc.d
# refuses to start their services, and once installed, their units are
# disabled. Only what this run installs is touched: a service that was
# installed before stays as it was, running or not. The host's own
# policy-rc.d, if any, is put back afterwards and decides for every other
# service meanwhile.
#
# POLICY_RC_D names the policy file (default /usr/sbin/policy-rc.d); the
# tools' dry test points it elsewhere.
set -u

policy="${POLICY_RC_D:-/usr/sbin/policy-rc.d}"
saved="$policy.gridwarden-saved"

# The systemd units of a package's services; empty for other packages.
service_units() {
    case "$1" in
        snmpd) echo "snmpd.service" ;;
        snmptrapd) echo "snmptrapd.service snmptrapd.socket" ;;
    esac
}

missing=""
for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -n "$missing" ] || exit 0

# The services among the packages about to be installed.
services=""
units=""
for p in $missing; do
    u=$(service_units "$p")
    if [ -n "$u" ]; then
        services="$services $p"
        units="$units $u"
    fi
done

restore_policy() {
    rm -f "$policy"
    if [ -e "$saved" ] || [ -L "$saved" ]; then
        mv -f "$saved" "$policy"
    fi
}

if [ -n "$services" ]; then
    if [ -e "$saved" ] || [ -L "$saved" ]; then
        echo "$saved exists: an earlier run was interrupted; put it back as $policy first" >&2
        exit 1
    fi
    if [ -e "$policy" ] || [ -L "$policy" ]; then
        mv -f "$policy" "$saved" || exit 1
    fi
    trap 'restore_policy; exit 130' INT TERM HUP
    # Exit status 101: the action is not allowed. Options (--quiet, --list)
    # come before the unit or init script name.
    {
        echo '#!/bin/sh'
        echo '# Written by gridwarden'\''s make deps while it installs packages.'
        echo 'for a in "$@"; do'
        echo '    case "$a" in --*) continue ;; esac'
        echo '    case "$a" in'
        for u in $services $units; do
            echo "        $u) exit 101 ;;"
        done
        echo '    esac'
        echo '    break'
        echo 'done'
        echo "[ -x '$saved' ] && exec '$saved' \"\$@\""
        echo 'exit 0'
    } >"$policy" && chmod 755 "$policy" || { restore_policy; exit 1; }
fi

echo "Installing:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing </dev/null
status=$?

if [ -n "$services" ]; then
    restore_policy
    trap - INT TERM HUP
    # Installed now, they would start at the next boot: disable them, for
    # systemd (whether or not it runs here) and for System V init.
    for p in $services; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || continue
        for u in $(service_units "$p"); do
            if command -v deb-systemd-helper >/dev/null 2>&1; then
                deb-systemd-helper disable "$u" >/dev/null 2>&1 || true
            elif command -v systemctl >/dev/null 2>&1; then
                systemctl disable "$u" >/dev/null 2>&1 || true
            fi
        done
        if [ -x "/etc/init.d/$p" ] && command -v update-rc.d >/dev/null 2>&1; then
            update-rc.d "$p" disable >/dev/null 2>&1 || true
        fi
        echo "Installed $p with its service neither started nor enabled"
    done
fi
exit $status
