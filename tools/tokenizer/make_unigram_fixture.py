#!/usr/bin/python3
"""Trains a tiny SentencePiece Unigram model on corpus.txt and writes it as an XLM-R style
tokenizer.json (Precompiled char map, Metaspace, Unigram, template post-processing).

Run with Debian's python3 (python3-sentencepiece): /usr/bin/python3 make_unigram_fixture.py OUT
"""
import base64
import io
import json
import os
import sys

import sentencepiece as spm

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, "..", "..", "tests", "fixtures", "tokenizer", "corpus.txt")


def read_varint(data, pos):
    result, shift = 0, 0
    while True:
        byte = data[pos]
        pos += 1
        result |= (byte & 0x7F) << shift
        if byte < 0x80:
            return result, pos
        shift += 7


def fields(data):
    """Yields (field number, wire type, value) of a serialized protobuf message."""
    pos = 0
    while pos < len(data):
        key, pos = read_varint(data, pos)
        number, wire = key >> 3, key & 7
        if wire == 0:
            value, pos = read_varint(data, pos)
        elif wire == 1:
            value, pos = data[pos:pos + 8], pos + 8
        elif wire == 2:
            length, pos = read_varint(data, pos)
            value, pos = data[pos:pos + length], pos + length
        elif wire == 5:
            value, pos = data[pos:pos + 4], pos + 4
        else:
            raise ValueError("unsupported wire type")
        yield number, wire, value


def precompiled_charsmap(model_bytes):
    for number, _, value in fields(model_bytes):
        if number == 3:  # normalizer_spec
            for inner, _, inner_value in fields(value):
                if inner == 2:  # precompiled_charsmap
                    return bytes(inner_value)
    raise ValueError("model has no precompiled char map")


def main(out_path):
    model = io.BytesIO()
    spm.SentencePieceTrainer.train(
        input=CORPUS, model_writer=model, vocab_size=280,
        model_type="unigram", character_coverage=0.98, bos_id=0, pad_id=1, eos_id=2,
        unk_id=3, normalization_rule_name="nmt_nfkc", minloglevel=2)
    data = model.getvalue()
    sp = spm.SentencePieceProcessor(model_proto=data)
    vocab = [[sp.id_to_piece(i), 0.0 if sp.is_control(i) or sp.is_unknown(i) else sp.get_score(i)]
             for i in range(sp.get_piece_size())]
    special = lambda token, id_: {"id": id_, "content": token, "single_word": False,
                                  "lstrip": False, "rstrip": False, "normalized": False,
                                  "special": True}
    tokenizer = {
        "version": "1.0",
        "truncation": None,
        "padding": None,
        "added_tokens": [special("<s>", 0), special("<pad>", 1), special("</s>", 2),
                         special("<unk>", 3)],
        "normalizer": {"type": "Sequence", "normalizers": [
            {"type": "Precompiled",
             "precompiled_charsmap": base64.b64encode(precompiled_charsmap(data)).decode()},
            {"type": "Replace", "pattern": {"Regex": " {2,}"}, "content": " "}]},
        "pre_tokenizer": {"type": "Metaspace", "replacement": "\u2581",
                          "prepend_scheme": "always", "split": True},
        "post_processor": {
            "type": "TemplateProcessing",
            "single": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                       {"Sequence": {"id": "A", "type_id": 0}},
                       {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "pair": [{"SpecialToken": {"id": "<s>", "type_id": 0}},
                     {"Sequence": {"id": "A", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}},
                     {"Sequence": {"id": "B", "type_id": 0}},
                     {"SpecialToken": {"id": "</s>", "type_id": 0}}],
            "special_tokens": {
                "<s>": {"id": "<s>", "ids": [0], "tokens": ["<s>"]},
                "</s>": {"id": "</s>", "ids": [2], "tokens": ["</s>"]}}},
        "decoder": {"type": "Metaspace", "replacement": "\u2581", "prepend_scheme": "always",
                    "split": True},
        "model": {"type": "Unigram", "unk_id": 3, "vocab": vocab, "byte_fallback": False},
    }
    with open(out_path, "w", encoding="utf-8") as f:
        json.dump(tokenizer, f, ensure_ascii=False, indent=1)


if __name__ == "__main__":
    main(sys.argv[1])
