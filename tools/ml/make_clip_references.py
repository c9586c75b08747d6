#!/usr/bin/python3
"""Reference outputs for the model library's CLIP tests.

Writes a tiny CLIP dual encoder with random weights (both towers, their
projections) as tests/fixtures/ml/clip_tiny/model.safetensors, runs an
independent PyTorch forward pass (the patch embedding as a real convolution,
attention with an explicit causal mask) on two token sequences and one image,
and stores the shapes, the inputs and the projected features in expected.json.
The image's pixel values follow a formula that the test computes the same way.

Run with Debian's python3-torch: /usr/bin/python3 tools/ml/make_clip_references.py
"""

import json
import math

import torch
import torch.nn.functional as F

from make_encoder_references import FIXTURES, flat, save_safetensors

TEXT = {"vocab_size": 100, "hidden_size": 32, "intermediate_size": 64, "num_layers": 2,
        "num_heads": 4, "max_positions": 77}
VISION = {"hidden_size": 32, "intermediate_size": 64, "num_layers": 2, "num_heads": 2,
          "channels": 3, "image_size": 32, "patch_size": 8}
PROJECTION = 24
EPS = 1e-5


def random_weights(generator):
    def uniform(shape, scale, offset=0.0):
        return (torch.rand(shape, generator=generator) * 2 - 1) * scale + offset

    w = {}

    def linear(name, out, inp, bias=True):
        w[name + ".weight"] = uniform((out, inp), 1.7 / math.sqrt(inp))
        if bias:
            w[name + ".bias"] = uniform((out,), 0.1)

    def norm(name, width):
        w[name + ".weight"] = uniform((width,), 0.1, 1.0)
        w[name + ".bias"] = uniform((width,), 0.1)

    def tower(prefix, cfg):
        h, inner = cfg["hidden_size"], cfg["intermediate_size"]
        for i in range(cfg["num_layers"]):
            layer = f"{prefix}encoder.layers.{i}."
            for part in ("q_proj", "k_proj", "v_proj", "out_proj"):
                linear(layer + "self_attn." + part, h, h)
            norm(layer + "layer_norm1", h)
            linear(layer + "mlp.fc1", inner, h)
            linear(layer + "mlp.fc2", h, inner)
            norm(layer + "layer_norm2", h)

    t, v = TEXT, VISION
    w["text_model.embeddings.token_embedding.weight"] = uniform((t["vocab_size"], t["hidden_size"]), 0.5)
    w["text_model.embeddings.position_embedding.weight"] = uniform(
        (t["max_positions"], t["hidden_size"]), 0.5)
    tower("text_model.", t)
    norm("text_model.final_layer_norm", t["hidden_size"])
    linear("text_projection", PROJECTION, t["hidden_size"], bias=False)

    p, h = v["patch_size"], v["hidden_size"]
    tokens = 1 + (v["image_size"] // p) ** 2
    w["vision_model.embeddings.class_embedding"] = uniform((h,), 0.5)
    w["vision_model.embeddings.patch_embedding.weight"] = uniform(
        (h, v["channels"], p, p), 1.7 / math.sqrt(v["channels"] * p * p))
    w["vision_model.embeddings.position_embedding.weight"] = uniform((tokens, h), 0.5)
    norm("vision_model.pre_layrnorm", h)
    tower("vision_model.", v)
    norm("vision_model.post_layernorm", h)
    linear("visual_projection", PROJECTION, h, bias=False)
    w["logit_scale"] = torch.tensor(2.6592)
    return w


def quick_gelu(x):
    return x * torch.sigmoid(1.702 * x)


def encoder(w, prefix, cfg, x, causal):
    h, heads = cfg["hidden_size"], cfg["num_heads"]
    d = h // heads
    s = x.shape[1]
    bias = torch.zeros(s, s)
    if causal:
        bias = torch.full((s, s), float("-inf")).triu(1)

    def lin(name, t):
        return F.linear(t, w[name + ".weight"], w[name + ".bias"])

    def ln(name, t):
        return F.layer_norm(t, (h,), w[name + ".weight"], w[name + ".bias"], EPS)

    for i in range(cfg["num_layers"]):
        layer = f"{prefix}encoder.layers.{i}."
        y = ln(layer + "layer_norm1", x)

        def split(t):
            return t.view(1, s, heads, d).transpose(1, 2)

        q = split(lin(layer + "self_attn.q_proj", y)) * d ** -0.5
        k = split(lin(layer + "self_attn.k_proj", y))
        v = split(lin(layer + "self_attn.v_proj", y))
        probs = torch.softmax(q @ k.transpose(-1, -2) + bias, dim=-1)
        context = (probs @ v).transpose(1, 2).reshape(1, s, h)
        x = x + lin(layer + "self_attn.out_proj", context)
        y = ln(layer + "layer_norm2", x)
        x = x + lin(layer + "mlp.fc2", quick_gelu(lin(layer + "mlp.fc1", y)))
    return x


def text_features(w, ids):
    t = TEXT
    ids = torch.tensor([ids])
    x = (F.embedding(ids, w["text_model.embeddings.token_embedding.weight"])
         + w["text_model.embeddings.position_embedding.weight"][: ids.shape[1]][None])
    x = encoder(w, "text_model.", t, x, causal=True)
    x = F.layer_norm(x, (t["hidden_size"],), w["text_model.final_layer_norm.weight"],
                     w["text_model.final_layer_norm.bias"], EPS)
    pooled = x[0, ids[0].argmax()]
    return F.linear(pooled, w["text_projection.weight"])


def image_pixels():
    """The test image, planar: value(c, y, x) = sin(0.37 c + 0.11 y − 0.07 x) · 1.5."""
    v = VISION
    c, y, x = torch.meshgrid(torch.arange(v["channels"]), torch.arange(v["image_size"]),
                             torch.arange(v["image_size"]), indexing="ij")
    return torch.sin(0.37 * c.double() + 0.11 * y.double() - 0.07 * x.double()).float() * 1.5


def image_features(w, pixels):
    v = VISION
    h = v["hidden_size"]
    patches = F.conv2d(pixels[None], w["vision_model.embeddings.patch_embedding.weight"],
                       stride=v["patch_size"])
    patches = patches.flatten(2).transpose(1, 2)
    x = torch.cat([w["vision_model.embeddings.class_embedding"][None, None], patches], dim=1)
    x = x + w["vision_model.embeddings.position_embedding.weight"][None]
    x = F.layer_norm(x, (h,), w["vision_model.pre_layrnorm.weight"],
                     w["vision_model.pre_layrnorm.bias"], EPS)
    x = encoder(w, "vision_model.", v, x, causal=False)
    pooled = F.layer_norm(x[0, 0], (h,), w["vision_model.post_layernorm.weight"],
                          w["vision_model.post_layernorm.bias"], EPS)
    return F.linear(pooled, w["visual_projection.weight"])


def main():
    generator = torch.Generator().manual_seed(20241218)
    w = random_weights(generator)
    folder = FIXTURES / "clip_tiny"
    folder.mkdir(parents=True, exist_ok=True)
    save_safetensors(folder / "model.safetensors", w, torch.float32)
    # The same weights as torch.save writes a checkpoint, half of them in F16.
    checkpoint = {k: (v.half() if i % 2 else v) for i, (k, v) in enumerate(w.items())}
    torch.save(checkpoint, folder / "pytorch_model.bin")
    short = [98, 12, 7, 55, 31, 7, 80, 3, 99]
    # 77 ids whose largest id comes twice: the first one is read.
    full = [98] + [(13 * i + 5) % 90 for i in range(1, 40)] + [99] + [(7 * i) % 90 for i in range(36)] + [99]
    full = full[:77]
    texts = []
    with torch.no_grad():
        for ids in (short, full):
            texts.append({"ids": ids, "features": flat(text_features(w, ids))})
        image = flat(image_features(w, image_pixels()))
    expected = {"text": TEXT, "vision": VISION, "projection_dim": PROJECTION, "texts": texts,
                "image_features": image}
    (folder / "expected.json").write_text(json.dumps(expected) + "\n")
    print("wrote", folder)


if __name__ == "__main__":
    main()
