// Safetensors and GGUF writers and random tensor data for generated test models.
#include "support/test_model_files.h"
#include <cmath>

#include <cstring>
#include <fstream>

#include <nlohmann/json.hpp>

#include "ml/quant_blocks.h"
#include "support/half_floats.h"

namespace app_lib::test {
namespace {

// Copies the value's memory as it is, in the byte order of the machine. Both file formats are
// little-endian, so the output fits little-endian hosts. The type must be plain data without
// pointers or padding.
template <typename T>
void append(std::vector<std::byte>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const std::byte*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof(T));
}

// GGUF strings have a 64-bit length and no terminator: "bert" takes 8 + 4 = 12 bytes.
void append_string(std::vector<std::byte>& out, const std::string& text) {
    append(out, uint64_t{text.size()});
    const auto* bytes = reinterpret_cast<const std::byte*>(text.data());
    out.insert(out.end(), bytes, bytes + text.size());
}

void append_value(std::vector<std::byte>& out, const ml::GgufValue& value);

// Storage holds numbers in their widest form, and the type decides how many bytes are written: a
// U32 of 32 sits in a uint64_t and goes out as 4 bytes. The type and the stored alternative must
// agree, or std::get throws. Integers too large for the type lose their upper bits.
void append_payload(std::vector<std::byte>& out, ml::GgufType type,
                    const ml::GgufValue::Storage& storage) {
    using ml::GgufType;
    switch (type) {
        case GgufType::U8:
            append(out, static_cast<uint8_t>(std::get<uint64_t>(storage)));
            break;
        case GgufType::I8:
            append(out, static_cast<int8_t>(std::get<int64_t>(storage)));
            break;
        case GgufType::U16:
            append(out, static_cast<uint16_t>(std::get<uint64_t>(storage)));
            break;
        case GgufType::I16:
            append(out, static_cast<int16_t>(std::get<int64_t>(storage)));
            break;
        case GgufType::U32:
            append(out, static_cast<uint32_t>(std::get<uint64_t>(storage)));
            break;
        case GgufType::I32:
            append(out, static_cast<int32_t>(std::get<int64_t>(storage)));
            break;
        case GgufType::U64:
            append(out, std::get<uint64_t>(storage));
            break;
        case GgufType::I64:
            append(out, std::get<int64_t>(storage));
            break;
        case GgufType::F32:
            append(out, static_cast<float>(std::get<double>(storage)));
            break;
        case GgufType::F64:
            append(out, std::get<double>(storage));
            break;
        case GgufType::Bool:
            append(out, static_cast<uint8_t>(std::get<bool>(storage)));
            break;
        case GgufType::String:
            append_string(out, std::get<std::string>(storage));
            break;
        case GgufType::Array: {
            const auto& array = std::get<ml::GgufArray>(storage);
            // The element type is written once for the whole array, so the items follow as bare
            // payloads without tags of their own. For an array inside an array, the recursion
            // writes the inner type and count.
            append(out, static_cast<uint32_t>(array.element_type()));
            append(out, uint64_t{array.size()});
            for (size_t i = 0; i < array.size(); ++i) {
                const ml::GgufValue item = array.at(i);
                append_payload(out, item.type(), item.storage());
            }
            break;
        }
    }
}

// The type tag comes first, because a reader needs it to know how long the payload is.
void append_value(std::vector<std::byte>& out, const ml::GgufValue& value) {
    append(out, static_cast<uint32_t>(value.type()));
    append_payload(out, value.type(), value.storage());
}

// The head bytes, then each tensor's data padded to `alignment`, streamed so a
// large model is never held twice in memory.
Status write_file(const std::filesystem::path& path, std::span<const std::byte> head,
                  const std::vector<NamedTensor>& tensors, size_t alignment) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    const auto write = [&file](const std::byte* data, size_t size) {
        file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    };
    write(head.data(), head.size());
    const std::vector<std::byte> padding(alignment);
    for (const NamedTensor& tensor : tensors) {
        write(tensor.data.data(), tensor.data.size());
        // The outer remainder keeps a tensor that already fits from getting a full extra block.
        // With alignment 32, 100 bytes get 28 more and 64 bytes get none; alignment 1 never pads.
        // The alignment must not be zero.
        write(padding.data(), (alignment - tensor.data.size() % alignment) % alignment);
    }
    if (!file) return fail("cannot write {}", path.string());
    return {};
}

