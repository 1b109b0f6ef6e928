#!/usr/bin/env bash
# Installs what the build needs, builds the application and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
mkdir -p "$top/build"
cmake -S "$top" -B "$top/build/app" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$top/build/app.configure.log" 2>&1 \
  || { cat "$top/build/app.configure.log"; exit 1; }
ninja -C "$top/build/app"
exec "$top/build/app/src/survane" "$@"
