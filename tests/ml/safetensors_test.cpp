// Safetensors reading: single and sharded files, every weight type, and the
// refusal of damaged or hostile files with an error that names the fault.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include "ml/model_weights.h"
#include "ml/safetensors.h"
#include "support/temp_dir.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

using testing::HasSubstr;

// The temporary stream is closed at the end of the statement, so the bytes are on file before a
// test opens the path. An existing file is truncated, which lets the loops below reuse one path.
void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A file with the given header text (length taken from it unless given) and data.
std::string safetensors_bytes(const std::string& header, size_t data_bytes,
                              std::optional<uint64_t> length = {}) {
    // A given length overrides the true one, so a test can make the prefix disagree with the
    // header that follows.
    const uint64_t n = length.value_or(header.size());
    std::string bytes(8, '\0');
    // The format stores the length as eight little-endian bytes; copying n as it lies in memory
    // matches that on a little-endian host.
    std::memcpy(bytes.data(), &n, 8);
    return bytes + header + std::string(data_bytes, '\1');
}

// The converted tensor stays alive in a local while its floats are copied into the vector, so the
// result does not depend on the tensor's storage.
std::vector<float> floats_of(const Tensor& tensor) {
    auto converted = tensor.to_f32();
    return {converted->f32(), converted->f32() + converted->element_count()};
}

TEST(Safetensors, ReadsEveryWeightTypeInPlace) {
    test::TempDir temp;
    // These values need so few mantissa bits that F16 and BF16 hold them exactly, which is why the
    // floats read back can be compared with EXPECT_EQ rather than a tolerance.
    const std::vector<float> values = {1.5f, -2.0f, 0.25f, 3.0f, -0.5f, 8.0f};
    // The three shapes differ in rank but each holds six elements (2 * 3, 6 and 3 * 1 * 2), so one
    // list of values serves them all.
    const std::vector<test::NamedTensor> tensors = {
        {"a.f32", DType::F32, {2, 3}, test::encode_floats(DType::F32, values)},
        {"b.f16", DType::F16, {6}, test::encode_floats(DType::F16, values)},
        {"c.bf16", DType::BF16, {3, 1, 2}, test::encode_floats(DType::BF16, values)},
    };
    ASSERT_TRUE(test::write_safetensors(temp.path() / "m.safetensors", tensors));
    auto file = open_safetensors(temp.path() / "m.safetensors");
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ((*file)->names(), (std::vector<std::string>{"a.f32", "b.f16", "c.bf16"}));
    for (const auto& expected : tensors) {
        auto tensor = (*file)->tensor(expected.name);
        ASSERT_TRUE(tensor) << tensor.error().message();
        // The tensor keeps the type it has in the file; conversion to F32 happens only in
        // floats_of().
        EXPECT_EQ(tensor->dtype(), expected.dtype);
        EXPECT_EQ(std::vector<size_t>(tensor->shape().begin(), tensor->shape().end()),
                  expected.shape);
        EXPECT_EQ(floats_of(*tensor), values);
    }
    EXPECT_EQ((*file)->tensor("missing").error().message(), "no tensor named missing");
}