// Fills whole blocks with random bytes and then overwrites their scale fields. The order matters:
// random bits left in a half float could be an infinity or a NaN. The fields a block type has
// decide which of the later steps apply to it.
template <typename Block>
void randomise_blocks(std::vector<std::byte>& data, float scale, std::mt19937_64& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::byte& b : data) b = static_cast<std::byte>(byte(random));
    std::uniform_real_distribution<float> factor(0.5f, 1.0f);
    auto* blocks = reinterpret_cast<Block*>(data.data());
    for (size_t i = 0; i < data.size() / sizeof(Block); ++i) {
        // Gives a step between scale / 16 and scale / 8. The codes of Q4_0 run from -8 to 7, so
        // its values stay within ±scale. Types that set d again below still use up this draw, so
        // removing it would change their data for a given seed.
        blocks[i].d = test::f32_to_f16(scale / 8 * factor(random));
        // Blocks with a minimum have codes from 0 upwards, so the minimum is negative to spread
        // the values around zero. With m = -scale and d = scale / 8, the 4-bit codes 0 to 15 reach
        // from -scale to 0.875 × scale.
        if constexpr (requires { blocks[i].m; })
            blocks[i].m = test::f32_to_f16(-scale * factor(random));
        // In these blocks each group of codes has an integer scale and minimum of its own, which
        // multiply d and dmin. The shared factors are therefore much smaller.
        if constexpr (requires { blocks[i].dmin; }) {
            blocks[i].dmin = test::f32_to_f16(scale / 64 * factor(random));
            blocks[i].d = test::f32_to_f16(scale / 256 * factor(random));
        }
        if constexpr (std::is_same_v<Block, ml::BlockQ6_K>) {
            blocks[i].d = test::f32_to_f16(scale / 1024 * factor(random));
        }
        // Group scales reach 32 and codes reach 4 in magnitude, so a step of scale / 128 gives
        // values up to about scale.
        if constexpr (std::is_same_v<Block, ml::BlockQ3_K>) {
            blocks[i].d = test::f32_to_f16(scale / 128 * factor(random));
        }
    }
}

}  // namespace

// Any type other than F32 and F16 is encoded as BF16, so callers must not pass a block type. The
// reserve covers the widest case, 4 bytes for each value.
std::vector<std::byte> encode_floats(ml::DType dtype, std::span<const float> values) {
    std::vector<std::byte> out;
    out.reserve(values.size() * 4);
    for (float v : values) {
        if (dtype == ml::DType::F32)
            append(out, v);
        else if (dtype == ml::DType::F16)
            append(out, test::f32_to_f16(v));
        else
            append(out, test::f32_to_bf16(v));
    }
    return out;
}

std::vector<std::byte> random_tensor_data(ml::DType dtype, size_t rows, size_t columns, float scale,
                                          std::mt19937_64& random) {
    using ml::DType;
    // Plain types are drawn as floats first and encoded afterwards, so the same generator state
    // gives the same values, up to rounding, in each of them.
    if (!ml::is_quantized(dtype)) {
        std::uniform_real_distribution<float> uniform(-scale, scale);
        std::vector<float> values(rows * columns);
        for (float& v : values) v = uniform(random);
        return encode_floats(dtype, values);
    }
    // The size follows from whole blocks: 2 × 64 elements of Q4_0 are four blocks of 32 elements
    // and 18 bytes, 72 bytes in all.
    std::vector<std::byte> data(ml::storage_bytes(dtype, rows * columns));
    switch (dtype) {
        case DType::Q4_0:
            randomise_blocks<ml::BlockQ4_0>(data, scale, random);
            break;
        case DType::Q4_1:
            randomise_blocks<ml::BlockQ4_1>(data, scale, random);
            break;
        case DType::Q5_0:
            randomise_blocks<ml::BlockQ5_0>(data, scale, random);
            break;
        case DType::Q5_1:
            randomise_blocks<ml::BlockQ5_1>(data, scale, random);
            break;
        case DType::Q8_0:
            // These codes have 8 bits. The smaller scale limits d to scale / 128, so a code of
            // -128 gives at most -scale.
            randomise_blocks<ml::BlockQ8_0>(data, scale / 16, random);
            break;
        case DType::Q4_K:
            randomise_blocks<ml::BlockQ4_K>(data, scale, random);
            break;
        case DType::Q5_K:
            randomise_blocks<ml::BlockQ5_K>(data, scale, random);
            break;
        case DType::Q6_K:
            randomise_blocks<ml::BlockQ6_K>(data, scale, random);
            break;
        case DType::Q2_K:
            randomise_blocks<ml::BlockQ2_K>(data, scale, random);
            break;
        case DType::Q3_K:
            randomise_blocks<ml::BlockQ3_K>(data, scale, random);
            break;
        default:
            break;
    }
    return data;
}

