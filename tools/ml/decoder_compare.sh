#!/usr/bin/env bash
# Our decoder beside the reference engine on the same Q4_K_M-shaped files,
# alternating (ours, then the reference, for each shape and round), with the
# same thread count on both sides, since the machine may be shared. Each line
# of ours prints its load average; the reference's lines are preceded by one.
#
#   tools/ml/decoder_compare.sh [build/release/bench/bench_decoder] [rounds]
#   QS_BENCH_THREADS (default 8), QS_DECODER_FILES (default /tmp/qs-decoder-files),
#   QS_DECODER_SHAPES (default "0.5b 3b")
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
bench=${1:-$tools/../../build/release/bench/bench_decoder}
rounds=${2:-2}
threads=${QS_BENCH_THREADS:-8}
files=${QS_DECODER_FILES:-/tmp/qs-decoder-files}
mkdir -p "$files"

for round in $(seq "$rounds"); do
  for shape in ${QS_DECODER_SHAPES:-0.5b 3b}; do
    echo "== round $round, $shape: ours"
    OMP_NUM_THREADS=$threads "$bench" "$shape" --keep "$files" | tail -n 2
    echo "== round $round, $shape: reference (load average $(cut -d' ' -f1 /proc/loadavg))"
    QS_REFERENCE_THREADS=$threads "$tools/reference_decoder_bench.sh" "$files/decoder-$shape.gguf" |
      grep -E '^\|' | grep -v -- '---'
  done
done
