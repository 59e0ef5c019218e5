#!/usr/bin/env bash
# Prints the module dependency graph read from the `#include "..."` lines of every source and
# header and checks it against LAYERS below: a module may include only modules of lower
# lines, never one of a higher line, and one of its own line only where SIDEWAYS allows it.
# A header counts like any source, so a header-only dependency cannot hide. Exits 1 when a
# check fails, naming each offending include. Usage: scripts/module-graph.sh [--quiet]
set -euo pipefail
cd "$(dirname "$0")/.."
quiet=${1:-}

# The layers from the bottom up; modules on one line stand side by side. A module is a top
# folder, or for calc/ and sleeves/ a folder inside it. ARCHITECTURE.md draws the same bands.
LAYERS=(
  "common"
  "platform"
  "broker"
  "calc/futures_math calc/harvest_math calc/overlay_math calc/surprise_math"
  "strategy"
  "calendar"
  "profile"
  "store"
  "adapters engine"
  "sleeves/futures_common"
  "sleeves/harvest sleeves/surprise sleeves/futures sleeves/overlay"
  "app"
  "bridge"
  "shell"
  "tools tests bench fuzz"
)
# Includes allowed between modules of one line: "from to".
SIDEWAYS=("tests tools" "bench tests")

if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  files=$(git ls-files --cached --others --exclude-standard -- '*.h' '*.cc' '*.h.in')
else
  files=$(find . -path ./build -prune -o -path './build-*' -prune -o \( -name '*.h' -o -name '*.cc' -o -name '*.h.in' \) \
    -print | sed 's|^\./||')
fi

# "file<TAB>included path" for every quoted include; awk does the rest in one pass.
# shellcheck disable=SC2086
grep -H -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' $files /dev/null |
  sed -E 's/^([^:]+):[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1\t\2/' |
  awk -F'\t' -v layers="$(printf '%s\n' "${LAYERS[@]}")" -v sideways="$(printf '%s\n' "${SIDEWAYS[@]}")" \
    -v quiet="$quiet" '
    function module_of(path,    p, n) {
      n = split(path, p, "/")
      if (n < 2) return ""
      if ((p[1] == "calc" || p[1] == "sleeves") && n > 2) return p[1] "/" p[2]
      return p[1]
    }
    BEGIN {
      nl = split(layers, line, "\n")
      for (i = 1; i <= nl; i++) {
        nm = split(line[i], mods, " ")
        for (j = 1; j <= nm; j++) level[mods[j]] = i
      }
      ns = split(sideways, pair, "\n")
      for (i = 1; i <= ns; i++) if (pair[i] != "") allowed[pair[i]] = 1
      status = 0
    }
    {
      from = module_of($1); to = module_of($2)
      if (from == "" || from == to) next
      if (!(from in level)) {
        if (!(from in unplaced)) { print "Folder not in the layer list: " from " (" $1 ")" > "/dev/stderr"; unplaced[from] = 1 }
        status = 1; next
      }
      if (!(to in level)) next  # a system or generated header outside the project folders
      edge = from " " to
      if (!(edge in seen)) { seen[edge] = 1; order[++ne] = edge }
      if (level[to] > level[from]) bad = "runs back up"
      else if (level[to] == level[from] && !(edge in allowed)) bad = "runs sideways"
      else next
      print "Forbidden include (" bad "): " $1 " -> " $2 > "/dev/stderr"
      status = 1
    }
    END {
      if (quiet == "") {
        print "Module dependencies (from -> to):"
        cmd = "sort"
        for (i = 1; i <= ne; i++) { split(order[i], e, " "); print "  " e[1] " -> " e[2] | cmd }
        close(cmd)
      }
      if (status == 0 && quiet == "") print "No include runs back up or sideways."
      exit status
    }'
