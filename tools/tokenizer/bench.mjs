// Times the reference library on the texts of bench/tokenizer_bench.cpp (same corpus, same
// generator) and the same generated tokenizers of the real vocabulary sizes, which that
// benchmark writes into QS_TOKENIZER_BENCH_FILES on its first run; runs ours, then the
// reference, for a few rounds, since the machine may be shared, and prints both MB/s side by
// side with the load averages:
//   node bench.mjs [path/to/bench_tokenizer] [rounds]   (default: build/release/bench/bench_tokenizer, 3)
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";
import { execFileSync } from "node:child_process";

const require = createRequire(import.meta.url);
const { Tokenizer } = require("tokenizers");

const HERE = path.dirname(fileURLToPath(import.meta.url));
const DIR = path.resolve(HERE, "../../tests/fixtures/tokenizer");
const binary = process.argv[2] ?? path.resolve(HERE, "../../build/release/bench/bench_tokenizer");
const rounds = Number(process.argv[3] ?? 3);
const files = process.env.QS_TOKENIZER_BENCH_FILES ?? path.join(os.tmpdir(), "quillstone-tokenizer-bench");
const TOKENIZERS = [["unigram_250k", "unigram_250k.json"], ["byte_level_bpe_152k", "byte_level_bpe_152k.json"]];

function makeTexts(count, wordsPerText) {
  const words = fs.readFileSync(path.join(DIR, "corpus.txt"), "utf8").split(/\s+/).filter(Boolean);
  let state = 12345;
  const texts = [];
  for (let i = 0; i < count; i++) {
    let text = "";
    for (let w = 0; w < wordsPerText; w++) {
      state = (Math.imul(state, 1664525) + 1013904223) >>> 0;
      if (w > 0) text += w % 64 === 0 ? "\n" : " ";
      text += words[(state >>> 8) % words.length];
    }
    texts.push(text);
  }
  return texts;
}

function ours() {
  const report = JSON.parse(execFileSync(binary, ["--benchmark_format=json"], {
    encoding: "utf8",
    env: { ...process.env, QS_TOKENIZER_BENCH_FILES: files },
    maxBuffer: 1 << 24,
  }));
  const rates = {};
  for (const run of report.benchmarks) rates[run.name.split("/")[1]] = { rate: run["MB/s"], load: run.load_avg };
  return rates;
}

const texts = makeTexts(10000, 512);
const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, "utf8"), 0);
const results = Object.fromEntries(TOKENIZERS.map(([label]) => [label, { ours: [], reference: [] }]));
for (let round = 0; round < rounds; round++) {
  const own = ours();
  for (const [label, file] of TOKENIZERS) {
    results[label].ours.push(own[label]);
    const tokenizer = Tokenizer.fromFile(path.join(files, file));
    await tokenizer.encodeBatch(texts.slice(0, 100), { addSpecialTokens: true });
    const start = process.hrtime.bigint();
    await tokenizer.encodeBatch(texts, { addSpecialTokens: true });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    results[label].reference.push({ rate: bytes / 1e6 / seconds, load: os.loadavg()[0] });
  }
  console.error(`round ${round + 1}: done`);
}
const best = (runs) => {
  const top = runs.reduce((a, b) => (b.rate > a.rate ? b : a));
  const loads = runs.map((r) => r.load);
  return `${top.rate.toFixed(1)} MB/s (load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)})`;
};
for (const [label] of TOKENIZERS) {
  const { ours: a, reference: b } = results[label];
  const ratio = Math.max(...a.map((r) => r.rate)) / Math.max(...b.map((r) => r.rate));
  console.log(`${label}: ours ${best(a)}, reference ${best(b)}, ours/reference ${ratio.toFixed(2)}x`);
}
