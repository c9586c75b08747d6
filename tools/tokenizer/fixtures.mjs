// Builds the fixture tokenizer.json files of the byte-level BPE, WordPiece and byte-fallback
// families from corpus.txt. The reference library's Node binding cannot configure a trainer,
// so a small BPE learner here picks the merges; every file is then checked by loading it in
// the reference library.
import fs from "node:fs";

const BYTE_CHARS = (() => {
  const chars = [];
  let next = 256;
  for (let b = 0; b < 256; b++) {
    const printable = (b >= 33 && b <= 126) || (b >= 0xa1 && b <= 0xac) || b >= 0xae;
    chars.push(String.fromCodePoint(printable ? b : next++));
  }
  return chars;
})();

export function toByteChars(text) {
  return Array.from(Buffer.from(text, "utf8"), (b) => BYTE_CHARS[b]).join("");
}

// Learns `count` merges over words given as symbol lists (most frequent pair first, ties by
// text order so that the result is stable).
function learnMerges(words, count) {
  const merges = [];
  let list = [...words.entries()].map(([symbols, n]) => [symbols.slice(), n]);
  for (let k = 0; k < count; k++) {
    const pairs = new Map();
    for (const [symbols, n] of list) {
      for (let i = 0; i + 1 < symbols.length; i++) {
        const key = symbols[i] + "\u0000" + symbols[i + 1];
        pairs.set(key, (pairs.get(key) || 0) + n);
      }
    }
    let best = null;
    for (const [key, n] of pairs) {
      if (n < 2) continue;
      if (!best || n > best[1] || (n === best[1] && key < best[0])) best = [key, n];
    }
    if (!best) break;
    const [a, b] = best[0].split("\u0000");
    merges.push([a, b]);
    list = list.map(([symbols, n]) => {
      const out = [];
      for (let i = 0; i < symbols.length; i++) {
        if (i + 1 < symbols.length && symbols[i] === a && symbols[i + 1] === b) {
          out.push(a + b);
          i++;
        } else out.push(symbols[i]);
      }
      return [out, n];
    });
  }
  return merges;
}

function countWords(words, toSymbols) {
  const counts = new Map();
  const keyed = new Map();
  for (const w of words) {
    if (!w) continue;
    keyed.set(w, (keyed.get(w) || 0) + 1);
  }
  for (const [w, n] of keyed) counts.set(toSymbols(w), n);
  return counts;
}

function added(content, id, options = {}) {
  return {
    id, content, single_word: false, lstrip: false, rstrip: false,
    normalized: false, special: true, ...options,
  };
}

function bpeModel(vocabList, merges, options = {}) {
  const vocab = {};
  for (const token of vocabList) if (!(token in vocab)) vocab[token] = Object.keys(vocab).length;
  for (const [a, b] of merges) {
    const merged = a + b;
    if (!(merged in vocab)) vocab[merged] = Object.keys(vocab).length;
  }
  return {
    type: "BPE", dropout: null, unk_token: null, continuing_subword_prefix: null,
    end_of_word_suffix: null, fuse_unk: false, byte_fallback: false, ignore_merges: false,
    ...options, vocab, merges: merges.map(([a, b]) => `${a} ${b}`),
  };
}

const GPT2_PATTERN =
  "'s|'t|'re|'ve|'m|'ll|'d| ?\\p{L}+| ?\\p{N}+| ?[^\\s\\p{L}\\p{N}]+|\\s+(?!\\S)|\\s+";
const QWEN_PATTERN =
  "(?i:'s|'t|'re|'ve|'m|'ll|'d)|[^\\r\\n\\p{L}\\p{N}]?\\p{L}+|\\p{N}| ?[^\\s\\p{L}\\p{N}]+[\\r\\n]*|\\s*[\\r\\n]+|\\s+(?!\\S)|\\s+";
const CLIP_PATTERN =
  "<\\|startoftext\\|>|<\\|endoftext\\|>|'s|'t|'re|'ve|'m|'ll|'d|[\\p{L}]+|[\\p{N}]|[^\\s\\p{L}\\p{N}]+";

