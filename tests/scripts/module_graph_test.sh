#!/usr/bin/env bash
# scripts/module-graph.sh on a small tree of its own (outside git, so it lists files with
# find): each case adds one file and expects the check to pass or to name the include.
set -uo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/scripts/module-graph.sh
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts"
cp "$script" "$tree/scripts/"

# file | its one include | expected exit | expected text on stderr
cases=(
  "engine/run.h|common/json.h|0|"
  "sleeves/harvest/harvest.h|engine/sleeve.h|0|"
  "sleeves/overlay/overlay.h|sleeves/futures_common/futures_common.h|0|"
  "tests/x_test.cc|tools/drill.h|0|"
  "engine/sleeves.h|sleeves/harvest/harvest.h|1|runs back up): engine/sleeves.h -> sleeves/harvest/harvest.h"
  "sleeves/futures/futures.h|bridge/api.h|1|runs back up"
  "sleeves/surprise/surprise.h|app/app.h|1|runs back up"
  "adapters/kis.h|engine/engine.h|1|runs sideways"
  "sleeves/harvest/pair.h|sleeves/overlay/overlay.h|1|runs sideways"
  "calc/overlay_math/x.h|calc/futures_math/y.h|1|runs sideways"
  "store/store.h|profile/vault.h|0|"
  "profile/vault.h|store/store.h|1|runs back up"
  "newfolder/x.h|common/json.h|1|Folder not in the layer list: newfolder"
)
failed=0
for c in "${cases[@]}"; do
  IFS='|' read -r file include want text <<<"$c"
  mkdir -p "$tree/$(dirname "$file")"
  printf '#include <vector>\n#include "%s"\n' "$include" >"$tree/$file"
  err=$("$tree/scripts/module-graph.sh" --quiet 2>&1 >/dev/null)
  got=$?
  if [ "$got" != "$want" ] || { [ -n "$text" ] && [[ "$err" != *"$text"* ]]; }; then
    echo "FAIL: $file -> $include: exit $got (want $want), said: $err"
    failed=1
  fi
  rm -f "$tree/$file"
done
exit $failed