TEST(Safetensors, ReadsAShardedModelThroughItsIndex) {
    test::TempDir temp;
    const std::vector<float> one = {1, 2}, two = {3, 4, 5};
    ASSERT_TRUE(
        test::write_safetensors(temp.path() / "model-1.safetensors",
                                {{"x", DType::F32, {2}, test::encode_floats(DType::F32, one)}}));
    ASSERT_TRUE(
        test::write_safetensors(temp.path() / "model-2.safetensors",
                                {{"y", DType::F32, {3}, test::encode_floats(DType::F32, two)}}));
    const auto index = temp.path() / "model.safetensors.index.json";
    write_bytes(
        index,
        R"({"metadata": {}, "weight_map": {"x": "model-1.safetensors", "y": "model-2.safetensors"}})");
    // The index goes through the same open_safetensors() as a plain file, and tensors are then
    // asked for by name without naming a shard.
    auto model = open_safetensors(index);
    ASSERT_TRUE(model) << model.error().message();
    EXPECT_EQ(floats_of(*(*model)->tensor("x")), one);
    EXPECT_EQ(floats_of(*(*model)->tensor("y")), two);

    // The second entry names a shard that exists but holds x, not y, so finding the file is not
    // enough: the index must agree with the shard's own header. The mismatch is reported on
    // opening, before a tensor is asked for.
    const std::pair<std::string, std::string> refused[] = {
        {R"({"weight_map": {"x": "../model-1.safetensors"}})",
         "is not a file name beside the index"},
        {R"({"weight_map": {"y": "model-1.safetensors"}})",
         "shard model-1.safetensors does not hold tensor y that the index places there"},
        {R"({"weight_map": {"x": "absent.safetensors"}})", "cannot open"},
        {R"({"metadata": {}})", "index has no weight_map object"},
    };
    // Only the index is rewritten; both shards stay as they were, so the refusal comes from the
    // index text alone.
    for (const auto& [text, message] : refused) {
        write_bytes(index, text);
        auto opened = open_safetensors(index);
        ASSERT_FALSE(opened) << text;
        EXPECT_THAT(opened.error().message(), HasSubstr(message));
    }
}

TEST(Safetensors, RefusesDamagedAndHostileFiles) {
    // A consistent entry: 2 * 2 floats of 4 bytes fill offsets 0 to 16 exactly. It serves the
    // duplicate-name case, where the repeated key is the only fault.
    const std::string ok_entry = R"("dtype":"F32","shape":[2,2],"data_offsets":[0,16])";
    struct Case {
        std::string bytes, message;
    };
    // The 10-byte file is the 8-byte length plus "{}". Offsets 16..0 each lie within the data, but
    // the end comes before the start. Shape [2, 3] needs 24 bytes, not 16. The product of
    // 4294967296 with itself is 2^64, which does not fit in 64 bits. The nine U8 dimensions
    // multiply to exactly 16 bytes, so only their number is wrong.
    const Case cases[] = {
        {std::string("\x05\0\0", 3), "file of 3 bytes is too short for a header"},
        {safetensors_bytes("{}", 0, uint64_t{1} << 40), "is larger than 100000000 bytes"},
        {safetensors_bytes("{}", 0, 1000),
         "header length 1000 runs past the end of the 10-byte file"},
        {safetensors_bytes("{\"w\":", 16), "header is not valid JSON"},
        {safetensors_bytes("[1, 2]", 16), "header is not a JSON object"},
        {safetensors_bytes(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[0,64]}})", 16),
         "tensor w has data offsets 0..64 outside the 16 bytes of data"},
        {safetensors_bytes(R"({"w":{"dtype":"F32","shape":[2,2],"data_offsets":[16,0]}})", 16),
         "tensor w has data offsets 16..0 outside the 16 bytes of data"},
        {safetensors_bytes(R"({"w":{"dtype":"F32","shape":[2,3],"data_offsets":[0,16]}})", 16),
         "tensor w of shape [2, 3] and dtype F32 does not fill its 16 bytes"},
        {safetensors_bytes(
             R"({"w":{"dtype":"F32","shape":[4294967296,4294967296,1],"data_offsets":[0,16]}})",
             16),
         "does not fill its 16 bytes"},
        {safetensors_bytes(R"({"w":{"dtype":"F7","shape":[2,2],"data_offsets":[0,16]}})", 16),
         "tensor w has unknown dtype F7"},
        {safetensors_bytes(
             R"({"w":{"dtype":"U8","shape":[1,1,1,1,1,1,1,1,16],"data_offsets":[0,16]}})", 16),
         "tensor w has 9 dimensions, more than 8"},
        {safetensors_bytes(R"({"w":{"dtype":"F32","shape":[-2,2],"data_offsets":[0,16]}})", 16),
         "a dimension of tensor w is not a non-negative integer"},
        {safetensors_bytes(R"({"w":{"dtype":"F32","shape":[2,2]}})", 16),
         "tensor w has no pair of data offsets"},
        {safetensors_bytes("{\"w\":{" + ok_entry + "},\"w\":{" + ok_entry + "}}", 16),
         "header is not valid JSON"},
    };
    test::TempDir temp;
    const auto path = temp.path() / "bad.safetensors";
    for (const Case& c : cases) {
        write_bytes(path, c.bytes);
        auto opened = open_safetensors(path);
        ASSERT_FALSE(opened) << c.message;
        // The message must carry both the general prefix and the case's own reason; the prefix
        // alone would let a file refused for the wrong fault pass.
        EXPECT_THAT(opened.error().message(), HasSubstr("invalid safetensors file"));
        EXPECT_THAT(opened.error().message(), HasSubstr(c.message));
    }
}

