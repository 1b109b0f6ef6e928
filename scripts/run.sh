#!/usr/bin/env bash
# Installs what the build needs, builds the application and starts it.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-deps.sh"
mkdir -p "$top/build"
cmake -S "$top" -B "$top/build/app" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >"$top/build/app.configure.log" 2>&1 \
  || { cat "$top/build/app.configure.log"; exit 1; }
# SURVANE_JOBS=N caps the build jobs (default: ninja's own choice).
ninja -C "$top/build/app" ${SURVANE_JOBS:+-j "$SURVANE_JOBS"}
app="$top/build/app/src/survane"

# PTP listens on UDP 319 and 320, ports that Linux keeps for privileged
# programs. cap_net_bind_service lets the executable bind them (and nothing
# more); WebKit's helper processes start without it. A relink drops it.
setcap=$(command -v setcap || echo /sbin/setcap)
getcap=$(command -v getcap || echo /sbin/getcap)
if ! "$getcap" "$app" 2>/dev/null | grep -q cap_net_bind_service; then
  if [ "$(id -u)" -eq 0 ]; then
    "$setcap" cap_net_bind_service=+ep "$app"
  elif command -v sudo >/dev/null; then
    echo "Granting $app cap_net_bind_service for PTP (UDP 319/320):" >&2
    sudo "$setcap" cap_net_bind_service=+ep "$app" \
      || echo "Not granted: PTP clocks will not be seen (Livewire clocks still are)." >&2
  else
    echo "No sudo: run '$setcap cap_net_bind_service=+ep $app' as root, or PTP clocks will not be seen." >&2
  fi
fi
exec "$app" "$@"
