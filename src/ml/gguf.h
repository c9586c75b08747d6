// Reader of GGUF files (versions 2 and 3): typed metadata, a tensor directory and
// block-quantized data, memory-mapped. Every count, length, dimension, offset and
// the alignment are checked against the file before use, so a damaged or hostile
// file is refused with an error naming the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "ml/mapped_file.h"
#include "ml/tensor_source.h"

namespace app_lib::ml {

enum class GgufType : uint32_t {
    U8 = 0,
    I8 = 1,
    U16 = 2,
    I16 = 3,
    U32 = 4,
    I32 = 5,
    F32 = 6,
    Bool = 7,
    String = 8,
    Array = 9,
    U64 = 10,
    I64 = 11,
    F64 = 12,
};

class GgufValue;

// An array value. Read from a file, numbers and bools stay in their stored form
// and strings as views, both into the file's mapping (valid while the GgufFile
// lives), so a huge array costs no more memory than the file; nested arrays and
// arrays built in memory hold their items decoded.
class GgufArray {
  public:
    GgufArray(GgufType element_type, std::vector<GgufValue> items);

    GgufType element_type() const { return element_type_; }
    size_t size() const { return count_; }
    // Element `index` (< size()), decoded.
    GgufValue at(size_t index) const;

  private:
    friend class GgufParser;
    explicit GgufArray(GgufType element_type) : element_type_(element_type) {}

    GgufType element_type_;
    size_t count_ = 0;
    std::span<const std::byte> fixed_;       // fixed-size elements back to back
    std::vector<std::string_view> strings_;  // string elements
    std::vector<GgufValue> items_;           // nested arrays, or built in memory
};

// One metadata value with the type it was stored as: lookups for a given type
// refuse a value stored as another ("not a u32 7.5").
class GgufValue {
  public:
    using Storage = std::variant<uint64_t, int64_t, double, bool, std::string, GgufArray>;

    GgufValue(GgufType type, Storage value) : type_(type), value_(std::move(value)) {}

    GgufType type() const { return type_; }
    const Storage& storage() const { return value_; }
    Result<uint32_t> as_u32() const;
    Result<float> as_f32() const;
    // The printed form used in messages.
    std::string to_string() const;

  private:
    GgufType type_;
    Storage value_;
};

struct GgufTensorInfo {
    std::string name;
    DType dtype;
    std::vector<size_t> shape;  // outermost axis first, as tensors are shaped here
    uint64_t offset;            // from the start of the data section
};

class GgufFile final : public TensorSource {
  public:
    static Result<std::unique_ptr<GgufFile>> open(const std::filesystem::path& path);

    uint32_t version() const { return version_; }
    size_t alignment() const { return alignment_; }
    const std::map<std::string, GgufValue, std::less<>>& metadata() const { return metadata_; }
    // "cannot find <key> in metadata" when absent.
    Result<const GgufValue*> metadata_value(std::string_view key) const;
    const std::vector<GgufTensorInfo>& tensor_infos() const { return infos_; }

    bool contains(std::string_view name) const override { return index_.contains(name); }
    // "cannot find tensor info for <name>" when absent.
    Result<Tensor> tensor(std::string_view name) const override;
    std::vector<std::string> names() const override;

  private:
    friend class GgufParser;
    GgufFile() = default;

    std::shared_ptr<const MappedFile> file_;
    uint32_t version_ = 0;
    size_t alignment_ = 32;
    size_t data_start_ = 0;
    std::map<std::string, GgufValue, std::less<>> metadata_;
    std::vector<GgufTensorInfo> infos_;
    std::map<std::string, size_t, std::less<>> index_;
};

}  // namespace app_lib::ml
