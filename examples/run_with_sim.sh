#!/usr/bin/env bash
# Runs an example program against a simulated controller box: starts
# quorix-sim, reads the serial port it prints, runs the program on that port
# with a time limit, and stops the simulator again.
#
#     run_with_sim.sh SIMULATOR PROGRAM [PROGRAM ARGUMENTS...] [-- SIMULATOR OPTIONS...]
#
# With QUORIX_SIM_PORT_NUMBER=N in the environment the program gets the
# number N instead of the path, and QUORIX_SERIAL_PORT_N names the path: the
# flat interface opens serial ports by number.
set -euo pipefail

sim=$1
program=$2
shift 2
program_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
    program_args+=("$1")
    shift
done
[ $# -gt 0 ] && shift # the --
sim_args=("$@")

exec {from_sim}< <(exec "$sim" "${sim_args[@]}")
sim_pid=$!
stop_sim() {
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
}
trap stop_sim EXIT

if ! IFS= read -r -t 10 -u "$from_sim" port || [ -z "$port" ]; then
    echo "quorix-sim did not report its port" >&2
    exit 1
fi
echo "simulated controller on $port"
if [ -n "${QUORIX_SIM_PORT_NUMBER:-}" ]; then
    export "QUORIX_SERIAL_PORT_${QUORIX_SIM_PORT_NUMBER}=$port"
    port=$QUORIX_SIM_PORT_NUMBER
fi
timeout --kill-after=5 "${QUORIX_EXAMPLE_TIMEOUT:-60}" "$program" "$port" "${program_args[@]}"