function jsWords(text, pattern) {
  return text.match(new RegExp(pattern.replace("(?i:", "(?:"), "gu")) || [];
}

// GPT-2 style (speech model, captioner): ByteLevel with its own regex.
function gpt2(corpus) {
  const words = countWords(jsWords(corpus, GPT2_PATTERN), (w) => [...toByteChars(w)]);
  const merges = learnMerges(words, 300);
  const specials = ["<|endoftext|>", "<|startoftranscript|>", "<|transcribe|>", "<|notimestamps|>"];
  const model = bpeModel([...BYTE_CHARS], merges);
  let next = Object.keys(model.vocab).length;
  const addedTokens = specials.map((t) => added(t, next++));
  addedTokens.push(added("quill", next++, { special: false, single_word: true }));
  addedTokens.push(added("[MARK]", next++, { special: false, lstrip: true, rstrip: true }));
  const id = (t) => addedTokens.find((a) => a.content === t).id;
  return {
    version: "1.0", truncation: null, padding: null, added_tokens: addedTokens,
    normalizer: null,
    pre_tokenizer: { type: "ByteLevel", add_prefix_space: false, trim_offsets: true, use_regex: true },
    post_processor: {
      type: "TemplateProcessing",
      single: [{ SpecialToken: { id: "<|startoftranscript|>", type_id: 0 } },
        { Sequence: { id: "A", type_id: 0 } }, { SpecialToken: { id: "<|endoftext|>", type_id: 0 } }],
      pair: [{ Sequence: { id: "A", type_id: 0 } }, { Sequence: { id: "B", type_id: 1 } },
        { SpecialToken: { id: "<|endoftext|>", type_id: 1 } }],
      special_tokens: {
        "<|startoftranscript|>": { id: "<|startoftranscript|>", ids: [id("<|startoftranscript|>")], tokens: ["<|startoftranscript|>"] },
        "<|endoftext|>": { id: "<|endoftext|>", ids: [id("<|endoftext|>")], tokens: ["<|endoftext|>"] },
      },
    },
    decoder: { type: "ByteLevel", add_prefix_space: true, trim_offsets: true, use_regex: true },
    model,
  };
}

// Qwen2 style (language model): NFC, a Split regex needing Oniguruma, ByteLevel without regex.
function qwen(corpus) {
  const words = countWords(jsWords(corpus, QWEN_PATTERN), (w) => [...toByteChars(w)]);
  const merges = learnMerges(words, 300);
  const model = bpeModel([...BYTE_CHARS], merges);
  let next = Object.keys(model.vocab).length;
  const addedTokens = ["<|endoftext|>", "<|im_start|>", "<|im_end|>"].map((t) => added(t, next++));
  return {
    version: "1.0", truncation: null, padding: null, added_tokens: addedTokens,
    normalizer: { type: "NFC" },
    pre_tokenizer: {
      type: "Sequence", pretokenizers: [
        { type: "Split", pattern: { Regex: QWEN_PATTERN }, behavior: "Isolated", invert: false },
        { type: "ByteLevel", add_prefix_space: false, trim_offsets: false, use_regex: false },
      ],
    },
    post_processor: { type: "ByteLevel", add_prefix_space: false, trim_offsets: false, use_regex: false },
    decoder: { type: "ByteLevel", add_prefix_space: false, trim_offsets: false, use_regex: false },
    model,
  };
}

