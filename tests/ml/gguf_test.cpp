// GGUF reading: typed metadata, the tensor directory in the file's axis order,
// block data in place, and refusal of damaged or hostile files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>

#include <unistd.h>

#include "ml/gguf.h"
#include "support/temp_dir.h"
#include "support/test_model_files.h"

namespace app_lib::ml {
namespace {

using testing::HasSubstr;

// The pointer leads into the file's own metadata, so it is good only while the file is open. The
// key must be present and hold an array: std::get throws for another type.
const GgufArray* array_value(const GgufFile& file, std::string_view key) {
    return &std::get<GgufArray>((*file.metadata_value(key))->storage());
}

// Keeps the type tag and the stored string in step, for plain values and array elements alike.
GgufValue text(const std::string& value) {
    return GgufValue(GgufType::String, value);
}

// Writes a small file with the test writer, reads it back through GgufFile, and checks metadata,
// conversions by type, tensor shapes and raw tensor bytes, along with the messages for what is
// absent or of another type.
TEST(Gguf, ReadsMetadataAndTensorsInPlace) {
    test::TempDir temp;
    const auto path = temp.path() / "m.gguf";
    // Each element holds its own index, so in the 3 × 5 tensor the value at row r, column c is 5r
    // + c, and a swapped axis shows up as a wrong number.
    std::vector<float> matrix(15);
    for (size_t i = 0; i < matrix.size(); ++i) matrix[i] = static_cast<float>(i);
    std::mt19937_64 random(3);
    const auto blocks = test::random_tensor_data(DType::Q8_0, 2, 64, 1.0f, random);
    // Integers are passed as uint64_t and floats as double whatever their width in the file; the
    // GgufType beside them says how they are stored.
    const test::GgufMetadata metadata = {
        {"general.architecture", text("qwen2")},
        {"qwen2.block_count", GgufValue(GgufType::U32, uint64_t{24})},
        {"qwen2.context_length", GgufValue(GgufType::U64, uint64_t{32768})},
        {"qwen2.attention.layer_norm_rms_epsilon", GgufValue(GgufType::F32, 1e-6)},
        {"qwen2.rope.freq_base", GgufValue(GgufType::F64, 1e6)},
        {"tokenizer.ggml.add_bos_token", GgufValue(GgufType::Bool, false)},
        {"tokenizer.ggml.tokens",
         GgufValue(GgufType::Array, GgufArray{GgufType::String, {text("a"), text("b")}})},
    };
    // Shapes are given here outermost first, the order in which the reader is expected to return
    // them.
    ASSERT_TRUE(test::write_gguf(
        path, metadata,
        {{"blk.0.attn_q.weight", DType::Q8_0, {2, 64}, blocks},
         {"token_embd.weight", DType::F32, {3, 5}, test::encode_floats(DType::F32, matrix)}}));
    auto file = GgufFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ((*file)->version(), 3u);

    // Three results are unwrapped in turn: the opened file, the lookup of the key and the
    // conversion to u32.
    EXPECT_EQ(*(*(*file)->metadata_value("qwen2.block_count"))->as_u32(), 24u);
    EXPECT_EQ(std::get<std::string>((*(*file)->metadata_value("general.architecture"))->storage()),
              "qwen2");
    EXPECT_FLOAT_EQ(*(*(*file)->metadata_value("qwen2.attention.layer_norm_rms_epsilon"))->as_f32(),
                    1e-6f);
    EXPECT_EQ(std::get<bool>((*(*file)->metadata_value("tokenizer.ggml.add_bos_token"))->storage()),
              false);
    const GgufArray* tokens = array_value(**file, "tokenizer.ggml.tokens");
    ASSERT_EQ(tokens->size(), 2u);
    EXPECT_EQ(std::get<std::string>(tokens->at(1).storage()), "b");
    // Lookups by type refuse a value stored as another type, as the decoder loader needs.
    EXPECT_EQ((*(*file)->metadata_value("qwen2.context_length"))->as_u32().error().message(),
              "not a u32 32768");
    EXPECT_EQ((*(*file)->metadata_value("qwen2.rope.freq_base"))->as_f32().error().message(),
              "not a f32 1000000");
    EXPECT_EQ((*file)->metadata_value("qwen2.embedding_length").error().message(),
              "cannot find qwen2.embedding_length in metadata");

    auto embedding = (*file)->tensor("token_embd.weight");
    ASSERT_TRUE(embedding);
    EXPECT_EQ(embedding->dim(0), 3u);  // stored innermost-first, shaped outermost-first
    EXPECT_EQ(embedding->dim(1), 5u);
    // Row 2 begins at element 2 · 5 = 10. Were the axes left in the file's order, it would begin
    // elsewhere.
    EXPECT_EQ(embedding->row(2)->f32()[0], 10.0f);
    // Checks the address in memory and not just the offset in the file, since code reading the
    // tensor in place works on the address.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(embedding->data()) % 32, 0u);
    auto weight = (*file)->tensor("blk.0.attn_q.weight");
    ASSERT_TRUE(weight);
    EXPECT_EQ(weight->dtype(), DType::Q8_0);
    // The quantized blocks must come back byte for byte, neither decoded nor rearranged.
    EXPECT_EQ(std::memcmp(weight->data(), blocks.data(), blocks.size()), 0);
    EXPECT_EQ((*file)->tensor("output.weight").error().message(),
              "cannot find tensor info for output.weight");
}

// Raw GGUF bytes, for files no writer would produce.
class Bytes {
  public:
    // The parameter type fixes the width written: the literal 9 takes four bytes here and eight
    // through u64. Returning the object lets a whole file be written as one chain.
    Bytes& u32(uint32_t v) { return put(v); }
    Bytes& u64(uint64_t v) { return put(v); }
    // A GGUF string is its length in 64 bits followed by its bytes, with no terminator.
    Bytes& str(const std::string& s) {
        u64(s.size());
        data_ += s;
        return *this;
    }
    // Written in little-endian order the first number spells GGUF. The two counts are whatever the
    // caller claims, with no check against what is appended later, which is how the cases below
    // promise more than they hold.
    Bytes& header(uint64_t tensors, uint64_t metadata, uint32_t version = 3) {
        return u32(0x46554747).u32(version).u64(tensors).u64(metadata);
    }
    // Dimensions go out in the order given, which in the file means innermost first. The offset
    // counts from the start of the data section, not of the file.
    Bytes& tensor(const std::string& name, std::vector<uint64_t> dims, uint32_t type,
                  uint64_t offset) {
        str(name).u32(static_cast<uint32_t>(dims.size()));
        for (uint64_t d : dims) u64(d);
        return u32(type).u64(offset);
    }
    Bytes& pad_to(size_t size) {
        // The size is that of the whole file so far, not a number of bytes to add; taking the
        // larger of the two keeps a longer file from being cut.
        data_.resize(std::max(size, data_.size()), '\0');
        return *this;
    }
    // A reference into the object: on a temporary chain it lasts until the end of the full
    // expression, so callers copy it or write it out at once.
    const std::string& data() const { return data_; }

