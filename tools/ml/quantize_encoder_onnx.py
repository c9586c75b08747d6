#!/usr/bin/python3
"""Writes the 8-bit graph of an exported encoder (model.onnx -> model-int8.onnx).

The 8-bit speed reference of the encoder benchmark, made as ONNX Runtime's
dynamic quantization makes it: every MatMul by a weight becomes
DynamicQuantizeLinear of its input (unsigned 8-bit codes with a zero point, one
scale for the tensor, shared by the products of one input), MatMulInteger by the
weight's signed 8-bit codes (one scale per output column), and the scales'
product applied to the integer sums; ONNX Runtime fuses these into its 8-bit
kernels. The attention's products of activations stay in floats, as ours do.

Run with Debian's python3-onnx: /usr/bin/python3 tools/ml/quantize_encoder_onnx.py FOLDER
(reads FOLDER/model.onnx, writes FOLDER/model-int8.onnx).
"""

import sys
from pathlib import Path

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def quantize(model):
    graph = model.graph
    weights = {init.name: init for init in graph.initializer}
    quantized_inputs = {}  # input name -> (codes, scale, zero point)
    nodes = []
    for node in graph.node:
        weight = weights.get(node.input[1]) if node.op_type == "MatMul" else None
        values = numpy_helper.to_array(weight) if weight is not None else None
        if values is None or values.ndim != 2 or values.dtype != np.float32:
            nodes.append(node)
            continue
        x = node.input[0]
        if x not in quantized_inputs:
            names = (f"{x}_quantized", f"{x}_scale", f"{x}_zero_point")
            nodes.append(helper.make_node("DynamicQuantizeLinear", [x], list(names)))
            quantized_inputs[x] = names
        codes, x_scale, x_zero = quantized_inputs[x]
        # One scale per output column (values is in × out).
        largest = np.abs(values).max(axis=0)
        scale = np.where(largest > 0, largest / 127, 1).astype(np.float32)
        w_codes = np.clip(np.rint(values / scale), -127, 127).astype(np.int8)
        w = node.input[1]
        graph.initializer.extend([
            numpy_helper.from_array(w_codes, f"{w}_quantized"),
            numpy_helper.from_array(scale, f"{w}_scale"),
            numpy_helper.from_array(np.zeros(scale.shape, np.int8), f"{w}_zero_point"),
        ])
        out = node.output[0]
        nodes += [
            helper.make_node("MatMulInteger", [codes, f"{w}_quantized", x_zero, f"{w}_zero_point"],
                             [f"{out}_sums"]),
            helper.make_node("Cast", [f"{out}_sums"], [f"{out}_sums_float"], to=TensorProto.FLOAT),
            helper.make_node("Mul", [x_scale, f"{w}_scale"], [f"{out}_scales"]),
            helper.make_node("Mul", [f"{out}_sums_float", f"{out}_scales"], [out]),
        ]
    del graph.node[:]
    graph.node.extend(nodes)
    used = {name for node in graph.node for name in node.input}
    kept = [init for init in graph.initializer if init.name in used]
    del graph.initializer[:]
    graph.initializer.extend(kept)
    return model


def main():
    folder = Path(sys.argv[1])
    model = quantize(onnx.load(str(folder / "model.onnx")))
    onnx.checker.check_model(model)
    onnx.save(model, str(folder / "model-int8.onnx"))


if __name__ == "__main__":
    main()