// CLIP style (image-text model): NFC + whitespace + lower-casing, a Split regex, ByteLevel,
// BPE with an end-of-word suffix, RoBERTa post-processing.
function clip(corpus) {
  const normalized = corpus.normalize("NFC").replace(/\s+/g, " ").toLowerCase();
  const words = countWords(jsWords(normalized, CLIP_PATTERN), (w) => {
    const chars = [...toByteChars(w)];
    chars[chars.length - 1] += "</w>";
    return chars;
  });
  const merges = learnMerges(words, 300);
  const model = bpeModel([...BYTE_CHARS, ...BYTE_CHARS.map((c) => c + "</w>")], merges,
    { unk_token: "<|endoftext|>", continuing_subword_prefix: "", end_of_word_suffix: "</w>" });
  let next = Object.keys(model.vocab).length;
  const addedTokens = ["<|startoftext|>", "<|endoftext|>"].map((t) => added(t, next++));
  return {
    version: "1.0", truncation: null, padding: null, added_tokens: addedTokens,
    normalizer: { type: "Sequence", normalizers: [{ type: "NFC" },
      { type: "Replace", pattern: { Regex: "\\s+" }, content: " " }, { type: "Lowercase" }] },
    pre_tokenizer: { type: "Sequence", pretokenizers: [
      { type: "Split", pattern: { Regex: CLIP_PATTERN }, behavior: "Removed", invert: true },
      { type: "ByteLevel", add_prefix_space: false, trim_offsets: true, use_regex: false },
    ] },
    post_processor: { type: "RobertaProcessing", sep: ["<|endoftext|>", next - 1],
      cls: ["<|startoftext|>", next - 2], trim_offsets: false, add_prefix_space: false },
    decoder: { type: "ByteLevel", add_prefix_space: true, trim_offsets: true, use_regex: true },
    model,
  };
}

// Llama style: byte-fallback BPE over "▁"-marked text, decoded by Replace, ByteFallback,
// Fuse and Strip.
function byteFallback(corpus) {
  const marked = corpus.split("\n").map((line) => "\u2581" + line.replaceAll(" ", "\u2581"));
  const words = countWords(marked, (w) => [...w]);
  const merges = learnMerges(words, 250);
  const chars = [...new Set([...corpus.replace(/\s/g, "")])].filter((c) => c.codePointAt(0) < 0x3000);
  const bytes = Array.from({ length: 256 }, (_, b) => `<0x${b.toString(16).toUpperCase().padStart(2, "0")}>`);
  const model = bpeModel(["<unk>", "<s>", "</s>", ...bytes, "\u2581", ...chars], merges,
    { unk_token: "<unk>", fuse_unk: true, byte_fallback: true });
  return {
    version: "1.0", truncation: null, padding: null,
    added_tokens: [added("<unk>", 0), added("<s>", 1), added("</s>", 2)],
    normalizer: { type: "Sequence", normalizers: [{ type: "Prepend", prepend: "\u2581" },
      { type: "Replace", pattern: { String: " " }, content: "\u2581" }] },
    pre_tokenizer: null,
    post_processor: {
      type: "TemplateProcessing",
      single: [{ SpecialToken: { id: "<s>", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } }],
      pair: [{ SpecialToken: { id: "<s>", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } },
        { SpecialToken: { id: "<s>", type_id: 1 } }, { Sequence: { id: "B", type_id: 1 } }],
      special_tokens: { "<s>": { id: "<s>", ids: [1], tokens: ["<s>"] } },
    },
    decoder: { type: "Sequence", decoders: [
      { type: "Replace", pattern: { String: "\u2581" }, content: " " },
      { type: "ByteFallback" }, { type: "Fuse" }, { type: "Strip", content: " ", start: 1, stop: 0 },
    ] },
    model,
  };
}

function wordPieceVocab(corpus, normalize) {
  const text = normalize(corpus);
  const words = text.split(/[\s\p{P}]+/u).filter(Boolean);
  const merges = learnMerges(countWords(words, (w) => [...w].map((c, i) => (i ? "##" + c : c))), 250);
  const vocab = {};
  const push = (t) => { if (!(t in vocab)) vocab[t] = Object.keys(vocab).length; };
  ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"].forEach(push);
  const chars = [...new Set([...text.replace(/\s/g, "")])];
  chars.forEach(push);
  chars.forEach((c) => push("##" + c));
  for (const [a, b] of merges) push(a + (b.startsWith("##") ? b.slice(2) : b));
  return vocab;
}

