#!/bin/sh
# Start-up figures of two builds of the application on the same vaults, one after the other in
# one run, with the machine's load before each:
#   xvfb-run -a -s '-screen 0 1400x1000x24' tests/bench/startup/compare-builds.sh BEFORE AFTER RUNS VAULT...
# BEFORE and AFTER are application binaries (each embeds its web interface); REFRESHES in the
# environment sets the full list refreshes before the second memory figure (5).
set -e
here=$(cd "$(dirname "$0")" && pwd)
before=$1
after=$2
runs=$3
shift 3
echo "cores: $(nproc)"
for vault in "$@"; do
  for build in "$before" "$after"; do
    echo "== $build on $vault; load $(cat /proc/loadavg)"
    (cd "$here/../../e2e" && ORVELLE_APP="$build" node "$here/firstrow-bench.mjs" "$vault" "$runs" "${REFRESHES:-5}" 2>&1 | grep -v 'ERROR webdriver')
  done
done
