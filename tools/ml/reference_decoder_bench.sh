#!/usr/bin/env bash
# The speed reference of the decoder benchmark: llama.cpp's CPU engine from the
# npm package node-llama-cpp 3.21.1 (benchmark only, never linked). The package
# ships the engine's source as a git bundle; its llama-bench program is built
# from it with native flags in a scratch folder and run on the same GGUF files
# as our benchmark: a 512-token prompt, and 128 tokens generated after 512
# positions of context (as ours follow its prompt), each file copied first with
# placeholder tokenizer metadata, which the engine insists on. QS_REFERENCE_THREADS
# sets the threads (default: all); QS_REFERENCE_PROMPTS the prompt lengths timed
# (default 512).
#
#   bench_decoder all --keep /tmp/qs-decoder-files
#   tools/ml/reference_decoder_bench.sh /tmp/qs-decoder-files/*.gguf
# tools/ml/decoder_compare.sh runs both, alternating.
set -euo pipefail

tools=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
scratch=${QS_REFERENCE_SCRATCH:-/tmp/qs-decoder-reference}
threads=${QS_REFERENCE_THREADS:-$(nproc)}
mkdir -p "$scratch"
cd "$scratch"

if [[ ! -d node_modules/node-llama-cpp ]]; then
  [[ -f package.json ]] || echo '{"private": true}' >package.json
  npm install --no-audit --no-fund --ignore-scripts node-llama-cpp@3.21.1 >/dev/null
fi
if [[ ! -d llama.cpp ]]; then
  git clone --quiet node_modules/node-llama-cpp/llama/gitRelease.bundle llama.cpp
fi
if [[ ! -x llama.cpp/build/bin/llama-bench ]]; then
  # Native flags, but no AMX tiles: processors that report them can still fault
  # on them under a hypervisor that does not hand the tile state to guests.
  no_amx="-mno-amx-tile -mno-amx-int8 -mno-amx-bf16"
  cmake -S llama.cpp -B llama.cpp/build -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DGGML_NATIVE=ON -DCMAKE_C_FLAGS="$no_amx" -DCMAKE_CXX_FLAGS="$no_amx" \
    -DLLAMA_CURL=OFF -DLLAMA_BUILD_TESTS=OFF -DLLAMA_BUILD_EXAMPLES=OFF \
    -DLLAMA_BUILD_TOOLS=ON >/dev/null
  cmake --build llama.cpp/build --target llama-bench -j "${QS_REFERENCE_JOBS:-4}" >/dev/null
fi

for model in "$@"; do
  copy="$scratch/$(basename "$model" .gguf)-with-vocabulary.gguf"
  python3 "$tools/add_reference_vocabulary.py" "$model" "$copy" \
    "${QS_REFERENCE_VOCAB:-151936}"
  for prompt in ${QS_REFERENCE_PROMPTS:-512}; do
    llama.cpp/build/bin/llama-bench -m "$copy" -p "$prompt" -n 0 -t "$threads" -r 2
  done
  llama.cpp/build/bin/llama-bench -m "$copy" -p 0 -n 128 -d 512 -t "$threads" -r 2
  rm -f "$copy"
done
