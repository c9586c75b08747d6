// A file (or set of files) of named tensors: what model loaders read weights from.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "lib/error.h"
#include "ml/tensor.h"

namespace app_lib::ml {

class TensorSource {
  public:
    virtual ~TensorSource() = default;
    virtual bool contains(std::string_view name) const = 0;
    // A view of the named tensor in place, in its stored type.
    virtual Result<Tensor> tensor(std::string_view name) const = 0;
    virtual std::vector<std::string> names() const = 0;
};

}  // namespace app_lib::ml