TEST(Safetensors, NonWeightTypesOpenButAreNotReadAsWeights) {
    test::TempDir temp;
    const auto path = temp.path() / "m.safetensors";
    // Two I64 values fill the 16 bytes, so the entry itself is valid. __metadata__ is the format's
    // reserved key for text and must not be parsed as a tensor.
    write_bytes(
        path,
        safetensors_bytes(
            R"({"ids":{"dtype":"I64","shape":[2],"data_offsets":[0,16]},"__metadata__":{"format":"pt"}})",
            16));
    auto file = open_safetensors(path);
    ASSERT_TRUE(file) << file.error().message();
    // The type is refused when the tensor is asked for, not on opening, so an integer tensor does
    // not keep a model's weights from being read.
    EXPECT_EQ((*file)->tensor("ids").error().message(),
              "tensor ids has dtype I64, which is not a weight type this library reads");
}

TEST(ModelWeights, ChecksShapesAndCopiesUnalignedFloatsOnce) {
    test::TempDir temp;
    const auto path = temp.path() / "m.safetensors";
    // A 57-byte header puts the data at offset 65: not float-aligned.
    std::string header = R"({"w":{"dtype":"F32","shape":[2],"data_offsets":[0,8]}})";
    // The JSON text is 54 characters; three trailing spaces, which JSON allows, make it 57. With
    // the 8-byte length the data starts at 65, and 65 % 4 is 1.
    header.append(57 - header.size(), ' ');
    // No filler data is asked for, because the real floats are appended next and must start right
    // after the header.
    std::string bytes = safetensors_bytes(header, 0);
    const float values[] = {1.25f, -4.0f};
    bytes.append(reinterpret_cast<const char*>(values), sizeof values);
    write_bytes(path, bytes);
    auto weights = ModelWeights::open(path);
    ASSERT_TRUE(weights) << weights.error().message();
    auto tensor = weights->f32("w", std::array<size_t, 1>{2});
    ASSERT_TRUE(tensor) << tensor.error().message();
    EXPECT_EQ(reinterpret_cast<uintptr_t>(tensor->f32()) % alignof(float), 0u);
    EXPECT_EQ(tensor->f32()[0], 1.25f);
    EXPECT_EQ(tensor->f32()[1], -4.0f);
    // [1, 2] holds the same two elements as [2], yet it is refused: the shape must match axis by
    // axis, not just in element count.
    EXPECT_EQ(weights->f32("w", std::array<size_t, 2>{1, 2}).error().message(),
              "tensor w has shape [2], expected [1, 2]");
    EXPECT_EQ(weights->f32("v", std::array<size_t, 1>{2}).error().message(), "missing tensor v");
}

