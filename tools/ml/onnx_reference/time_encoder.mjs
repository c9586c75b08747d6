// Times one encoder shape in ONNX Runtime (its prebuilt CPU kernels, full graph
// optimisation, 8 threads unless THREADS says otherwise) on the model exported by
// export_encoder_onnx.py, with the inputs the encoder benchmark gives our own
// encoder.
//
// node time_encoder.mjs MODEL.onnx VOCAB POSITIONS REPEATS LENGTH,LENGTH,... [THREADS]
//   POSITIONS: "absolute" (BERT) or "offset:PAD" (RoBERTa, after the pad id PAD)
// Prints one JSON line: best and median seconds of a pass, real tokens per
// second of the best (padding not counted, though the runtime computes it), and
// the one-minute load average when the timing ended.
import os from "node:os";
import ort from "onnxruntime-node";

const [model, vocab, positions, repeats, lengthList, threads = "8"] = process.argv.slice(2);
const lengths = lengthList.split(",").map(Number);
const batch = lengths.length;
const seq = Math.max(...lengths);
const pad = positions.startsWith("offset:") ? Number(positions.split(":")[1]) : 0;

// Random token ids in [3, vocab), from a fixed linear congruential sequence.
let state = 7n;
const nextId = () => {
  state = (state * 6364136223846793005n + 1442695040888963407n) & ((1n << 64n) - 1n);
  return 3n + ((state >> 33n) % BigInt(Number(vocab) - 3));
};

const cells = batch * seq;
const ids = new BigInt64Array(cells);
const mask = new BigInt64Array(cells);
const types = new BigInt64Array(cells);
const pos = new BigInt64Array(cells);
for (let b = 0; b < batch; b++) {
  for (let t = 0; t < seq; t++) {
    const i = b * seq + t;
    const real = t < lengths[b];
    ids[i] = real ? nextId() : BigInt(pad);
    mask[i] = real ? 1n : 0n;
    pos[i] = BigInt(positions === "absolute" ? t : real ? pad + 1 + t : pad);
  }
}
const shape = [batch, seq];
const feeds = {
  input_ids: new ort.Tensor("int64", ids, shape),
  attention_mask: new ort.Tensor("int64", mask, shape),
  token_type_ids: new ort.Tensor("int64", types, shape),
  position_ids: new ort.Tensor("int64", pos, shape),
};

const session = await ort.InferenceSession.create(model, {
  executionProviders: ["cpu"],
  graphOptimizationLevel: "all",
  intraOpNumThreads: Number(threads),
  interOpNumThreads: 1,
});
await session.run(feeds);  // warm-up
const times = [];
for (let r = 0; r < Number(repeats); r++) {
  const start = process.hrtime.bigint();
  await session.run(feeds);
  times.push(Number(process.hrtime.bigint() - start) / 1e9);
}
times.sort((a, b) => a - b);
console.log(JSON.stringify({
  best_seconds: times[0],
  median_seconds: times[Math.floor(times.length / 2)],
  tokens_per_s: lengths.reduce((a, b) => a + b, 0) / times[0],
  load_average: os.loadavg()[0],
}));
