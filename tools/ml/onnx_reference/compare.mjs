// Our encoder beside ONNX Runtime on the same random weights and shapes: runs
// bench_bert one shape at a time, exports each generated model once with
// export_encoder_onnx.py (Debian's python3-torch), times the same shape in ONNX
// Runtime, and repeats the pair for a few rounds, ours then the reference, since
// the machine may be shared. Prints the best of each side (real tokens per
// second, padding not counted), the spread over the rounds and the load
// averages seen. QS_BENCH_THREADS sets the threads of both sides (default 8);
// one thread each compares the kernels when the machine is too busy for a fair
// race of eight. QS_BENCH_SHAPES keeps only the shapes whose name contains it.
// The reference is ONNX Runtime's 8-bit graph (quantize_encoder_onnx.py, as its
// dynamic quantization makes it); QS_ONNX_GRAPH=float times the float graph.
//   scripts/setup --reference-tools, then: node compare.mjs [path/to/bench_bert] [rounds]
//   (default: build/release/bench/bench_bert, 3 rounds)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { execFileSync } from "node:child_process";
import { fileURLToPath } from "node:url";

const HERE = path.dirname(fileURLToPath(import.meta.url));
const ROOT = path.resolve(HERE, "../../..");
const bench = process.argv[2] ?? path.join(ROOT, "build/release/bench/bench_bert");
const rounds = Number(process.argv[3] ?? 3);
const models = process.env.QS_ENCODER_BENCH_MODELS ?? path.join(os.tmpdir(), "quillstone-encoder-bench");
const threads = process.env.QS_BENCH_THREADS ?? "8";
const graph = process.env.QS_ONNX_GRAPH ?? "int8";

// Must match the Args of bench/bert_bench.cpp.
const shapes = [
  { name: "query 16 tokens", model: "embedder", benchmark: "BM_EmbedderForward", batch: 1, tokens: 16, spread: 0, repeats: 40 },
  { name: "query 32 tokens", model: "embedder", benchmark: "BM_EmbedderForward", batch: 1, tokens: 32, spread: 0, repeats: 40 },
  { name: "embedder 8 x 128", model: "embedder", benchmark: "BM_EmbedderForward", batch: 8, tokens: 128, spread: 0, repeats: 40 },
  { name: "reranker 60 x 512", model: "reranker", benchmark: "BM_RerankerForward", batch: 60, tokens: 512, spread: 0, repeats: 3 },
  { name: "reranker 60 x 50-90", model: "reranker", benchmark: "BM_RerankerForward", batch: 60, tokens: 70, spread: 20, repeats: 3 },
];

const only = process.env.QS_BENCH_SHAPES;
if (only) shapes.splice(0, shapes.length, ...shapes.filter((s) => s.name.includes(only)));

const lengthsOf = (s) =>
  Array.from({ length: s.batch }, (_, i) => (s.spread ? s.tokens - s.spread + ((37 * i) % (2 * s.spread + 1)) : s.tokens));

function ours(shape) {
  const argNames = shape.model === "embedder" ? ["texts", "tokens", "spread"] : ["pairs", "tokens", "spread"];
  const filter = `^${shape.benchmark}/${argNames[0]}:${shape.batch}/tokens:${shape.tokens}/spread:${shape.spread}/`;
  const out = execFileSync(bench, [`--benchmark_filter=${filter}`, "--benchmark_format=json"], {
    env: { ...process.env, QS_ENCODER_BENCH_MODELS: models, OMP_NUM_THREADS: threads },
    maxBuffer: 1 << 24,
    stdio: ["ignore", "pipe", "inherit"],
  });
  const run = JSON.parse(out).benchmarks[0];
  return { seconds: run.best_ms / 1e3, tokensPerS: run.tokens_per_s, load: run.load_avg };
}

function exported(model) {
  const folder = path.join(models, model);
  const onnx = path.join(folder, "model.onnx");
  if (!fs.existsSync(onnx)) {
    execFileSync("/usr/bin/python3", [path.join(HERE, "..", "export_encoder_onnx.py"), folder], { stdio: "inherit" });
  }
  const int8 = path.join(folder, "model-int8.onnx");
  if (graph === "int8" && !fs.existsSync(int8)) {
    execFileSync("/usr/bin/python3", [path.join(HERE, "..", "quantize_encoder_onnx.py"), folder], { stdio: "inherit" });
  }
  return { onnx: graph === "int8" ? int8 : onnx, config: JSON.parse(fs.readFileSync(path.join(folder, "config.json"), "utf8")) };
}

function reference(shape) {
  const { onnx, config } = exported(shape.model);
  const positions = shape.model === "embedder" ? "absolute" : `offset:${config.pad_token_id}`;
  const out = execFileSync(
    "node",
    [path.join(HERE, "time_encoder.mjs"), onnx, String(config.vocab_size), positions, String(shape.repeats), lengthsOf(shape).join(","), threads],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  const run = JSON.parse(out);
  return { seconds: run.best_seconds, tokensPerS: run.tokens_per_s, load: run.load_average };
}

const results = shapes.map(() => ({ ours: [], reference: [] }));
for (let round = 0; round < rounds; round++) {
  shapes.forEach((shape, i) => {
    results[i].ours.push(ours(shape));
    results[i].reference.push(reference(shape));
    console.error(`round ${round + 1}, ${shape.name}: done`);
  });
}

const summary = (runs) => {
  const rates = runs.map((r) => r.tokensPerS);
  const best = Math.max(...rates);
  const worst = Math.min(...rates);
  const loads = runs.map((r) => r.load);
  return {
    rate: best,
    seconds: Math.min(...runs.map((r) => r.seconds)),
    spread: (100 * (best - worst)) / best,
    load: `${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}`,
  };
};
console.log(`OPENBLAS_CORETYPE=${process.env.OPENBLAS_CORETYPE ?? "(unset)"}, ${threads} threads, ${rounds} rounds, best of each side, ONNX Runtime's ${graph} graph`);
console.log("shape                  ours tok/s (s, spread, load)          onnxruntime tok/s (s, spread, load)   ours/ort");
shapes.forEach((shape, i) => {
  const a = summary(results[i].ours);
  const b = summary(results[i].reference);
  const side = (s) => `${s.rate.toFixed(0).padStart(7)} (${s.seconds.toFixed(3)} s, ${s.spread.toFixed(0)}%, ${s.load})`.padEnd(38);
  console.log(`${shape.name.padEnd(22)} ${side(a)} ${side(b)} ${(a.rate / b.rate).toFixed(2)}x`);
});