const BERT_ADDED = ["[PAD]", "[UNK]", "[CLS]", "[SEP]", "[MASK]"].map((t, i) => added(t, i));

// BERT style (custom embedders): BertNormalizer, BertPreTokenizer, WordPiece, BERT processing.
function bert(corpus) {
  const normalize = (t) => t.toLowerCase().normalize("NFD").replace(/\p{Mn}/gu, "")
    .replace(/([\u4e00-\u9fff])/gu, " $1 ");
  return {
    version: "1.0", truncation: null, padding: null, added_tokens: BERT_ADDED,
    normalizer: { type: "BertNormalizer", clean_text: true, handle_chinese_chars: true,
      strip_accents: null, lowercase: true },
    pre_tokenizer: { type: "BertPreTokenizer" },
    post_processor: { type: "BertProcessing", sep: ["[SEP]", 3], cls: ["[CLS]", 2] },
    decoder: { type: "WordPiece", prefix: "##", cleanup: true },
    model: { type: "WordPiece", unk_token: "[UNK]", continuing_subword_prefix: "##",
      max_input_chars_per_word: 100, vocab: wordPieceVocab(corpus, normalize) },
  };
}

// The other components a compatible engine accepts, with truncation and padding set in the
// file itself.
function mixed(corpus) {
  const normalize = (t) => t.normalize("NFKD").replace(/\p{M}/gu, "").toLowerCase();
  return {
    version: "1.0",
    truncation: { direction: "Right", max_length: 24, strategy: "LongestFirst", stride: 0 },
    padding: { strategy: "BatchLongest", direction: "Left", pad_to_multiple_of: 8, pad_id: 0,
      pad_type_id: 0, pad_token: "[PAD]" },
    added_tokens: BERT_ADDED,
    normalizer: { type: "Sequence", normalizers: [{ type: "NFKD" }, { type: "StripAccents" },
      { type: "Lowercase" }, { type: "Strip", strip_left: true, strip_right: true },
      { type: "NFKC" }, { type: "NFC" }, { type: "NFD" }] },
    pre_tokenizer: { type: "Sequence", pretokenizers: [{ type: "WhitespaceSplit" },
      { type: "Punctuation", behavior: "Isolated" }, { type: "Digits", individual_digits: true },
      { type: "Whitespace" }] },
    post_processor: {
      type: "TemplateProcessing",
      single: [{ SpecialToken: { id: "[CLS]", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } },
        { SpecialToken: { id: "[SEP]", type_id: 0 } }],
      pair: [{ SpecialToken: { id: "[CLS]", type_id: 0 } }, { Sequence: { id: "A", type_id: 0 } },
        { SpecialToken: { id: "[SEP]", type_id: 0 } }, { Sequence: { id: "B", type_id: 1 } },
        { SpecialToken: { id: "[SEP]", type_id: 1 } }],
      special_tokens: { "[CLS]": { id: "[CLS]", ids: [2], tokens: ["[CLS]"] },
        "[SEP]": { id: "[SEP]", ids: [3], tokens: ["[SEP]"] } },
    },
    decoder: { type: "WordPiece", prefix: "##", cleanup: false },
    model: { type: "WordPiece", unk_token: "[UNK]", continuing_subword_prefix: "##",
      max_input_chars_per_word: 30, vocab: wordPieceVocab(corpus, normalize) },
  };
}

export function buildFixtures(corpus) {
  return {
    "gpt2_bpe.json": gpt2(corpus),
    "qwen_bpe.json": qwen(corpus),
    "clip_bpe.json": clip(corpus),
    "llama_byte_fallback.json": byteFallback(corpus),
    "bert_wordpiece.json": bert(corpus),
    "mixed_wordpiece.json": mixed(corpus),
  };
}

export function writeFixtures(dir, corpus) {
  const fixtures = buildFixtures(corpus);
  for (const [name, content] of Object.entries(fixtures)) {
    fs.writeFileSync(`${dir}/${name}`, JSON.stringify(content));
  }
  return Object.keys(fixtures);
}
