#!/usr/bin/python3
"""Reference outputs for the model library's Moondream tests.

Writes a tiny Moondream-shaped model with random weights (the vision
transformer over 14-pixel patches, its projection, the Phi text decoder with
partial rotary embedding) under the GGUF conversion's tensor names as
tests/fixtures/ml/moondream_tiny/model.safetensors, runs an independent
PyTorch forward pass in double precision (patches cut by reshaping, explicit
causal masks, every decoding step recomputed from the whole sequence without a
cache) and stores the shapes, the inputs, the image embeddings, the logits of
each greedy step and the greedy tokens in expected.json. The image's pixel
values follow a formula that the test computes the same way; the test writes
the GGUF file from the safetensors one.

Run with Debian's python3-torch: /usr/bin/python3 tools/ml/make_captioner_references.py
"""

import json
import math

import torch
import torch.nn.functional as F

from make_encoder_references import FIXTURES, flat, save_safetensors

VISION = {"channels": 3, "patch_size": 14, "patches_per_side": 3, "width": 32,
          "intermediate": 48, "layers": 2, "heads": 2, "projection_hidden": 64}
TEXT = {"vocab_size": 100, "pad_vocab_multiple": 64, "max_positions": 64, "width": 32,
        "intermediate": 64, "layers": 2, "heads": 4, "rotary_dim": 4}
EPS = 1e-5
ROPE_BASE = 10000.0
BEFORE = [7]
PROMPT = [12, 45, 3, 77, 20]
STEPS = 8

VISUAL = "vision_encoder.encoder.model.visual."
PROJECTION = "vision_encoder.projection.mlp."
TRANSFORMER = "text_model.transformer."
HEAD = "text_model.lm_head."


def padded_vocab():
    m = TEXT["pad_vocab_multiple"]
    return (TEXT["vocab_size"] + m - 1) // m * m


def random_weights(generator):
    def uniform(shape, scale, offset=0.0):
        return (torch.rand(shape, generator=generator) * 2 - 1) * scale + offset

    w = {}

    def linear(name, out, inp):
        w[name + ".weight"] = uniform((out, inp), 1.7 / math.sqrt(inp))
        w[name + ".bias"] = uniform((out,), 0.1)

    def norm(name, width):
        w[name + ".weight"] = uniform((width,), 0.1, 1.0)
        w[name + ".bias"] = uniform((width,), 0.1)

    v, t = VISION, TEXT
    vw = v["width"]
    linear(VISUAL + "patch_embed.linear", vw, v["channels"] * v["patch_size"] ** 2)
    w[VISUAL + "pos_embed"] = uniform((1, v["patches_per_side"] ** 2, vw), 0.5)
    for i in range(v["layers"]):
        block = f"{VISUAL}blocks.{i}."
        norm(block + "norm1", vw)
        linear(block + "attn.qkv", 3 * vw, vw)
        linear(block + "attn.proj", vw, vw)
        norm(block + "norm2", vw)
        linear(block + "mlp.fc1", v["intermediate"], vw)
        linear(block + "mlp.fc2", vw, v["intermediate"])
    norm(VISUAL + "norm", vw)
    linear(PROJECTION + "fc1", v["projection_hidden"], vw)
    linear(PROJECTION + "fc2", t["width"], v["projection_hidden"])

    tw = t["width"]
    w[TRANSFORMER + "embd.wte.weight"] = uniform((padded_vocab(), tw), 0.5)
    for i in range(t["layers"]):
        block = f"{TRANSFORMER}h.{i}."
        norm(block + "ln", tw)
        linear(block + "mixer.Wqkv", 3 * tw, tw)
        linear(block + "mixer.out_proj", tw, tw)
        linear(block + "mlp.fc1", t["intermediate"], tw)
        linear(block + "mlp.fc2", tw, t["intermediate"])
    norm(HEAD + "ln", tw)
    linear(HEAD + "linear", padded_vocab(), tw)
    return w


def lin(w, name, x):
    return F.linear(x, w[name + ".weight"], w[name + ".bias"])


def ln(w, name, x):
    return F.layer_norm(x, (x.shape[-1],), w[name + ".weight"], w[name + ".bias"], EPS)


def gelu(x):
    return F.gelu(x, approximate="tanh")


def image_pixels():
    """The test image, planar: value(c, y, x) = sin(0.37 c + 0.11 y − 0.07 x) · 0.9."""
    side = VISION["patch_size"] * VISION["patches_per_side"]
    c, y, x = torch.meshgrid(torch.arange(VISION["channels"]), torch.arange(side),
                             torch.arange(side), indexing="ij")
    return torch.sin(0.37 * c.double() + 0.11 * y.double() - 0.07 * x.double()) * 0.9


