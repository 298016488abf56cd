#!/bin/sh
# bench/run-bench.sh [BUILD_DIR] [SECONDS]
#
# GET throughput of gwsda against Debian's snmpd as the reference, both in
# one sandbox (tests/support/gw-sandbox: private mount and network
# namespaces, so the host's ports and /var/zelvoware stay untouched):
#   gwsda  in console mode on 127.0.0.1:3664 (minimal configuration)
#   snmpd  on 127.0.0.1:3701 with "rocommunity wicket", no SMUX
# gw_get_bench then sends SNMPv2c GETs of sysDescr.0 and sysUpTime.0 with 1
# and 8 requests outstanding, SECONDS (default 3) per run, against each agent;
# the script prints every run's line and a comparison table, then stops both.
# BUILD_DIR (default build) holds src/gwsda and bench/gw_get_bench.
set -eu

here=$(cd "$(dirname "$0")" && pwd)
root=$(dirname "$here")
build=$(cd "${1:-$root/build}" && pwd)
seconds=${2:-3}

if [ "${GW_BENCH_SANDBOX:-}" != "inside" ]; then
    export GW_BENCH_SANDBOX=inside
    exec "$root/tests/support/gw-sandbox" /bin/sh "$0" "$build" "$seconds"
fi
unset GW_BENCH_SANDBOX

# Never start daemons in the host's network namespace.
if [ "$(readlink /proc/self/ns/net)" = "$(readlink /proc/1/ns/net)" ]; then
    echo "run-bench.sh: not in a private network namespace; refusing to run" >&2
    exit 1
fi

gwsda="$build/src/gwsda"
bench="$build/bench/gw_get_bench"
for program in "$gwsda" "$bench"; do
    [ -x "$program" ] || { echo "run-bench.sh: $program is missing; build first" >&2; exit 1; }
done

work=$(mktemp -d /tmp/gw-bench.XXXXXX)
gw_pid=""
ref_pid=""

# Sends SIGTERM, waits up to 10 s, then SIGKILL.
stop_process() {
    [ -n "$1" ] || return 0
    kill -TERM "$1" 2>/dev/null || return 0
    tries=0
    while kill -0 "$1" 2>/dev/null && [ $tries -lt 100 ]; do
        sleep 0.1
        tries=$((tries + 1))
    done
    if kill -0 "$1" 2>/dev/null; then
        echo "run-bench.sh: process $1 did not stop; killing it" >&2
        kill -KILL "$1" 2>/dev/null || true
    fi
    wait "$1" 2>/dev/null || true
}

cleanup() {
    stop_process "$gw_pid"
    stop_process "$ref_pid"
    gw_pid=""
    ref_pid=""
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Net-SNMP's tools and snmpd: no MIB text, no /etc/snmp, no /var/lib/snmp.
mkdir -p "$work/persistent" "$work/conf"
export MIBS= SNMP_PERSISTENT_DIR="$work/persistent" SNMPCONFPATH="$work/conf"

cat >"$work/gridwarden.conf" <<EOF
daemonize = false
syslog.level = NONE
consolelog.level = error
EOF
cat >"$work/snmpd.conf" <<EOF
rocommunity wicket
EOF

"$gwsda" --file="$work/gridwarden.conf" >"$work/gwsda.log" 2>&1 &
gw_pid=$!
snmpd -f -Lo -C -c "$work/snmpd.conf" -I -smux udp:127.0.0.1:3701 >"$work/snmpd.log" 2>&1 &
ref_pid=$!

# Polls sysUpTime.0 until ADDRESS answers, at most 15 s.
wait_answering() {
    tries=0
    while [ $tries -lt 30 ]; do
        if snmpget -On -v2c -c wicket -t 0.5 -r 0 "$1" 1.3.6.1.2.1.1.3.0 2>/dev/null | grep -q Timeticks; then
            return 0
        fi
        tries=$((tries + 1))
        sleep 0.5
    done
    return 1
}
for agent in 127.0.0.1:3664 127.0.0.1:3701; do
    if ! wait_answering "$agent"; then
        echo "run-bench.sh: the agent at $agent does not answer" >&2
        echo "--- gwsda output" >&2; cat "$work/gwsda.log" >&2
        echo "--- snmpd output" >&2; cat "$work/snmpd.log" >&2
        exit 1
    fi
done

# name oid, one per line
oids="sysDescr.0 1.3.6.1.2.1.1.1.0
sysUpTime.0 1.3.6.1.2.1.1.3.0"

# value of FIELD= in LINE, or "-"
field() {
    value=$(echo "$2" | sed -n "s/.* $1=\([^ ]*\).*/\1/p")
    echo "${value:--}"
}

# Runs every OID and outstanding count against both agents; PREFIX (e.g.
# "taskset -c 3") goes before the benchmark; one table row per pair.
measure() {
    placement=$1
    prefix=$2
    echo "$oids" | while read -r name oid; do
        for outstanding in 1 8; do
            row="$placement $name $outstanding"
            for target in "127.0.0.1:3664 $gw_pid" "127.0.0.1:3701 $ref_pid"; do
                set -- $target
                line=$($prefix "$bench" --agent="$1" --agent-pid="$2" --oid="$oid" \
                    --outstanding="$outstanding" --seconds="$seconds") ||
                    echo "run-bench.sh: gw_get_bench against $1 ended with status $?" >&2
                echo "$placement: $line"
                row="$row $(field gets_per_second "$line") $(field agent_cpu_us_per_get "$line") $(field errors "$line")"
            done
            echo "$row" >>"$work/table"
        done
    done
}

: >"$work/table"
# First as the scheduler places the processes: with one request outstanding
# the round trip then includes two cross-CPU wake-ups, which on a virtual
# machine cost more than the request itself.
measure spread ""
# Then agents and benchmark on one CPU: no cross-CPU wake-ups, so the rate
# shows the CPU cost per request.
if command -v taskset >/dev/null 2>&1; then
    cpu=$(taskset -pc $$ | sed 's/.*: //; s/.*[,-]//')
    taskset -pc "$cpu" "$gw_pid" >/dev/null
    taskset -pc "$cpu" "$ref_pid" >/dev/null
    measure "cpu$cpu" "taskset -c $cpu"
fi

echo
echo "GETs per second (SNMPv2c, one session), agent CPU microseconds per GET, errors (gwsda/snmpd)"
printf '%-9s %-12s %4s %10s %10s %6s %9s %9s %8s\n' \
    placement oid out gwsda/s snmpd/s ratio gwsda-us snmpd-us errors
while read -r placement name outstanding gw_rate gw_cpu gw_errors ref_rate ref_cpu ref_errors; do
    ratio=$(awk -v a="$gw_rate" -v b="$ref_rate" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "-" }')
    printf '%-9s %-12s %4s %10s %10s %6s %9s %9s %8s\n' "$placement" "$name" "$outstanding" \
        "$gw_rate" "$ref_rate" "$ratio" "$gw_cpu" "$ref_cpu" "$gw_errors/$ref_errors"
done <"$work/table"
