#!/usr/bin/env bash
# Our rerank beside a reference build's (the same benchmarks built from another
# tree, such as the last merged one), alternating (ours, then the reference, in
# each round), pinned to the same cores, with the load average before each:
# 60 chunks of 512 words cut to 512 tokens (bench_embedder, with the share of
# the processor's peak), and the search command's rerank of the overlay's 60
# candidates, as snippets and as whole chunks (bench_hybrid_search).
#
#   tools/ml/rerank_compare.sh REFERENCE_BUILD [OUR_BUILD] [rounds]
#   QS_BENCH_CORES (default 0-7), QS_HYBRID_CHUNKS (default 100000)
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
reference=$1
ours=${2:-$tools/../../build/release}
rounds=${3:-3}
cores=${QS_BENCH_CORES:-0-7}
threads=$(taskset -c "$cores" nproc)

run() {
  local label=$1 build=$2
  echo "== round $round, $label (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  OMP_NUM_THREADS=$threads taskset -c "$cores" "$build/bench/bench_embedder" \
    --benchmark_filter=BM_RerankPassages 2>/dev/null | grep -E '^BM_' || true
  OMP_NUM_THREADS=$threads taskset -c "$cores" "$build/bench/bench_hybrid_search" \
    --rerank 3 "${QS_HYBRID_CHUNKS:-100000}" 2>/dev/null | grep -E 'rerank of' || true
}

for round in $(seq "$rounds"); do
  run ours "$ours"
  run reference "$reference"
done