Status write_safetensors(const std::filesystem::path& path,
                         const std::vector<NamedTensor>& tensors) {
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    header["__metadata__"] = {{"format", "pt"}};
    // Offsets count from the start of the data, not of the file, and leave no gaps: tensors of 400
    // and 8 bytes get [0, 400] and [400, 408].
    size_t offset = 0;
    for (const NamedTensor& tensor : tensors) {
        // A stored_type replaces only the type name in the header; the bytes are written as they
        // stand in data.
        const std::string dtype = tensor.stored_type.empty()
                                      ? std::string(ml::dtype_name(tensor.dtype))
                                      : tensor.stored_type;
        header[tensor.name] = {{"dtype", dtype},
                               {"shape", tensor.shape},
                               {"data_offsets", {offset, offset + tensor.data.size()}}};
        offset += tensor.data.size();
    }
    std::string text = header.dump();
    // A header of 61 characters gets 3 spaces and becomes 64, so with the 8-byte length in front
    // the data starts at byte 72. JSON allows trailing spaces, and the length written next counts
    // them.
    text.append((8 - text.size() % 8) % 8, ' ');  // keeps the data 8-byte aligned
    std::vector<std::byte> head;
    append(head, uint64_t{text.size()});
    const auto* header_bytes = reinterpret_cast<const std::byte*>(text.data());
    head.insert(head.end(), header_bytes, header_bytes + text.size());
    // Alignment 1 turns padding off, which keeps the data in step with the gapless offsets in the
    // header.
    return write_file(path, head, tensors, 1);
}

// The alignment argument is not written to the file by itself. One other than 32 must also be in
// the metadata as general.alignment, because readers assume 32 without it.
Status write_gguf(const std::filesystem::path& path, const GgufMetadata& metadata,
                  const std::vector<NamedTensor>& tensors, size_t alignment, uint32_t version) {
    std::vector<std::byte> bytes;
    append(bytes, uint32_t{0x46554747});
    append(bytes, version);
    append(bytes, uint64_t{tensors.size()});
    append(bytes, uint64_t{metadata.size()});
    for (const auto& [key, value] : metadata) {
        append_string(bytes, key);
        append_value(bytes, value);
    }
    // Rounds up to a multiple: with alignment 32, 100 becomes 128 and 128 stays.
    const auto align = [alignment](size_t n) {
        return (n + alignment - 1) / alignment * alignment;
    };
    size_t offset = 0;
    for (const NamedTensor& tensor : tensors) {
        append_string(bytes, tensor.name);
        append(bytes, static_cast<uint32_t>(tensor.shape.size()));
        // GGUF lists the innermost axis first, the reverse of NamedTensor, so a shape of {416, 32}
        // is written as 32, 416.
        for (size_t axis = tensor.shape.size(); axis-- > 0;)
            append(bytes, uint64_t{tensor.shape[axis]});
        append(bytes, ml::dtype_info(tensor.dtype).gguf_id);
        append(bytes, uint64_t{offset});
        // Must match the padding in write_file(): after a tensor of 100 bytes at offset 0, the
        // next one starts at 128.
        offset = align(offset + tensor.data.size());
    }
    // The offsets count from the aligned end of the head, so zero bytes fill it up to that point.
    bytes.resize(align(bytes.size()));
    return write_file(path, bytes, tensors, alignment);
}

void RandomTensors::add(const std::string& name, std::vector<size_t> shape, float scale,
                        float offset) {
    // An empty shape leaves the count at 1, a single scalar.
    size_t count = 1;
    for (size_t d : shape) count *= d;
    std::uniform_real_distribution<float> uniform(-scale, scale);
    std::vector<float> values(count);
    // All tensors draw from one generator, so adding, removing or reordering a call changes the
    // values of the tensors after it.
    for (float& v : values) v = offset + uniform(random_);
    tensors_.push_back(
        {name, ml::DType::F32, std::move(shape), encode_floats(ml::DType::F32, values)});
}

void RandomTensors::linear(const std::string& name, size_t out, size_t in, bool bias) {
    // A uniform value within ±a has variance a² / 3, here about 0.96 / in. A sum over `in` inputs
    // of unit size thus keeps roughly unit size, and activations neither grow nor fade from layer
    // to layer. For 384 inputs the bound is about 0.087.
    add(name + ".weight", {out, in}, 1.7f / std::sqrt(static_cast<float>(in)));
    if (bias) add(name + ".bias", {out}, 0.1f);
}

void RandomTensors::norm(const std::string& name, size_t width) {
    // Weights lie between 0.9 and 1.1, close to a norm that changes nothing.
    add(name + ".weight", {width}, 0.1f, 1.0f);
    add(name + ".bias", {width}, 0.1f);
}

}  // namespace app_lib::test