def image_embeddings(w, pixels):
    v = VISION
    p, n, vw, heads = v["patch_size"], v["patches_per_side"], v["width"], v["heads"]
    d = vw // heads
    patches = (pixels.reshape(v["channels"], n, p, n, p).permute(1, 3, 0, 2, 4)
               .reshape(n * n, v["channels"] * p * p))
    x = lin(w, VISUAL + "patch_embed.linear", patches) + w[VISUAL + "pos_embed"][0]
    tokens = n * n
    for i in range(v["layers"]):
        block = f"{VISUAL}blocks.{i}."
        qkv = lin(w, block + "attn.qkv", ln(w, block + "norm1", x)).view(tokens, 3, heads, d)
        q, k, vv = (qkv[:, j].transpose(0, 1) for j in range(3))
        probs = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(d), dim=-1)
        context = (probs @ vv).transpose(0, 1).reshape(tokens, vw)
        x = x + lin(w, block + "attn.proj", context)
        y = ln(w, block + "norm2", x)
        x = x + lin(w, block + "mlp.fc2", gelu(lin(w, block + "mlp.fc1", y)))
    x = ln(w, VISUAL + "norm", x)
    return lin(w, PROJECTION + "fc2", gelu(lin(w, PROJECTION + "fc1", x)))


def rotate(x, positions):
    """Rotate-half rotary embedding of the first rotary_dim values of each head."""
    rd = TEXT["rotary_dim"]
    half = rd // 2
    inv = 1.0 / ROPE_BASE ** (torch.arange(0, rd, 2, dtype=torch.float64) / rd)
    angles = positions.double()[:, None] * inv[None]
    c, s = angles.cos()[:, None], angles.sin()[:, None]
    x1, x2, rest = x[..., :half], x[..., half:rd], x[..., rd:]
    return torch.cat([x1 * c - x2 * s, x1 * s + x2 * c, rest], dim=-1)


def decoder_logits(w, x):
    """Logits of the position after the whole sequence x (positions × width)."""
    t = TEXT
    tw, heads = t["width"], t["heads"]
    d = tw // heads
    s = x.shape[0]
    positions = torch.arange(s)
    mask = torch.full((s, s), float("-inf"), dtype=torch.float64).triu(1)
    for i in range(t["layers"]):
        block = f"{TRANSFORMER}h.{i}."
        h = ln(w, block + "ln", x)
        qkv = lin(w, block + "mixer.Wqkv", h).view(s, 3, heads, d)
        q, k, v = rotate(qkv[:, 0], positions), rotate(qkv[:, 1], positions), qkv[:, 2]
        q, k, v = (a.transpose(0, 1) for a in (q, k, v))
        probs = torch.softmax(q @ k.transpose(-1, -2) / math.sqrt(d) + mask, dim=-1)
        context = (probs @ v).transpose(0, 1).reshape(s, tw)
        attended = lin(w, block + "mixer.out_proj", context)
        fed = lin(w, block + "mlp.fc2", gelu(lin(w, block + "mlp.fc1", h)))
        x = x + attended + fed
    return lin(w, HEAD + "linear", ln(w, HEAD + "ln", x[-1]))


def main():
    generator = torch.Generator().manual_seed(20261218)
    w = random_weights(generator)
    folder = FIXTURES / "moondream_tiny"
    folder.mkdir(parents=True, exist_ok=True)
    save_safetensors(folder / "model.safetensors", w, torch.float32)

    w = {k: v.double() for k, v in w.items()}
    table = w[TRANSFORMER + "embd.wte.weight"]
    with torch.no_grad():
        image = image_embeddings(w, image_pixels())
        sequence = torch.cat([table[BEFORE], image, table[PROMPT]])
        steps, tokens, margin = [], [], float("inf")
        for _ in range(STEPS):
            logits = decoder_logits(w, sequence)
            top = logits.topk(2).values
            margin = min(margin, float(top[0] - top[1]))
            token = int(logits.argmax())
            steps.append(flat(logits))
            tokens.append(token)
            sequence = torch.cat([sequence, table[[token]]])
    print("smallest margin between the two best logits:", margin)
    expected = {"vision": VISION, "text": TEXT, "layer_norm_eps": EPS, "before": BEFORE,
                "prompt": PROMPT, "image_embeddings": flat(image), "step_logits": steps,
                "greedy_tokens": tokens}
    (folder / "expected.json").write_text(json.dumps(expected) + "\n")
    print("wrote", folder)


if __name__ == "__main__":
    main()
