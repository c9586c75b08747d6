#!/usr/bin/python3
"""Reference outputs for the speech transcriber's tests.

Writes a tiny Whisper encoder-decoder with random weights as a hub-style folder
(config.json, model.safetensors, and the byte-level tokenizer fixture that holds
Whisper's special tokens) under tests/fixtures/ml/whisper_tiny/, then for a
generated two-tone clip computes with NumPy the log-mel features of one 30-second
window (the definition written out: centred 400-point frames of a periodic Hann
window every 160 samples, power spectrum, Slaney mel filters, log10, the
maximum-minus-8 floor, (x + 4) / 4), and with an independent PyTorch forward pass
(real convolutions, explicit causal mask) the encoder output, the first decoding
step's logits and the greedy tokens. All of it goes to expected.json.

Run with Debian's python3-torch: /usr/bin/python3 tools/ml/make_whisper_references.py
"""

import json
import math
import shutil

import numpy as np
import torch
import torch.nn.functional as F

from make_encoder_references import FIXTURES, flat, save_safetensors

CONFIG = {"model_type": "whisper", "vocab_size": 399, "num_mel_bins": 80, "d_model": 32,
          "encoder_layers": 2, "encoder_attention_heads": 2, "encoder_ffn_dim": 64,
          "decoder_layers": 2, "decoder_attention_heads": 2, "decoder_ffn_dim": 64,
          "max_source_positions": 1500, "max_target_positions": 448}
SAMPLE_RATE = 16000
WINDOW = 480000
TONE = {"seconds": 2.5, "parts": [[440.0, 0.3], [1250.0, 0.1]]}
SOT, TRANSCRIBE, NO_TIMESTAMPS, EOT = 394, 395, 396, 393
MAX_TOKENS = 224
FRAMES_KEPT = [0, 1, 2, 200, 390, 391, 1500, 2999]


def tone():
    n = np.arange(int(TONE["seconds"] * SAMPLE_RATE), dtype=np.float64)
    signal = sum(a * np.sin(2 * np.pi * f * n / SAMPLE_RATE) for f, a in TONE["parts"])
    return signal.astype(np.float32)


def slaney_mel_filters(n_mels):
    def hz_to_mel(f):
        f = np.asanyarray(f, dtype=np.float64)
        linear = f / (200.0 / 3)
        logarithmic = 15.0 + np.log(np.maximum(f, 1e-12) / 1000.0) / (np.log(6.4) / 27.0)
        return np.where(f >= 1000.0, logarithmic, linear)

    def mel_to_hz(m):
        linear = (200.0 / 3) * m
        logarithmic = 1000.0 * np.exp((np.log(6.4) / 27.0) * (m - 15.0))
        return np.where(m >= 15.0, logarithmic, linear)

    fft_freqs = np.linspace(0, SAMPLE_RATE / 2, 201)
    mel_f = mel_to_hz(np.linspace(hz_to_mel(0.0), hz_to_mel(SAMPLE_RATE / 2), n_mels + 2))
    fdiff = np.diff(mel_f)
    ramps = mel_f[:, None] - fft_freqs[None, :]
    weights = np.zeros((n_mels, 201))
    for i in range(n_mels):
        lower = -ramps[i] / fdiff[i]
        upper = ramps[i + 2] / fdiff[i + 1]
        weights[i] = np.maximum(0, np.minimum(lower, upper))
    weights *= (2.0 / (mel_f[2:n_mels + 2] - mel_f[:n_mels]))[:, None]
    return weights.astype(np.float32)


def log_mel(samples, n_mels):
    audio = np.zeros(WINDOW, dtype=np.float64)
    audio[: len(samples)] = samples
    padded = np.pad(audio, 200, mode="reflect")
    window = 0.5 - 0.5 * np.cos(2 * np.pi * np.arange(400) / 400)
    frames = 1 + (len(padded) - 400) // 160
    power = np.empty((frames, 201))
    for t in range(frames):
        power[t] = np.abs(np.fft.rfft(padded[t * 160: t * 160 + 400] * window)) ** 2
    power = power[:-1]
    mel = slaney_mel_filters(n_mels).astype(np.float64) @ power.T
    spec = np.log10(np.maximum(mel, 1e-10))
    spec = np.maximum(spec, spec.max() - 8.0)
    return ((spec + 4.0) / 4.0).astype(np.float32)


def random_weights(generator):
    c = CONFIG
    d, inner = c["d_model"], c["encoder_ffn_dim"]

    def uniform(shape, scale, offset=0.0):
        return (torch.rand(shape, generator=generator) * 2 - 1) * scale + offset

    w = {}

    def linear(name, out, inp, bias=True):
        w[name + ".weight"] = uniform((out, inp), 1.7 / math.sqrt(inp))
        if bias:
            w[name + ".bias"] = uniform((out,), 0.1)

    def norm(name):
        w[name + ".weight"] = uniform((d,), 0.1, 1.0)
        w[name + ".bias"] = uniform((d,), 0.1)

    def attention(name):
        linear(name + ".q_proj", d, d)
        linear(name + ".k_proj", d, d, bias=False)
        linear(name + ".v_proj", d, d)
        linear(name + ".out_proj", d, d)

    e = "model.encoder."
    w[e + "conv1.weight"] = uniform((d, c["num_mel_bins"], 3), 1.7 / math.sqrt(3 * c["num_mel_bins"]))
    w[e + "conv1.bias"] = uniform((d,), 0.1)
    w[e + "conv2.weight"] = uniform((d, d, 3), 1.7 / math.sqrt(3 * d))
    w[e + "conv2.bias"] = uniform((d,), 0.1)
    w[e + "embed_positions.weight"] = uniform((c["max_source_positions"], d), 0.5)
    for i in range(c["encoder_layers"]):
        layer = f"{e}layers.{i}."
        attention(layer + "self_attn")
        norm(layer + "self_attn_layer_norm")
        linear(layer + "fc1", inner, d)
        linear(layer + "fc2", d, inner)
        norm(layer + "final_layer_norm")
    norm(e + "layer_norm")
    dec = "model.decoder."
    w[dec + "embed_tokens.weight"] = uniform((c["vocab_size"], d), 0.5)
    w[dec + "embed_positions.weight"] = uniform((c["max_target_positions"], d), 0.5)
    for i in range(c["decoder_layers"]):
        layer = f"{dec}layers.{i}."
        attention(layer + "self_attn")
        norm(layer + "self_attn_layer_norm")
        attention(layer + "encoder_attn")
        norm(layer + "encoder_attn_layer_norm")
        linear(layer + "fc1", c["decoder_ffn_dim"], d)
        linear(layer + "fc2", d, c["decoder_ffn_dim"])
        norm(layer + "final_layer_norm")
    norm(dec + "layer_norm")
    return w