  private:
    template <typename T>
    Bytes& put(T v) {
        // Copies the value in the host's byte order, which gives the little-endian files GGUF
        // expects on a little-endian processor.
        data_.append(reinterpret_cast<const char*>(&v), sizeof v);
        return *this;
    }
    std::string data_;
};

TEST(Gguf, RefusesDamagedAndHostileFiles) {
    // The numbers by which the tensor directory names these two types.
    const uint32_t f32 = 0, q8_0 = 8;
    struct Case {
        std::string bytes, message;
    };
    // An array value is written as type 9, its element type, then its count. Some numbers worth
    // following: 64 floats need 256 bytes, more than a file padded to 128 can hold; 2^32 × 2^32
    // elements wrap to 0 in 64 bits, so a plain product would look small; and the last file stops
    // at byte 57, before the data section due at 64. The bool array passes its length explicitly
    // because its bytes include a zero.
    const Case cases[] = {
        {Bytes().u32(0x46554746).u32(3).data(), "not a GGUF file (bad magic)"},
        {Bytes().header(0, 0, 1).data(), "GGUF version 1 is not supported (2 and 3 are)"},
        {Bytes().header(0, 0, 0x03000000).data(), "big-endian GGUF files are not supported"},
        {Bytes().u32(0x46554747).u32(3).u32(0).data(), "file ends inside the tensor count"},
        {Bytes().header(0, 1'000'000'000).data(),
         "metadata count 1000000000 is more than the file can hold"},
        {Bytes().header(0, 1).u64(1'000'000).pad_to(64).data(),
         "metadata key of length 1000000 runs past the end"},
        {Bytes().header(0, 1).str("k").u32(13).data(),
         "metadata value k has unknown value type 13"},
        {Bytes().header(0, 1).str("k").u32(9).u32(8).u64(uint64_t{1} << 60).data(),
         "metadata value k claims 1152921504606846976 elements, more than the file can hold"},
        {Bytes()
             .header(0, 1)
             .str("k")
             .u32(9)
             .u32(9)
             .u64(1)
             .u32(9)
             .u64(1)
             .u32(9)
             .u64(1)
             .u32(9)
             .u64(1)
             .u32(9)
             .u64(1)
             .data(),
         "metadata value k nests arrays too deeply"},
        {Bytes().header(0, 1).str("k").u32(7).data() + "\x02",
         "metadata value k holds 2 where a bool is expected"},
        {Bytes().header(0, 1).str("k").u32(9).u32(7).u64(3).data() + std::string("\x01\x00\x02", 3),
         "metadata value k holds 2 where a bool is expected"},
        {Bytes().header(0, 1).str("k").u32(9).u32(8).u64(2).str("a").u64(50).data(),
         "metadata value k of length 50 runs past the end"},
        {Bytes().header(0, 1).str("k").u32(9).u32(4).u64(3).u32(1).u32(2).data(),
         "metadata value k claims 3 elements, more than the file can hold"},
        {Bytes().header(0, 2).str("k").u32(4).u32(1).str("k").u32(4).u32(2).data(),
         "metadata key k appears twice"},
        {Bytes().header(0, 1).str("general.alignment").u32(4).u32(12).data(),
         "general.alignment 12 is not a positive multiple of 8"},
        {Bytes().header(0, 1).str("general.alignment").u32(8).str("x").data(),
         "general.alignment: not a u32 \"x\""},
        {Bytes().header(1'000'000, 0).data(),
         "tensor count 1000000 is more than the file can hold"},
        {Bytes().header(1, 0).tensor("t", {1, 1, 1, 1, 1}, f32, 0).pad_to(256).data(),
         "tensor t has 5 dimensions, more than 4"},
        {Bytes().header(1, 0).tensor("t", {256}, 16, 0).pad_to(512).data(),
         "tensor t has GGUF type 16, which this library does not read"},
        {Bytes().header(1, 0).tensor("t", {4}, f32, 4).pad_to(128).data(),
         "tensor t at offset 4 is not aligned to 32 bytes"},
        {Bytes().header(1, 0).tensor("t", {64}, f32, 0).pad_to(128).data(),
         "tensor t (256 bytes at offset 0) runs past the end of the file"},
        {Bytes()
             .header(1, 0)
             .tensor("t", {uint64_t{1} << 32, uint64_t{1} << 32}, f32, 0)
             .pad_to(128)
             .data(),
         "tensor t of shape [4294967296, 4294967296] is larger than the file"},
        {Bytes().header(1, 0).tensor("t", {uint64_t{1} << 63}, f32, 0).pad_to(128).data(),
         "tensor t has a dimension of 9223372036854775808"},
        {Bytes().header(1, 0).tensor("t", {33}, q8_0, 0).pad_to(256).data(),
         "tensor t has rows of 33 elements, not whole Q8_0 blocks"},
        {Bytes().header(2, 0).tensor("t", {8}, f32, 0).tensor("t", {8}, f32, 32).pad_to(256).data(),
         "tensor t appears twice"},
        {Bytes().header(1, 0).tensor("t", {8}, f32, 0).data(), "file ends before its data section"},
    };
    test::TempDir temp;
    const auto path = temp.path() / "bad.gguf";
    for (const Case& c : cases) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened. Truncating matters as all cases share one path: a short case
        // must not keep the tail of a longer one.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.bytes;
        auto opened = GgufFile::open(path);
        ASSERT_FALSE(opened) << c.message;
        // The general prefix and the particular reason are matched separately, so the wording
        // between them may change.
        EXPECT_THAT(opened.error().message(), HasSubstr("invalid GGUF file"));
        EXPECT_THAT(opened.error().message(), HasSubstr(c.message));
    }
}

// The second field of statm counts resident pages, hence the product with the page size. Linux
// only.
size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t total = 0, resident = 0;
    statm >> total >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// Numeric arrays are read in place: a file of one huge byte array costs no
// memory beyond its mapping, and its elements keep their types.
TEST(Gguf, ReadsHugeNumericArraysInPlace) {
    test::TempDir temp;
    const auto path = temp.path() / "array.gguf";
    // 64 MiB, four times the growth allowed below, so a reader that copied the array would be
    // caught.
    constexpr size_t kCount = 64 << 20;
    {
        // The inner scope closes the stream, so that everything is on file before it is opened for
        // reading.
        std::ofstream out(path, std::ios::binary);
        // Nothing pads the metadata: the first array's elements begin at byte 53, so its 32-bit
        // values are not aligned and must be read with that in mind. The last two of them are the
        // bit patterns of −1 and INT32_MIN.
        out << Bytes()
                   .header(0, 3)
                   .str("small")
                   .u32(9)
                   .u32(5)
                   .u64(3)
                   .u32(7)
                   .u32(0xffffffff)
                   .u32(0x80000000)
                   .str("floats")
                   .u32(9)
                   .u32(6)
                   .u64(2)
                   .data();
        const float floats[] = {0.5f, -2.0f};
        out.write(reinterpret_cast<const char*>(floats), sizeof floats);
        out << Bytes().str("bytes").u32(9).u32(0).u64(kCount).data();
        // Skips all but the last element and writes that one, giving exactly kCount bytes. The
        // skipped range reads as zeros, and most Linux file systems take no space for it.
        out.seekp(static_cast<std::streamoff>(kCount) - 1, std::ios::cur);
        out.put('\x09');
        // An empty data section starts at the next 32-byte boundary.
        const auto end = static_cast<size_t>(out.tellp());
        // An end 5 bytes past a boundary gets 27 more. The outer remainder turns 32 into 0 when
        // the end is already on a boundary.
        out << std::string((32 - end % 32) % 32, '\0');
    }
    const size_t before = resident_bytes();
    auto file = GgufFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    // Taking the smaller of the two readings keeps the unsigned difference from wrapping round
    // when less memory is resident than before.
    EXPECT_LT(resident_bytes() - std::min(before, resident_bytes()), size_t{16} << 20);

    const GgufArray* small = array_value(**file, "small");
    ASSERT_EQ(small->size(), 3u);
    EXPECT_EQ(small->at(0).type(), GgufType::I32);
    EXPECT_EQ(std::get<int64_t>(small->at(0).storage()), 7);
    // Elements are widened to 64 bits with their sign: 0xffffffff read as I32 gives −1 and not
    // 4294967295.
    EXPECT_EQ(std::get<int64_t>(small->at(1).storage()), -1);
    EXPECT_EQ(std::get<int64_t>(small->at(2).storage()), INT32_MIN);
    const GgufArray* floats = array_value(**file, "floats");
    EXPECT_EQ(*floats->at(1).as_f32(), -2.0f);
    const GgufArray* bytes = array_value(**file, "bytes");
    ASSERT_EQ(bytes->size(), kCount);
    EXPECT_EQ(bytes->at(0).type(), GgufType::U8);
    // The last element is the one byte written after the gap, so finding 9 here shows that the
    // index reaches the true end of the array.
    EXPECT_EQ(std::get<uint64_t>(bytes->at(kCount - 1).storage()), 9u);
}

TEST(Gguf, ReadsVersionTwoAndAScalarTensor) {
    test::TempDir temp;
    const auto path = temp.path() / "v2.gguf";
    // With no dimensions the tensor still holds one element, the empty product. Header and
    // directory end at byte 49, so padding to 64 puts the value appended next at the start of the
    // data section, at offset 0.
    std::string bytes = Bytes().header(1, 0, 2).tensor("s", {}, 0, 0).pad_to(64).data();
    const float value = 2.5f;
    bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    std::ofstream(path, std::ios::binary) << bytes;
    auto file = GgufFile::open(path);
    ASSERT_TRUE(file) << file.error().message();
    EXPECT_EQ((*file)->version(), 2u);
    EXPECT_EQ((*file)->tensor("s")->f32()[0], 2.5f);
}

}  // namespace
}  // namespace app_lib::ml
