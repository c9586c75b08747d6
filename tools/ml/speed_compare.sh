#!/usr/bin/env bash
# Every speed figure of the decoder, the encoders and the searches in one
# interleaved run: in each round, ours, then the build before a change, then
# the reference engine where there is one, all pinned to the same cores, each
# run headed by the load average:
#   1. the 3B answer's first qa-token on an answer prompt (bench_answer_stream),
#      ours only (the decoders' prompt passes come next), beside llama.cpp's
#      pass over a prompt of as many tokens (in the 3B decoder's turn);
#   2. the decoders' prompt and generation on Q4_K_M-shaped files of the 0.5B
#      and 3B shapes (bench_decoder, with the read bandwidth), beside llama.cpp;
#   3. query embedding 1 x 16 and 1 x 32 and a batch of 8 x 128, beside ONNX
#      Runtime's 8-bit graph (onnx_reference/compare.mjs);
#   4. the rerank of 60 chunks cut to 512 tokens with its share of the floor of
#      the kernels it runs (bench_embedder), ours only: builds before the floor
#      took the processor's kernels end there with SIGILL without VNNI;
#   5. hybrid search at 100k chunks with the real path's rerank of the
#      overlay's 60 candidates, and at 1M chunks (bench_hybrid_search).
# A run that fails, on any side, shows its output and stops the script.
#
#   scripts/setup --reference-tools, then:
#   tools/ml/speed_compare.sh BEFORE_BUILD [OUR_BUILD] [rounds]
#   QS_BENCH_CORES (default 0-7), QS_DECODER_FILES (default /tmp/qs-decoder-files),
#   QS_ENCODER_BENCH_MODELS (the encoders' generated models and their ONNX graphs),
#   QS_ANSWER_EXCERPTS (the answer prompt's excerpts, default 8: about 2,500 tokens),
#   QS_SPEED_PARTS (default "answer decoder encoders rerank search": the parts
#   run, each round in this order; llama.cpp times the answer's prompt length
#   only when the answer ran), QS_DECODER_SHAPES (default "0.5b 3b")
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
cores=${QS_BENCH_CORES:-0-7}
if [[ -z ${QS_SPEED_PINNED:-} ]]; then
  QS_SPEED_PINNED=1 exec taskset -c "$cores" "$0" "$@"
fi
declare -A builds=([ours]=$(realpath "${2:-$tools/../../build/release}") [before]=$(realpath "$1"))
rounds=${3:-2}
threads=$(nproc)
files=${QS_DECODER_FILES:-/tmp/qs-decoder-files}
mkdir -p "$files"
export OMP_NUM_THREADS=$threads QS_BENCH_THREADS=$threads QS_REFERENCE_THREADS=$threads

parts=${QS_SPEED_PARTS:-answer decoder encoders rerank search}

heading() { echo "== round $round, $1 (load average $(cut -d' ' -f1-3 /proc/loadavg))"; }

# The lines of a run's output that match `pattern`; a run that fails, reports
# an error or prints no such line shows its whole output and stops.
measure() {
  local pattern=$1 output
  shift
  if ! output=$("$@" 2>&1) || grep -q 'ERROR OCCURRED' <<<"$output" ||
    ! grep -E "$pattern" <<<"$output"; then
    printf '%s\n' "$output" >&2
    echo "failed: $*" >&2
    exit 1
  fi
}

answer() {
  heading "answer's first token, ours"
  local output
  output=$(measure '^prompt|first token' "${builds[ours]}/bench/bench_answer_stream" \
    --tokens 4 --excerpts "${QS_ANSWER_EXCERPTS:-8}")
  printf '%s\n' "$output"
  prompt_tokens=$(sed -n 's/^prompt [0-9]* bytes, \([0-9]*\) tokens.*/\1/p' <<<"$output")
}

decoder() {
  local shape side prompts
  for shape in ${QS_DECODER_SHAPES:-0.5b 3b}; do
    for side in ours before; do
      heading "decoder $shape, $side"
      measure 'read per token|^(0\.5b|3b) ' "${builds[$side]}/bench/bench_decoder" "$shape" \
        --keep "$files"
    done
    heading "decoder $shape, llama.cpp"
    prompts=512
    [[ $shape == 3b ]] && prompts+=" $prompt_tokens"
    QS_REFERENCE_PROMPTS=$prompts measure '^\| .*(pp|tg)[0-9]' \
      "$tools/reference_decoder_bench.sh" "$files/decoder-$shape.gguf"
  done
}

encoders() {
  local side shapes
  for side in ours before; do
    for shapes in query "embedder 8"; do
      heading "encoder $shapes, $side beside ONNX Runtime"
      QS_BENCH_SHAPES=$shapes measure 'x$' node "$tools/onnx_reference/compare.mjs" \
        "${builds[$side]}/bench/bench_bert" 1
    done
  done
}

rerank() {
  heading "rerank of 60 chunks of 512 tokens, ours"
  measure '^BM_' "${builds[ours]}/bench/bench_embedder" --benchmark_filter=BM_RerankPassages
}

search() {
  local side
  for side in ours before; do
    heading "hybrid search, $side"
    measure 'chunks|p50|rerank of' "${builds[$side]}/bench/bench_hybrid_search" --rerank 2 100000
    measure 'chunks|p50' "${builds[$side]}/bench/bench_hybrid_search" --rerank 0 1000000
  done
}

for round in $(seq "$rounds"); do
  prompt_tokens=
  for part in $parts; do
    case $part in
      answer | decoder | encoders | rerank | search) "$part" ;;
      *) echo "unknown part: $part" >&2 && exit 1 ;;
    esac
  done
done
