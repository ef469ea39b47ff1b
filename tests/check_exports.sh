#!/usr/bin/env bash
# Checks that a shared library defines and exports exactly the names of the
# export list (.def file), no more and no fewer.
set -euo pipefail
library=$1
export_list=$2
expected=$(grep -E '@[0-9]+' "$export_list" | awk '{print $1}' | sort)
actual=$(nm -D --defined-only "$library" | awk '{print $3}' | sort)
if [ "$expected" != "$actual" ]; then
  echo "exports differ from $export_list"
  diff <(echo "$expected") <(echo "$actual") || true
  exit 1
fi
echo "exports: $(echo $actual)"
