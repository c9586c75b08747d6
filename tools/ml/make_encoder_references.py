#!/usr/bin/python3
"""Reference outputs for the model library's encoder tests.

Writes two tiny models with random weights (a BERT encoder in F32 and an
XLM-RoBERTa sequence classifier in F16) as hub-style folders under
tests/fixtures/ml/, runs an independent PyTorch forward pass of each on a padded
batch, and stores the inputs with the hidden states, the masked-mean pooled and
L2-normalised embeddings and the classifier logits in expected.json.

Run with Debian's python3-torch: /usr/bin/python3 tools/ml/make_encoder_references.py
"""

import json
import math
import struct
from pathlib import Path

import torch
import torch.nn.functional as F

FIXTURES = Path(__file__).resolve().parents[2] / "tests" / "fixtures" / "ml"


def random_weights(cfg, prefix, classifier, generator):
    h, inner = cfg["hidden_size"], cfg["intermediate_size"]

    def uniform(shape, scale, offset=0.0):
        return (torch.rand(shape, generator=generator) * 2 - 1) * scale + offset

    w = {}

    def linear(name, out, inp):
        w[name + ".weight"] = uniform((out, inp), 1.7 / math.sqrt(inp))
        w[name + ".bias"] = uniform((out,), 0.1)

    def norm(name):
        w[name + ".weight"] = uniform((h,), 0.1, 1.0)
        w[name + ".bias"] = uniform((h,), 0.1)

    w[prefix + "embeddings.word_embeddings.weight"] = uniform((cfg["vocab_size"], h), 0.5)
    w[prefix + "embeddings.position_embeddings.weight"] = uniform(
        (cfg["max_position_embeddings"], h), 0.5)
    w[prefix + "embeddings.token_type_embeddings.weight"] = uniform(
        (cfg["type_vocab_size"], h), 0.5)
    norm(prefix + "embeddings.LayerNorm")
    for i in range(cfg["num_hidden_layers"]):
        layer = f"{prefix}encoder.layer.{i}."
        for part in ("query", "key", "value"):
            linear(layer + "attention.self." + part, h, h)
        linear(layer + "attention.output.dense", h, h)
        norm(layer + "attention.output.LayerNorm")
        linear(layer + "intermediate.dense", inner, h)
        linear(layer + "output.dense", h, inner)
        norm(layer + "output.LayerNorm")
    if classifier:
        linear("classifier.dense", h, h)
        linear("classifier.out_proj", len(cfg["id2label"]), h)
    return w


def save_safetensors(path, tensors, dtype):
    """The safetensors layout written by hand: u64 header length, JSON header, data."""
    names = {torch.float32: "F32", torch.float16: "F16", torch.bfloat16: "BF16"}
    header, blobs, offset = {}, [], 0
    for name, tensor in tensors.items():
        data = tensor.to(dtype).contiguous().reshape(-1).view(torch.uint8).numpy().tobytes()
        header[name] = {"dtype": names[dtype], "shape": list(tensor.shape),
                        "data_offsets": [offset, offset + len(data)]}
        blobs.append(data)
        offset += len(data)
    text = json.dumps(header, separators=(",", ":"))
    text += " " * ((8 - len(text) % 8) % 8)
    path.write_bytes(struct.pack("<Q", len(text)) + text.encode() + b"".join(blobs))


def encoder_forward(cfg, w, prefix, ids, mask, types, positions):
    h, heads = cfg["hidden_size"], cfg["num_attention_heads"]
    d = h // heads
    eps = cfg["layer_norm_eps"]
    b, s = ids.shape
    e = prefix + "embeddings."
    x = (F.embedding(ids, w[e + "word_embeddings.weight"])
         + F.embedding(types, w[e + "token_type_embeddings.weight"])
         + F.embedding(positions, w[e + "position_embeddings.weight"]))
    x = F.layer_norm(x, (h,), w[e + "LayerNorm.weight"], w[e + "LayerNorm.bias"], eps)
    additive = (1.0 - mask[:, None, None, :].float()) * torch.finfo(torch.float32).min

    def lin(name, t):
        return F.linear(t, w[name + ".weight"], w[name + ".bias"])

    for i in range(cfg["num_hidden_layers"]):
        layer = f"{prefix}encoder.layer.{i}."

        def split(t):
            return t.view(b, s, heads, d).transpose(1, 2)

        q = split(lin(layer + "attention.self.query", x))
        k = split(lin(layer + "attention.self.key", x))
        v = split(lin(layer + "attention.self.value", x))
        scores = q @ k.transpose(-1, -2) / math.sqrt(d) + additive
        context = (torch.softmax(scores, dim=-1) @ v).transpose(1, 2).reshape(b, s, h)
        x = F.layer_norm(lin(layer + "attention.output.dense", context) + x, (h,),
                         w[layer + "attention.output.LayerNorm.weight"],
                         w[layer + "attention.output.LayerNorm.bias"], eps)
        inner = F.gelu(lin(layer + "intermediate.dense", x))
        x = F.layer_norm(lin(layer + "output.dense", inner) + x, (h,),
                         w[layer + "output.LayerNorm.weight"], w[layer + "output.LayerNorm.bias"],
                         eps)
    return x


