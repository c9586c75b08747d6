// Reader of PyTorch checkpoints ("pytorch_model.bin": torch.save's zip of a
// pickled state dict beside one entry per tensor storage) that unpickles
// nothing but tensors. The pickle program is interpreted by a small machine
// that knows only the opcodes of a state dict and only three kinds of callable —
// collections.OrderedDict, torch._utils._rebuild_tensor_v2 and the storage
// types of floats and of integer buffers — and refuses every other global, so
// nothing named by the file is ever run. Integer buffers (position ids) are
// checked and left out: no model reads them as weights. Each tensor's storage, type, offset, shape
// and strides are checked against its entry before a view of it is made (sizes in checked
// arithmetic, no entry larger than the archive); non-contiguous tensors are
// refused. The machine's values sit in an arena with bounded counts, so deep
// nesting and self-reference cost neither stack nor leaks. The storages are
// read into memory (the zip is not mapped), which suits the fallback this is.
#pragma once

#include <filesystem>
#include <memory>

#include "ml/tensor_source.h"

namespace app_lib::ml {

Result<std::unique_ptr<TensorSource>> open_torch_checkpoint(const std::filesystem::path& path);

}  // namespace app_lib::ml
