// Writes the fixture tokenizers and, for each, the encodings and decodings the reference
// library (the `tokenizers` npm package) gives for the test texts.
//
//   /usr/bin/python3 make_unigram_fixture.py ../../tests/fixtures/tokenizer/xlmr_unigram.json
//   node generate.mjs
//
// Offsets are written as byte offsets into the UTF-8 text (the binding reports code points).
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { createRequire } from "node:module";

import { writeFixtures } from "./fixtures.mjs";
import { PAIRS, TEXTS } from "./texts.mjs";

const require = createRequire(import.meta.url);
const { Tokenizer } = require("tokenizers");

const HERE = path.dirname(fileURLToPath(import.meta.url));
const MAX_LENGTH = 20;
const OUT = path.resolve(HERE, "../../tests/fixtures/tokenizer");

function byteOffsets(text, offsets) {
  const starts = [0];
  for (const ch of text) starts.push(starts[starts.length - 1] + Buffer.byteLength(ch, "utf8"));
  return offsets.map(([s, e]) => [starts[s], starts[e]]);
}

function record(encoding, first, second) {
  const offsets = encoding.getOffsets();
  const sequences = encoding.getSequenceIds();
  return {
    ids: encoding.getIds(),
    type_ids: encoding.getTypeIds(),
    attention_mask: encoding.getAttentionMask(),
    special_tokens_mask: encoding.getSpecialTokensMask(),
    tokens: encoding.getTokens(),
    sequence_ids: sequences.map((s) => s ?? -1),
    offsets: offsets.map((range, i) => byteOffsets(sequences[i] === 1 ? second : first, [range])[0]),
  };
}

async function expectations(file) {
  const tokenizer = Tokenizer.fromFile(file);
  const singles = [];
  for (const text of TEXTS) {
    const encoding = await tokenizer.encode(text, null, { addSpecialTokens: true });
    const plain = await tokenizer.encode(text, null, { addSpecialTokens: false });
    const ids = encoding.getIds();
    singles.push({
      text, ...record(encoding, text),
      ids_without_special_tokens: plain.getIds(),
      decoded: await tokenizer.decode(ids, false),
      decoded_skipping_special: await tokenizer.decode(ids, true),
    });
  }
  const pairs = [];
  for (const [first, second] of PAIRS) {
    const encoding = await tokenizer.encode(first, second, { addSpecialTokens: true });
    pairs.push({ first, second, ...record(encoding, first, second) });
  }
  // The reranker's settings: longest-first truncation and padding to the longest. The
  // binding's batch call takes single texts only, so pairs are truncated one by one.
  const padId = tokenizer.tokenToId("<pad>") ?? tokenizer.tokenToId("[PAD]") ?? 0;
  const padToken = tokenizer.idToToken(padId);
  tokenizer.setTruncation(MAX_LENGTH);
  const truncatedPairs = [];
  for (const [first, second] of PAIRS) {
    const encoding = await tokenizer.encode(first, second, { addSpecialTokens: true });
    truncatedPairs.push(record(encoding, first, second));
  }
  tokenizer.setPadding({ padId, padToken });
  const batchTexts = TEXTS.slice(0, 8);
  const batch = await tokenizer.encodeBatch(batchTexts, { addSpecialTokens: true });
  return {
    vocab_size: tokenizer.getVocabSize(true),
    singles,
    pairs,
    max_length: MAX_LENGTH,
    pad_id: padId,
    pad_token: padToken,
    truncated_pairs: truncatedPairs,
    padded_batch: batch.map((e, i) => record(e, batchTexts[i])),
  };
}

const corpus = fs.readFileSync(path.join(OUT, "corpus.txt"), "utf8");
const names = [...writeFixtures(OUT, corpus), "xlmr_unigram.json"];
for (const name of names) {
  const expected = await expectations(path.join(OUT, name));
  const target = path.join(OUT, name.replace(".json", ".expected.json"));
  fs.writeFileSync(target, JSON.stringify(expected));
  console.log(`${path.basename(target)}: ${expected.singles.length} texts`);
}
