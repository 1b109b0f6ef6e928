#!/usr/bin/env bash
# Runs the real application for MINUTES under changing traffic inside a
# private network namespace (tests/window/soak.py) and fails when its
# memory, threads, descriptors or CPU, or those of its web process, grow
# beyond their bounds, or when the window stops answering. Needs root.
#
#   scripts/soak.sh MINUTES [ARTEFACTS]
#
# The application is the plain build's (build/test, or the folder in
# SURVANE_BUILD); the samples and the summary go to ARTEFACTS (by default
# the build's artefacts/soak).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || ! [[ $1 =~ ^[0-9]+([.][0-9]+)?$ ]]; then
  echo "usage: $0 MINUTES [ARTEFACTS]" >&2
  exit 2
fi
build=${SURVANE_BUILD:-$top/build/test}
for f in "$build/src/survane" "$build/tests/survane_window_fake_dante"; do
  [ -x "$f" ] || { echo "$f missing: build $build first (ninja -C $build)" >&2; exit 2; }
done
exec /usr/bin/python3 "$top/tests/window/soak.py" --minutes "$1" \
  --app "$build/src/survane" --fake-dante "$build/tests/survane_window_fake_dante" \
  --artifacts "${2:-$build/artefacts/soak}"
