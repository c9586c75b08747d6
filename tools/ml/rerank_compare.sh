#!/usr/bin/env bash
# Our rerank beside a reference build's (the same benchmarks built from another
# tree, such as the last merged one), alternating (ours, then the reference, in
# each round), pinned to the same cores, with the load average before each:
# 60 chunks of 512 words cut to 512 tokens (bench_embedder, with the share of
# the processor's peak), and the search command's rerank of the overlay's 60
# candidates, as snippets and as whole chunks (bench_hybrid_search). A run that
# fails, on either side, shows its output and stops the script.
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

# The lines of a benchmark's output that match `pattern`; a run that fails,
# reports an error or prints no such line shows its whole output and stops.
measure() {
  local pattern=$1 output
  shift
  if ! output=$(OMP_NUM_THREADS=$threads taskset -c "$cores" "$@" 2>&1) ||
    grep -q 'ERROR OCCURRED' <<<"$output" || ! grep -E "$pattern" <<<"$output"; then
    printf '%s\n' "$output" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

run() {
  local label=$1 build=$2
  echo "== round $round, $label (load average $(cut -d' ' -f1-3 /proc/loadavg))"
  measure '^BM_' "$build/bench/bench_embedder" --benchmark_filter=BM_RerankPassages
  measure 'rerank of' "$build/bench/bench_hybrid_search" --rerank 3 "${QS_HYBRID_CHUNKS:-100000}"
}

for round in $(seq "$rounds"); do
  run ours "$ours"
  run reference "$reference"
done