def mean_pooled(hidden, mask):
    m = mask[:, :, None].float().expand(hidden.shape)
    pooled = (hidden * m).sum(1) / m.sum(1).clamp(min=1e-9)
    return pooled / pooled.norm(dim=1, keepdim=True).clamp(min=1e-12)


def flat(t):
    return [round(float(v), 7) for v in t.reshape(-1).tolist()]


def write_model(folder, cfg, weights, dtype):
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "config.json").write_text(json.dumps(cfg, indent=2) + "\n")
    save_safetensors(folder / "model.safetensors", weights, dtype)
    # The forward pass reads the weights exactly as stored.
    return {k: v.to(dtype).float() for k, v in weights.items()}


def bert_reference(generator):
    cfg = {"architectures": ["BertModel"], "model_type": "bert", "vocab_size": 50,
           "hidden_size": 36, "num_hidden_layers": 2, "num_attention_heads": 3,
           "intermediate_size": 52, "hidden_act": "gelu", "max_position_embeddings": 24,
           "type_vocab_size": 2, "layer_norm_eps": 1e-12, "pad_token_id": 0,
           "position_embedding_type": "absolute"}
    folder = FIXTURES / "bert_tiny"
    w = write_model(folder, cfg, random_weights(cfg, "", False, generator), torch.float32)
    ids = torch.tensor([[2, 17, 5, 33, 41, 8, 12, 9, 3],
                        [2, 44, 21, 3, 0, 0, 0, 0, 0],
                        [2, 7, 7, 19, 3, 25, 30, 3, 0]])
    mask = (torch.arange(9)[None, :] < torch.tensor([[9], [4], [8]])).long()
    types = torch.tensor([[0] * 9, [0] * 9, [0, 0, 0, 0, 0, 1, 1, 1, 0]])
    positions = torch.arange(9)[None, :].expand(3, 9)
    with torch.no_grad():
        hidden = encoder_forward(cfg, w, "", ids, mask, types, positions)
    return folder, {"batch": 3, "seq_len": 9, "token_ids": flat(ids), "attention_mask": flat(mask),
                    "type_ids": flat(types), "hidden": flat(hidden),
                    "pooled": flat(mean_pooled(hidden, mask))}


def xlmr_reference(generator):
    cfg = {"architectures": ["XLMRobertaForSequenceClassification"], "model_type": "xlm-roberta",
           "vocab_size": 60, "hidden_size": 40, "num_hidden_layers": 2, "num_attention_heads": 5,
           "intermediate_size": 72, "hidden_act": "gelu", "max_position_embeddings": 14,
           "type_vocab_size": 1, "layer_norm_eps": 1e-5, "pad_token_id": 1,
           "position_embedding_type": "absolute", "id2label": {"0": "LABEL_0"}}
    folder = FIXTURES / "xlmr_tiny"
    w = write_model(folder, cfg, random_weights(cfg, "roberta.", True, generator), torch.float16)
    pad = cfg["pad_token_id"]
    ids = torch.tensor([[0, 14, 22, 2, 2, 37, 51, 9, 2],
                        [0, 30, 2, 2, 45, 2, pad, pad, pad],
                        [0, 5, 6, 2, 2, 7, 8, 10, 2]])
    mask = (ids != pad).long()
    types = torch.zeros_like(ids)
    keep = (ids != pad).long()
    positions = torch.cumsum(keep, dim=1) * keep + pad
    with torch.no_grad():
        hidden = encoder_forward(cfg, w, "roberta.", ids, mask, types, positions)
        head = torch.tanh(F.linear(hidden[:, 0], w["classifier.dense.weight"],
                                   w["classifier.dense.bias"]))
        logits = F.linear(head, w["classifier.out_proj.weight"], w["classifier.out_proj.bias"])
    return folder, {"batch": 3, "seq_len": 9, "token_ids": flat(ids), "attention_mask": flat(mask),
                    "type_ids": flat(types), "hidden": flat(hidden), "logits": flat(logits)}


def main():
    generator = torch.Generator().manual_seed(20240611)
    for make in (bert_reference, xlmr_reference):
        folder, expected = make(generator)
        (folder / "expected.json").write_text(json.dumps(expected) + "\n")
        print("wrote", folder)


if __name__ == "__main__":
    main()
