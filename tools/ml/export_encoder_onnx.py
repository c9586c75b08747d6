#!/usr/bin/python3
"""Exports a generated encoder folder (config.json + model.safetensors) to ONNX.

The speed reference of the encoder benchmark: the graph is the independent
PyTorch forward pass of make_encoder_references.py, traced with the folder's own
weights, so ONNX Runtime runs exactly the model our benchmark loads. Inputs are
input_ids, attention_mask, token_type_ids and position_ids (int64, batch × seq);
the output is the last hidden state, or the classifier's logits for an
XLM-RoBERTa classifier.

Run with Debian's python3-torch: /usr/bin/python3 tools/ml/export_encoder_onnx.py FOLDER
(writes FOLDER/model.onnx).
"""

import json
import struct
import sys
from pathlib import Path

import torch
import torch.nn.functional as F

sys.path.insert(0, str(Path(__file__).resolve().parent))
from make_encoder_references import encoder_forward  # noqa: E402

DTYPES = {"F32": torch.float32, "F16": torch.float16, "BF16": torch.bfloat16, "I64": torch.int64}


def load_safetensors(path):
    data = path.read_bytes()
    length = struct.unpack("<Q", data[:8])[0]
    header = json.loads(data[8:8 + length])
    body = memoryview(data)[8 + length:]
    tensors = {}
    for name, entry in header.items():
        if name == "__metadata__":
            continue
        start, end = entry["data_offsets"]
        raw = torch.frombuffer(bytearray(body[start:end]), dtype=DTYPES[entry["dtype"]])
        tensor = raw.reshape(entry["shape"])
        tensors[name] = tensor.float() if tensor.is_floating_point() else tensor
    return tensors


class Encoder(torch.nn.Module):
    def __init__(self, cfg, weights):
        super().__init__()
        self.cfg = cfg
        self.names = list(weights)
        for i, tensor in enumerate(weights.values()):
            self.register_buffer(f"w{i}", tensor)
        self.prefix = next((p for p in ("", "bert.", "roberta.")
                            if p + "embeddings.word_embeddings.weight" in weights), "")
        self.classifier = "classifier.dense.weight" in weights

    def forward(self, ids, mask, types, positions):
        w = {name: getattr(self, f"w{i}") for i, name in enumerate(self.names)}
        hidden = encoder_forward(self.cfg, w, self.prefix, ids, mask, types, positions)
        if not self.classifier:
            return hidden
        head = torch.tanh(F.linear(hidden[:, 0], w["classifier.dense.weight"],
                                   w["classifier.dense.bias"]))
        return F.linear(head, w["classifier.out_proj.weight"], w["classifier.out_proj.bias"])


def main():
    folder = Path(sys.argv[1])
    cfg = json.loads((folder / "config.json").read_text())
    cfg.setdefault("layer_norm_eps", 1e-12)
    model = Encoder(cfg, load_safetensors(folder / "model.safetensors")).eval()
    example = torch.ones(2, 8, dtype=torch.long)
    names = ["input_ids", "attention_mask", "token_type_ids", "position_ids"]
    axes = {name: {0: "batch", 1: "seq"} for name in names}
    axes["output"] = {0: "batch"} if model.classifier else {0: "batch", 1: "seq"}
    with torch.no_grad():
        torch.onnx.export(model, (example, example, example * 0, example), folder / "model.onnx",
                          input_names=names, output_names=["output"], dynamic_axes=axes,
                          opset_version=14)
    print("wrote", folder / "model.onnx")


if __name__ == "__main__":
    main()
