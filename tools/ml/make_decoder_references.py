#!/usr/bin/python3
"""Reference outputs for the model library's Qwen2 decoder tests.

Writes a tiny Qwen2 causal language model with random weights (grouped-query
attention with 6 query and 2 key/value heads, biases on the query, key and value
projections, a separate output matrix) as a hub-style folder under
tests/fixtures/ml/qwen2_tiny, runs an independent PyTorch forward pass over a
prompt in float64, and stores the prompt with the next-token logits at every
position in expected.json.

Run with Debian's python3-torch (scripts/setup --reference-tools):
    /usr/bin/python3 tools/ml/make_decoder_references.py
"""

import json
import math

import torch
import torch.nn.functional as F

from make_encoder_references import FIXTURES, flat, save_safetensors

CONFIG = {"architectures": ["Qwen2ForCausalLM"], "model_type": "qwen2", "vocab_size": 64,
          "hidden_size": 48, "intermediate_size": 80, "num_hidden_layers": 2,
          "num_attention_heads": 6, "num_key_value_heads": 2, "max_position_embeddings": 40,
          "rms_norm_eps": 1e-6, "rope_theta": 1000.0, "hidden_act": "silu",
          "tie_word_embeddings": False, "torch_dtype": "float32"}

PROMPT = [3, 17, 42, 8, 8, 61, 0, 25, 33, 12, 50, 7]


def random_weights(cfg, generator):
    h, inner = cfg["hidden_size"], cfg["intermediate_size"]
    heads, kv_heads = cfg["num_attention_heads"], cfg["num_key_value_heads"]
    d = h // heads

    def uniform(shape, scale, offset=0.0):
        return (torch.rand(shape, generator=generator) * 2 - 1) * scale + offset

    w = {"model.embed_tokens.weight": uniform((cfg["vocab_size"], h), 1.0)}
    for i in range(cfg["num_hidden_layers"]):
        p = f"model.layers.{i}."
        for name, out in (("q_proj", heads * d), ("k_proj", kv_heads * d),
                          ("v_proj", kv_heads * d)):
            w[p + f"self_attn.{name}.weight"] = uniform((out, h), 1.7 / math.sqrt(h))
            w[p + f"self_attn.{name}.bias"] = uniform((out,), 0.3)
        w[p + "self_attn.o_proj.weight"] = uniform((h, heads * d), 1.0 / math.sqrt(h))
        w[p + "mlp.gate_proj.weight"] = uniform((inner, h), 1.7 / math.sqrt(h))
        w[p + "mlp.up_proj.weight"] = uniform((inner, h), 1.7 / math.sqrt(h))
        w[p + "mlp.down_proj.weight"] = uniform((h, inner), 1.0 / math.sqrt(inner))
        w[p + "input_layernorm.weight"] = uniform((h,), 0.2, 1.0)
        w[p + "post_attention_layernorm.weight"] = uniform((h,), 0.2, 1.0)
    w["model.norm.weight"] = uniform((h,), 0.2, 1.0)
    w["lm_head.weight"] = uniform((cfg["vocab_size"], h), 1.7 / math.sqrt(h))
    return w


def rms_norm(x, weight, eps):
    return x * torch.rsqrt(x.pow(2).mean(-1, keepdim=True) + eps) * weight


def rotate_half(x):
    half = x.shape[-1] // 2
    return torch.cat((-x[..., half:], x[..., :half]), dim=-1)


def decoder_forward(cfg, w, ids):
    """Logits at every position of one sequence, float64 throughout."""
    w = {k: v.double() for k, v in w.items()}
    h, heads, kv_heads = cfg["hidden_size"], cfg["num_attention_heads"], cfg["num_key_value_heads"]
    d, eps, s = h // heads, cfg["rms_norm_eps"], len(ids)
    inv_freq = 1.0 / cfg["rope_theta"] ** (torch.arange(0, d, 2, dtype=torch.float64) / d)
    angles = torch.outer(torch.arange(s, dtype=torch.float64), inv_freq)
    cos, sin = torch.cat((angles, angles), -1).cos(), torch.cat((angles, angles), -1).sin()
    causal = torch.triu(torch.full((s, s), float("-inf"), dtype=torch.float64), diagonal=1)

    x = w["model.embed_tokens.weight"][torch.tensor(ids)]
    for i in range(cfg["num_hidden_layers"]):
        p = f"model.layers.{i}."

        def project(name, t, heads_of):
            y = F.linear(t, w[p + f"self_attn.{name}.weight"], w[p + f"self_attn.{name}.bias"])
            return y.view(s, heads_of, d).transpose(0, 1)

        t = rms_norm(x, w[p + "input_layernorm.weight"], eps)
        q, k, v = project("q_proj", t, heads), project("k_proj", t, kv_heads), \
            project("v_proj", t, kv_heads)
        q, k = q * cos + rotate_half(q) * sin, k * cos + rotate_half(k) * sin
        k = k.repeat_interleave(heads // kv_heads, dim=0)
        v = v.repeat_interleave(heads // kv_heads, dim=0)
        scores = q @ k.transpose(-1, -2) / math.sqrt(d) + causal
        context = (torch.softmax(scores, dim=-1) @ v).transpose(0, 1).reshape(s, h)
        x = x + F.linear(context, w[p + "self_attn.o_proj.weight"])
        t = rms_norm(x, w[p + "post_attention_layernorm.weight"], eps)
        gated = F.silu(F.linear(t, w[p + "mlp.gate_proj.weight"])) * \
            F.linear(t, w[p + "mlp.up_proj.weight"])
        x = x + F.linear(gated, w[p + "mlp.down_proj.weight"])
    return F.linear(rms_norm(x, w["model.norm.weight"], eps), w["lm_head.weight"])


def main():
    generator = torch.Generator().manual_seed(20241218)
    folder = FIXTURES / "qwen2_tiny"
    folder.mkdir(parents=True, exist_ok=True)
    weights = random_weights(CONFIG, generator)
    (folder / "config.json").write_text(json.dumps(CONFIG, indent=2) + "\n")
    save_safetensors(folder / "model.safetensors", weights, torch.float32)
    with torch.no_grad():
        logits = decoder_forward(CONFIG, weights, PROMPT)
    expected = {"token_ids": PROMPT, "vocab_size": CONFIG["vocab_size"], "logits": flat(logits)}
    (folder / "expected.json").write_text(json.dumps(expected) + "\n")
    print("wrote", folder)


if __name__ == "__main__":
    main()