TEST(Tensor, ViewsShareStorageWithoutCopying) {
    std::vector<float> values(24);
    // Each value equals its flat index, so with strides 12, 4 and 1 the element at [i, j, k] is
    // 12i + 4j + k. The first float of a view thus tells where the view starts.
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i);
    const size_t shape[] = {2, 3, 4};
    const Tensor tensor = Tensor::from_floats(values, shape);

    auto row = tensor.row(1);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->rank(), 2u);
    EXPECT_EQ(row->f32()[0], 12.0f);
    // Axis 2 from index 1 for 2 entries: the first element is 1, and the kept pairs still lie 4
    // floats apart, so the view has gaps.
    auto narrowed = tensor.narrow(2, 1, 2);
    ASSERT_TRUE(narrowed);
    EXPECT_FALSE(narrowed->is_contiguous());
    EXPECT_EQ(narrowed->f32()[0], 1.0f);
    // Swapping axes 1 and 2 gives shape [2, 4, 3] with strides 12, 1, 4; no float moves.
    auto transposed = tensor.transpose(1, 2);
    ASSERT_TRUE(transposed);
    EXPECT_EQ(transposed->dim(1), 4u);
    EXPECT_EQ(transposed->stride(1), 1u);
    const size_t flat[] = {6, 4};
    auto reshaped = tensor.reshape(flat);
    ASSERT_TRUE(reshaped);
    EXPECT_EQ(reshaped->data(), tensor.data());

    // Axis 0 has only rows 0 and 1.
    EXPECT_FALSE(tensor.row(2));
    // Start 2 plus length 2 reaches 4 on an axis of 3.
    EXPECT_FALSE(tensor.narrow(1, 2, 2));
    // The narrowed view has 2 * 3 * 2 = 12 elements with gaps between them, so it cannot be seen
    // as 24 consecutive floats.
    EXPECT_FALSE(narrowed->reshape(flat));
    const size_t wrong[] = {5, 5};
    EXPECT_EQ(tensor.reshape(wrong).error().message(), "cannot reshape [2, 3, 4] into [5, 5]");

    // Block tensors: rows hold whole blocks, and views never split one.
    std::vector<std::byte> blocks(storage_bytes(DType::Q8_0, 2 * 64));
    // A Q8_0 block packs 32 values into 34 bytes, so a row of 64 is two blocks and row 1 starts at
    // byte 68.
    const size_t block_shape[] = {2, 64};
    auto quantized = Tensor::view(DType::Q8_0, block_shape, blocks.data(), nullptr);
    ASSERT_TRUE(quantized);
    EXPECT_EQ(quantized->row(1)->data(), blocks.data() + 2 * 34);
    EXPECT_TRUE(quantized->narrow(1, 32, 32));
    // Starting at 16 would cut the first block in half, while 32 to 64 above is exactly the second
    // one.
    EXPECT_FALSE(quantized->narrow(1, 16, 32));
    EXPECT_FALSE(quantized->transpose(0, 1));
    // 40 values are one block and 8 over, so such a row cannot be stored in whole blocks.
    const size_t ragged[] = {2, 40};
    EXPECT_FALSE(Tensor::view(DType::Q8_0, ragged, blocks.data(), nullptr));
}

// Floats a file places at any byte offset read as F32: in place where they are
// aligned, copied once where they are not.
TEST(Tensor, FloatsAtEveryByteOffsetConvertToAlignedF32) {
    const float values[] = {1.5f, -2.0f, 3.25f};
    const size_t shape[] = {3};
    // The alignment makes offset 0 a float boundary and offsets 1 to 3 not. The 4 spare bytes
    // leave room for the largest shift: 3 + 12 = 15 of 16 bytes.
    alignas(16) std::byte buffer[sizeof values + 4];
    for (size_t offset = 0; offset < 4; ++offset) {
        std::memcpy(buffer + offset, values, sizeof values);
        auto view = Tensor::view(DType::F32, shape, buffer + offset, nullptr);
        ASSERT_TRUE(view);
        auto floats = view->to_f32();
        ASSERT_TRUE(floats) << offset;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(floats->f32()) % alignof(float), 0u) << offset;
        // Equal pointers mean the floats were read in place, which must hold at offset 0 and at no
        // other offset.
        EXPECT_EQ(floats->data() == buffer + offset, offset == 0) << offset;
        EXPECT_THAT(std::vector<float>(floats->f32(), floats->f32() + 3),
                    testing::ElementsAreArray(values))
            << offset;
    }
}

}  // namespace
}  // namespace app_lib::ml
