// Times the reference library on the texts of bench/tokenizer_bench.cpp (same corpus, same
// generator) and prints its MB/s for each fixture:  node bench.mjs
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

const require = createRequire(import.meta.url);
const { Tokenizer } = require("tokenizers");

const HERE = path.dirname(fileURLToPath(import.meta.url));
const DIR = path.resolve(HERE, "../../tests/fixtures/tokenizer");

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

const texts = makeTexts(10000, 512);
const bytes = texts.reduce((n, t) => n + Buffer.byteLength(t, "utf8"), 0);
for (const [label, file] of [["unigram", "xlmr_unigram.json"], ["byte_level_bpe", "qwen_bpe.json"]]) {
  const tokenizer = Tokenizer.fromFile(path.join(DIR, file));
  await tokenizer.encodeBatch(texts.slice(0, 100), { addSpecialTokens: true });
  const runs = 3;
  const start = process.hrtime.bigint();
  for (let r = 0; r < runs; r++) await tokenizer.encodeBatch(texts, { addSpecialTokens: true });
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  console.log(`reference ${label}: ${(bytes * runs / 1e6 / seconds).toFixed(1)} MB/s`);
}
