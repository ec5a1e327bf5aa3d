#!/usr/bin/env bash
# Checks that the driver's folders and the tools depend only downwards. The driver, from the
# bottom up (a folder may include its own headers and those of every folder before it in this
# order, line and diag being side by side):
#   base <- platform <- line, diag <- config <- protocol <- history <- worker <- host
# The tools reach the driver through the eighteen exports (include/zkdrv.h) and have their own
# order: common, wire <- zksim, and common, wire <- zkhost (wire: the tools' own line code).
# zkhost's offline commands (check, history) also read parameter files and history files with
# the driver's own code, which is the static library zkdrv_check (no worker, no instance, no
# line I/O): the folders and headers they may include for that are listed below.
# Prints every include that breaks the rule and exits non-zero when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."

allowed() {  # allowed TREE/FOLDER: the folders it may include from
  case $1 in
    src/base) echo "base" ;;
    src/platform) echo "base platform" ;;
    src/line) echo "base platform line" ;;
    src/diag) echo "base platform diag" ;;
    src/config) echo "base platform line diag config" ;;
    src/protocol) echo "base platform line diag config protocol" ;;
    src/history) echo "base platform line diag config protocol history" ;;
    src/worker) echo "base platform line diag config protocol history worker" ;;
    src/host) echo "base platform line diag config protocol history worker host" ;;
    tools/common) echo "common" ;;
    tools/wire) echo "wire" ;;
    tools/zksim) echo "common wire zksim" ;;
    tools/zkhost) echo "common wire zkhost ${ZKHOST_DRIVER_FOLDERS}" ;;
    *) echo "-" ;;
  esac
}
# What zkhost's offline commands take from the driver (see docs/architecture.md).
ZKHOST_DRIVER_FOLDERS="base platform line diag config history"
ZKHOST_DRIVER_HEADERS=" host/channel_table.h host/host_types.h "

status=0
for dir in src/*/ tools/*/; do
  folder=${dir%/}
  ok=" $(allowed "$folder") "
  if [[ $ok == " - " ]]; then
    echo "$folder: a folder the layer check does not know: add it to scripts/check-layers.sh"
    status=1
    continue
  fi
  while IFS=: read -r file line include; do
    target=$(sed -E 's/.*#include "([^"]+)".*/\1/' <<<"$include")
    case $target in
      */*) ;;
      *) continue ;;  # zkdrv.h and a folder's own headers named without their folder
    esac
    top=${target%%/*}
    [[ $ok == *" $top "* ]] && continue
    [[ $folder == tools/zkhost && $ZKHOST_DRIVER_HEADERS == *" $target "* ]] && continue
    echo "$file:$line: $folder/ may not include $target"
    status=1
  done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include "' -r "$folder" || true)
done
if [ $status -eq 0 ]; then echo "include layers: ok"; fi
exit $status
