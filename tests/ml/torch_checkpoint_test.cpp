// The restricted reader of PyTorch checkpoints: a torch.save file of the CLIP
// fixture (tools/ml/make_clip_references.py, half its tensors in F16) reads as
// the same tensors as its safetensors twin, pickles that reach for anything
// but a state dict are refused before anything runs, and hostile checkpoints
// (sizes that wrap, offsets past the storage, deep nesting, memo tricks) end in
// a clean error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>

#include "ml/clip.h"
#include "ml/model_weights.h"
#include "ml/torch_checkpoint.h"
#include "support/temp_dir.h"
#include "support/zip_fixture.h"

namespace app_lib::ml {
namespace {

const std::filesystem::path kFolder = std::filesystem::path(QS_FIXTURES_DIR) / "ml" / "clip_tiny";

// Pickle programs of one-tensor state dicts, opcode by opcode.
std::string text_op(std::string_view text) {
    // X is pickle's BINUNICODE: a 4-byte little-endian length, then the UTF-8 text. The length is
    // copied in host order, so this too expects a little-endian host.
    std::string op = "X";
    const auto length = static_cast<uint32_t>(text.size());
    op.append(reinterpret_cast<const char*>(&length), 4);
    return op.append(text);
}

// LONG1 with eight bytes: any 64-bit value.
std::string integer_op(uint64_t value) {
    // 0x8a is LONG1 and 0x08 its byte count. Pickle reads the bytes as a signed number, so a value
    // from 2^63 up would arrive negative; the sizes used below stay under that.
    std::string op = "\x8a\x08";
    op.append(reinterpret_cast<const char*>(&value), 8);
    return op;
}

std::string sizes_op(const std::vector<uint64_t>& sizes) {
    // "(" pushes a mark and "t" gathers everything above it into a tuple, so any number of sizes
    // works and an empty list gives an empty tuple.
    std::string op = "(";
    for (uint64_t size : sizes) op += integer_op(size);
    return op + "t";
}

// The defaults describe a valid tensor of two floats that fills storage "0". Tests override single
// fields, so elements, the size claimed for the storage, can contradict the shape, the offset or
// the bytes really stored.
struct TensorClaim {
    uint64_t elements = 2;
    uint64_t offset = 0;
    std::vector<uint64_t> shape = {2};
    std::vector<uint64_t> strides = {1};
    std::string storage_type = "FloatStorage";
    std::string key = "0";
};

// "{name: _rebuild_tensor_v2(storage, offset, shape, strides, False)}" for each claim.
std::string state_dict_pickle(const std::vector<std::pair<std::string, TensorClaim>>& tensors) {
    // Protocol 2, an empty dict, then a mark: the names and tensors pushed by the loop pile up
    // above that mark until "u" stores them in the dict as pairs.
    std::string program = "\x80\x02}(";
    for (const auto& [name, claim] : tensors) {
        // "c" pushes the function torch._utils._rebuild_tensor_v2, and the "(" after it opens the
        // argument tuple, which stays open until the "tR" at the end of the loop body.
        program += text_op(name) + "ctorch._utils\n_rebuild_tensor_v2\n(";
        // The inner tuple (storage, type, key, device, element count) is a persistent id: "Q"
        // takes it off the stack and leaves the storage it names as the first argument. The key is
        // the name of the storage's entry in the archive.
        program += "(" + text_op("storage") + "ctorch\n" + claim.storage_type + "\n" +
                   text_op(claim.key) + text_op("cpu") + integer_op(claim.elements) + "tQ";
        program += integer_op(claim.offset) + sizes_op(claim.shape) + sizes_op(claim.strides);
        // 0x89 pushes False as the last argument, "t" closes the tuple and "R" calls the function
        // with it, leaving the tensor above its name.
        program += "\x89tR";
    }
    // "u" pops back to the first mark and fills the dict, and "." ends the program with the dict
    // as its result.
    return program + "u.";
}

std::string floats(std::vector<float> values) {
    // The pointer and length form keeps zero bytes, which floats such as 1.0f contain and which
    // would end a C string early.
    return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

void write_checkpoint(const std::filesystem::path& path, const std::string& pickle,
                      const std::vector<std::pair<std::string, std::string>>& storages) {
    // This follows the layout of torch.save: the pickle in data.pkl and each storage's raw bytes
    // under data/ with its key as the name, all beneath one top folder.
    std::vector<test::ZipFixtureEntry> entries = {{"archive/data.pkl", pickle, 0, true}};
    for (const auto& [key, bytes] : storages) {
        entries.push_back({"archive/data/" + key, bytes, 0, true});
    }
    test::write_zip(path, entries);
}

TEST(TorchCheckpoint, ReadsTheTensorsOfABuiltStateDict) {
    test::TempDir temp;
    const auto path = temp.path() / "model.bin";
    const TensorClaim first{.elements = 3};
    // Both tensors share storage "0" and claim its full 3 elements. This one starts at element 1
    // with the default shape of 2, so it must read -2 and 9; ignoring the offset would give 1.5
    // and -2.
    const TensorClaim second{.elements = 3, .offset = 1};
    write_checkpoint(path, state_dict_pickle({{"a", first}, {"b", second}}),
                     {{"0", floats({1.5f, -2.0f, 9.0f})}});
    auto checkpoint = open_torch_checkpoint(path);
    ASSERT_TRUE(checkpoint) << checkpoint.error().message();
    auto b = (*checkpoint)->tensor("b");
    ASSERT_TRUE(b);
    ASSERT_EQ(b->element_count(), 2u);
    float values[2];
    // Copying the bytes out avoids relying on the alignment of data that lies in an archive.
    std::memcpy(values, b->data(), sizeof values);
    EXPECT_EQ(values[0], -2.0f);
    EXPECT_EQ(values[1], 9.0f);
}

// Published checkpoints keep their position ids as integer buffers beside the weights.
TEST(TorchCheckpoint, LeavesIntegerBuffersOutAndReadsTheWeights) {
    test::TempDir temp;
    const auto path = temp.path() / "model.bin";
    // Two 8-byte integers match the 16 bytes written for storage "1", so the entry is sound and is
    // left out for its type alone.
    const TensorClaim ids{.elements = 2, .storage_type = "LongStorage", .key = "1"};
    write_checkpoint(path, state_dict_pickle({{"position_ids", ids}, {"w", TensorClaim{}}}),
                     {{"0", floats({1.0f, 2.0f})}, {"1", std::string(16, '\0')}});
    auto checkpoint = open_torch_checkpoint(path);
    ASSERT_TRUE(checkpoint) << checkpoint.error().message();
    EXPECT_FALSE((*checkpoint)->contains("position_ids"));
    EXPECT_EQ((*checkpoint)->names(), std::vector<std::string>{"w"});
}

// Each of these once read out of bounds, crashed or leaked; now each is an
// error (the sanitizer build runs them too).
TEST(TorchCheckpoint, RefusesHostileCheckpointsCleanly) {
    test::TempDir temp;
    // As 4 * (2^62 + 1) = 2^64 + 4, the byte size wraps to the real size of the storage, and a
    // comparison made after the multiplication would succeed.
    constexpr uint64_t kWraps = (uint64_t{1} << 62) + 1;  // times 4 bytes is 4
    const std::string four_bytes = floats({1.0f});
    // ")" pushes an empty tuple and each 0x85 wraps the top of the stack in a one-element tuple.
    // The stack stays one value high while the nesting grows, so a recursive walk or destructor
    // would need a call per level.
    std::string deep_tuples = "\x80\x02)";
    for (int i = 0; i < 100'000; ++i) deep_tuples += "\x85";
    std::string deep_lists = "\x80\x02";
    // All the lists are pushed first; each "a" then appends the top list to the one below it. One
    // append fewer than lists leaves a single nested list for the final ".".
    for (int i = 0; i < 100'000; ++i) deep_lists += "]";
    for (int i = 1; i < 100'000; ++i) deep_lists += "a";
    std::string deep_marks = "\x80\x02";
    for (int i = 0; i < 100'000; ++i) deep_marks += "(";
    // Each "t" closes the innermost open mark and its tuple becomes the content of the next one
    // out, so one nested tuple remains.
    for (int i = 0; i < 100'000; ++i) deep_marks += "t";
    std::string many_values = "\x80\x02]";
    // "N" pushes None and "a" moves it into the list, so the stack never grows; only a count of
    // the values made can stop this program.
    for (int i = 0; i < (1 << 20); ++i) many_values += "Na";
    struct Case {
        const char* what;
        std::string pickle;
        std::vector<std::pair<std::string, std::string>> storages;
        std::string error;
        std::optional<uint32_t> forged_storage_size = std::nullopt;
    };
    // In the far-offset case 4 * (2^62 - 1) wraps to 4 bytes before the start. 2^32 * 2^32 wraps
    // to 0 elements, which would seem to fit any storage. Where one storage is claimed twice, the
    // first claim of 1 element agrees with its 4 bytes, so the second must be compared as well. In
    // the mark case 0x85 needs a value above the mark, and the None lies below it.
    const std::vector<Case> cases = {
        {"elements that wrap to the storage's size",
         state_dict_pickle({{"w", {.elements = kWraps, .shape = {65536}}}}),
         {{"0", four_bytes}},
         "claims more elements than memory can hold"},
        {"a wrapping size with a far offset",
         state_dict_pickle({{"w", {.elements = kWraps, .offset = kWraps - 2, .shape = {1}}}}),
         {{"0", four_bytes}},
         "claims more elements than memory can hold"},
        {"an offset past the storage",
         state_dict_pickle({{"w", {.elements = 1, .offset = uint64_t{1} << 40, .shape = {1}}}}),
         {{"0", four_bytes}},
         "a tensor lies outside its storage 0"},
        {"a shape whose product wraps",
         state_dict_pickle({{"w",
                             {.elements = 1,
                              .shape = {uint64_t{1} << 32, uint64_t{1} << 32},
                              .strides = {uint64_t{1} << 32, 1}}}}),
         {{"0", four_bytes}},
         "a tensor lies outside its storage 0"},
        {"a storage shorter than it claims",
         state_dict_pickle({{"w", {.elements = 65536, .shape = {65536}}}}),
         {{"0", four_bytes}},
         "storage 0 holds 4 bytes, not 65536 elements"},
        {"a storage whose entry forges a huge size",
         state_dict_pickle({{"w", {.elements = uint64_t{1} << 40, .shape = {1}}}}),
         {{"0", four_bytes}},
         "the checkpoint entry archive/data/0 is too large",
         0xfffffff0u},
        {"one storage claimed with two sizes",
         state_dict_pickle(
             {{"a", {.elements = 1, .shape = {1}}}, {"b", {.elements = 1024, .shape = {1024}}}}),
         {{"0", four_bytes}},
         "storage 0 holds 4 bytes, not 1024 elements"},
        {"more axes than a tensor has",
         state_dict_pickle({{"w",
                             {.elements = 1,
                              .shape = std::vector<uint64_t>(9, 1),
                              .strides = std::vector<uint64_t>(9, 1)}}}),
         {{"0", four_bytes}},
         "a tensor's shape has too many axes"},
        {"tuples nested 100,000 deep",
         deep_tuples + ".",
         {},
         "the checkpoint does not hold a state dict"},
        {"lists nested 100,000 deep",
         deep_lists + ".",
         {},
         "the checkpoint does not hold a state dict"},
        {"marks nested 100,000 deep",
         deep_marks + ".",
         {},
         "the checkpoint does not hold a state dict"},
        {"a list appended to itself",
         std::string("\x80\x02]q\x00h\x00"
                     "a.",
                     9),
         {},
         "the checkpoint does not hold a state dict"},
        {"a dict that holds itself",
         std::string("\x80\x02}q\x00", 5) + text_op("self") + std::string("h\x00s.", 4),
         {},
         "the checkpoint's state dict holds more than tensors"},
        {"a memo read before it is written",
         std::string("\x80\x02h\x07.", 5),
         {},
         "the pickle reads memo 7 before writing it"},
        {"a memo of an empty stack",
         std::string("\x80\x02q\x00.", 5),
         {},
         "the pickle memoises an empty stack"},
        {"a tuple that reaches below its mark",
         std::string("\x80\x02N(\x85.", 6),
         {},
         "the pickle takes from an empty stack"},
        {"more values than a state dict makes",
         many_values + ".",
         {},
         "the pickle makes too many values"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = temp.path() / "model.bin";
        write_checkpoint(path, c.pickle, c.storages);
        // The size is forged after the archive is written with its true sizes, so the header
        // claims far more than the 4 bytes stored.
        if (c.forged_storage_size) {
            test::set_zip_header_field(path, "archive/data/0",
                                       test::ZipHeaderField::uncompressed_size,
                                       *c.forged_storage_size);
        }
        auto checkpoint = open_torch_checkpoint(path);
        ASSERT_FALSE(checkpoint);
        EXPECT_THAT(checkpoint.error().message(), testing::HasSubstr(c.error));
    }
}

TEST(TorchCheckpoint, ReadsTheSameTensorsAsTheSafetensorsFile) {
    auto checkpoint = open_torch_checkpoint(kFolder / "pytorch_model.bin");
    ASSERT_TRUE(checkpoint) << checkpoint.error().message();
    // The checkpoint is moved into ModelWeights, so from here both files are read through the same
    // interface and the same conversion to F32.
    const ModelWeights from_checkpoint(std::move(*checkpoint));
    auto safetensors = ModelWeights::open(kFolder / "model.safetensors");
    ASSERT_TRUE(safetensors);
    auto names = safetensors->source().names();
    auto checkpoint_names = from_checkpoint.source().names();
    // The two formats may list their tensors in different orders, and only the set of names has to
    // agree.
    std::ranges::sort(names);
    std::ranges::sort(checkpoint_names);
    ASSERT_EQ(checkpoint_names, names);
    size_t half_precision = 0;
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const auto stored = from_checkpoint.source().tensor(name);
        ASSERT_TRUE(stored);
        // The comparison adds 1 for a tensor stored as F16; the total is tested after the loop.
        half_precision += stored->dtype() == DType::F16;
        const auto reference = safetensors->source().tensor(name);
        ASSERT_TRUE(reference);
        // The safetensors shape is asked of both sources, so a checkpoint tensor with other axes
        // fails in f32() before values are compared.
        const auto shape = reference->shape();
        auto expected = safetensors->f32(name, shape);
        auto actual = from_checkpoint.f32(name, shape);
        ASSERT_TRUE(expected && actual) << (actual ? "" : actual.error().message());
        for (size_t i = 0; i < expected->element_count(); ++i) {
            const float e = expected->f32()[i];
            // Rounding to F16 changes a normal value by at most 2^-11 of its size, about 0.0005,
            // so 1e-3 covers it; max() keeps the allowance at 1e-3 for values below 1. Tensors
            // stored as F32 get a tolerance of 0 and must match exactly.
            const float tolerance =
                stored->dtype() == DType::F16 ? 1e-3f * std::max(1.0f, std::abs(e)) : 0.0f;
            ASSERT_NEAR(actual->f32()[i], e, tolerance) << i;
        }
    }
    // With no F16 tensor in the fixture the half-precision path would go untested while everything
    // above still passed.
    EXPECT_GT(half_precision, 0u);
}

TEST(TorchCheckpoint, RefusesPicklesThatAreNotAStateDict) {
    test::TempDir temp;
    struct Case {
        const char* what;
        std::string pickle;
        std::string error;
    };
    // Programs with zero bytes need their length spelled out, or the string would end at the first
    // one. The literals are split where a hex escape is followed by a letter from a to f, which
    // would otherwise be read as part of the escape. The cut program stops after three of the four
    // length bytes of its text. The builtins.eval case uses 0x93, which takes module and name from
    // the stack, so both ways of naming a global are refused.
    const Case cases[] = {
        {"a call of os.system",
         std::string("\x80\x02"
                     "cos\nsystem\nq\x00X\x02\x00\x00\x00lsq\x01\x85q\x02R.",
                     29),
         "names os.system, which a tensor file has no use for"},
        {"a global by the stack",
         std::string("\x80\x04\x8c\x08"
                     "builtins\x8c\x04"
                     "eval\x93.",
                     20),
         "names builtins.eval, which a tensor file has no use for"},
        {"a text opcode", "\x80\x02I1\n.", "pickle opcode 0x49 is not read"},
        {"a cut program", std::string("\x80\x02}q\x00(X\x05\x00\x00", 10), "the pickle ends early"},
        {"a list instead of a dict", std::string("\x80\x02]q\x00.", 6),
         "the checkpoint does not hold a state dict"},
        {"a dict of numbers",
         std::string("\x80\x02}q\x00X\x01\x00\x00\x00"
                     "aK\x01s.",
                     15),
         "the checkpoint's state dict holds more than tensors"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto path = temp.path() / "model.bin";
        // The top folder is "model" here and "archive" in write_checkpoint(), so the reader must
        // not depend on its name.
        test::write_zip(path, {{"model/data.pkl", c.pickle, 0, true}});
        auto checkpoint = open_torch_checkpoint(path);
        ASSERT_FALSE(checkpoint);
        EXPECT_THAT(checkpoint.error().message(), testing::HasSubstr(c.error));
    }
    test::write_file(temp.path() / "plain.bin", "not a zip archive at all");
    // The whole message is compared, which also fixes that it gives the file's name without its
    // folder.
    EXPECT_EQ(open_torch_checkpoint(temp.path() / "plain.bin").error().message(),
              "plain.bin is not a PyTorch checkpoint archive");
}

}  // namespace
}  // namespace app_lib::ml
