// Reader of the safetensors format: an 8-byte little-endian header length, a JSON
// header naming each tensor's dtype, shape and byte range, then the data. Single
// files and sharded models (a "*.safetensors.index.json" with its weight map) are
// memory-mapped; every length, offset and shape is checked against the file before
// anything is read, so a damaged or hostile file gives an error naming the fault.
#pragma once

#include <filesystem>
#include <map>
#include <memory>

#include "ml/mapped_file.h"
#include "ml/tensor_source.h"

namespace app_lib::ml {

class SafetensorsFile final : public TensorSource {
  public:
    static Result<std::unique_ptr<SafetensorsFile>> open(const std::filesystem::path& path);

    bool contains(std::string_view name) const override;
    Result<Tensor> tensor(std::string_view name) const override;
    std::vector<std::string> names() const override;

    struct Entry {
        std::string dtype;
        std::vector<size_t> shape;
        size_t begin = 0;  // byte range within the data section
        size_t end = 0;
    };

  private:
    SafetensorsFile(std::shared_ptr<const MappedFile> file, size_t data_start,
                    std::map<std::string, Entry, std::less<>> entries)
        : file_(std::move(file)), data_start_(data_start), entries_(std::move(entries)) {}

    std::shared_ptr<const MappedFile> file_;
    size_t data_start_;
    std::map<std::string, Entry, std::less<>> entries_;
};

// Opens `path`: a single safetensors file, or the index of a sharded model whose
// shards lie beside it.
Result<std::unique_ptr<TensorSource>> open_safetensors(const std::filesystem::path& path);

}  // namespace app_lib::ml
