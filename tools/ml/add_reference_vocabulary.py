#!/usr/bin/python3
"""Copies a decoder benchmark GGUF file with placeholder tokenizer metadata added.

The benchmark's files carry only the decoder's own metadata; the reference
engine refuses a model without a vocabulary. This writes `vocab` placeholder
tokens (and one merge) in front of the original metadata, padded so the data
section keeps its 32-byte alignment; the weights are copied unchanged.

    add_reference_vocabulary.py IN.gguf OUT.gguf VOCAB_SIZE
"""

import shutil
import struct
import sys


def text(value):
    data = value.encode()
    return struct.pack("<Q", len(data)) + data


def string_entry(key, value):
    return text(key) + struct.pack("<I", 8) + text(value)


def string_array(key, values):
    return (text(key) + struct.pack("<IIQ", 9, 8, len(values)) +
            b"".join(text(v) for v in values))


def main():
    source, destination, vocab = sys.argv[1], sys.argv[2], int(sys.argv[3])
    entries = [
        string_entry("tokenizer.ggml.model", "gpt2"),
        string_entry("tokenizer.ggml.pre", "qwen2"),
        string_array("tokenizer.ggml.tokens", [f"t{i}" for i in range(vocab)]),
        text("tokenizer.ggml.token_type") + struct.pack("<IIQ", 9, 5, vocab) +
        struct.pack(f"<{vocab}i", *([1] * vocab)),
        string_array("tokenizer.ggml.merges", ["t 1"]),
        text("tokenizer.ggml.eos_token_id") + struct.pack("<II", 4, 0),
    ]
    body = b"".join(entries)
    # A filler of the right length keeps the tensor data where its offsets say;
    # its key is one no file holds, since the engine refuses a repeated key.
    filler_key = "reference.alignment_filler"
    padding = (-(len(body) + len(text(filler_key)) + 12)) % 32
    body += string_entry(filler_key, "x" * padding)
    with open(source, "rb") as src, open(destination, "wb") as out:
        magic, version, tensors, count = struct.unpack("<IIQQ", src.read(24))
        out.write(struct.pack("<IIQQ", magic, version, tensors, count + len(entries) + 1))
        out.write(body)
        shutil.copyfileobj(src, out, 64 << 20)


if __name__ == "__main__":
    main()
