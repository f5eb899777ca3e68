#!/usr/bin/env bash
# A campaign's totals from its sessions.tsv, as a Markdown table: sessions,
# executions, the most coverage (edges) and features one session reached,
# and the findings left in OUT/findings/:
#   fuzz/totals.sh OUT
set -euo pipefail
out=$1
echo "| harness | sessions | executions | edges (cov) | features (ft) | findings |"
echo "|---|---|---|---|---|---|"
awk -F'\t' '{ n[$1]++; e[$1] += $3; if ($4 > c[$1]) c[$1] = $4; if ($5 > f[$1]) f[$1] = $5 }
  END { for (h in n) printf "%s\t%d\t%d\t%d\t%d\n", h, n[h], e[h], c[h], f[h] }' "$out/sessions.tsv" |
  sort | while IFS=$'\t' read -r name sessions execs cov ft; do
    found=$(find "$out/findings/$name" -type f ! -name 'session-*' 2>/dev/null | wc -l)
    printf '| `%s` | %d | %d | %d | %d | %d |\n' "$name" "$sessions" "$execs" "$cov" "$ft" "$found"
  done
awk -F'\t' '{ t += $3 } END { printf "| all | | %d | | | |\n", t }' "$out/sessions.tsv"