def ln(w, name, x):
    return F.layer_norm(x, (x.shape[-1],), w[name + ".weight"], w[name + ".bias"], 1e-5)


def lin(w, name, x):
    return F.linear(x, w[name + ".weight"], w.get(name + ".bias"))


def attend(w, name, x, source, heads, causal):
    d = x.shape[-1]
    hd = d // heads
    q = lin(w, name + ".q_proj", x).view(-1, heads, hd).transpose(0, 1) * hd ** -0.5
    k = lin(w, name + ".k_proj", source).view(-1, heads, hd).transpose(0, 1)
    v = lin(w, name + ".v_proj", source).view(-1, heads, hd).transpose(0, 1)
    scores = q @ k.transpose(-1, -2)
    if causal:
        n = x.shape[0]
        scores = scores + torch.full((n, n), float("-inf")).triu(1)
    context = (torch.softmax(scores, dim=-1) @ v).transpose(0, 1).reshape(-1, d)
    return lin(w, name + ".out_proj", context)


def encode(w, features):
    c = CONFIG
    e = "model.encoder."
    x = F.gelu(F.conv1d(features[None], w[e + "conv1.weight"], w[e + "conv1.bias"], padding=1))
    x = F.gelu(F.conv1d(x, w[e + "conv2.weight"], w[e + "conv2.bias"], stride=2, padding=1))
    x = x[0].transpose(0, 1) + w[e + "embed_positions.weight"]
    for i in range(c["encoder_layers"]):
        layer = f"{e}layers.{i}."
        y = ln(w, layer + "self_attn_layer_norm", x)
        x = x + attend(w, layer + "self_attn", y, y, c["encoder_attention_heads"], False)
        y = ln(w, layer + "final_layer_norm", x)
        x = x + lin(w, layer + "fc2", F.gelu(lin(w, layer + "fc1", y)))
    return ln(w, e + "layer_norm", x)


def next_logits(w, encoded, tokens):
    c = CONFIG
    dec = "model.decoder."
    ids = torch.tensor(tokens)
    x = w[dec + "embed_tokens.weight"][ids] + w[dec + "embed_positions.weight"][: len(tokens)]
    for i in range(c["decoder_layers"]):
        layer = f"{dec}layers.{i}."
        y = ln(w, layer + "self_attn_layer_norm", x)
        x = x + attend(w, layer + "self_attn", y, y, c["decoder_attention_heads"], True)
        y = ln(w, layer + "encoder_attn_layer_norm", x)
        x = x + attend(w, layer + "encoder_attn", y, encoded, c["decoder_attention_heads"], False)
        y = ln(w, layer + "final_layer_norm", x)
        x = x + lin(w, layer + "fc2", F.gelu(lin(w, layer + "fc1", y)))
    last = ln(w, dec + "layer_norm", x[-1])
    return last @ w[dec + "embed_tokens.weight"].T


def main():
    generator = torch.Generator().manual_seed(20241219)
    folder = FIXTURES / "whisper_tiny"
    folder.mkdir(parents=True, exist_ok=True)
    w = random_weights(generator)
    (folder / "config.json").write_text(json.dumps(CONFIG, indent=2) + "\n")
    save_safetensors(folder / "model.safetensors", w, torch.float32)
    shutil.copy(FIXTURES.parent / "tokenizer" / "gpt2_bpe.json", folder / "tokenizer.json")

    features = log_mel(tone(), CONFIG["num_mel_bins"])
    with torch.no_grad():
        encoded = encode(w, torch.from_numpy(features))
        tokens = [SOT, TRANSCRIBE, NO_TIMESTAMPS]
        first_logits = next_logits(w, encoded, tokens)
        output = []
        for _ in range(MAX_TOKENS):
            token = int(next_logits(w, encoded, tokens).argmax())
            if token == EOT:
                break
            tokens.append(token)
            output.append(token)
    expected = {
        "tone": TONE,
        "filters_row_sums": [round(float(v), 7) for v in slaney_mel_filters(80).sum(axis=1)],
        "frames": FRAMES_KEPT,
        "features": [[round(float(v), 6) for v in features[:, t]] for t in FRAMES_KEPT],
        "encoded_rows": [flat(encoded[r]) for r in (0, 1, 777, 1499)],
        "first_logits": flat(first_logits),
        "greedy_tokens": output,
    }
    (folder / "expected.json").write_text(json.dumps(expected) + "\n")
    print("wrote", folder, "greedy tokens:", len(output))


if __name__ == "__main__":
    main()
