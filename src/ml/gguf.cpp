// GGUF parsing: a bounds-checked cursor over the mapping, then the header,
// metadata, tensor directory and data-section checks.
#include "ml/gguf.h"

#include <cstring>
#include <limits>

#include <fmt/format.h>

namespace app_lib::ml {

namespace {

constexpr uint32_t kMagic = 0x46554747;  // "GGUF" read as a little-endian word
constexpr uint32_t kMaxDims = 4;
// Nested arrays are read by recursion, so this caps the stack that a file can make the parser use.
// The outermost array is at depth 0, so four levels pass and a fifth is refused.
constexpr size_t kMaxArrayDepth = 4;

// The names are indexed by the enum's numeric value, so their order must follow GgufType. The
// index stays in range for parsed types because read_type refuses anything above F64.
std::string_view type_name(GgufType type) {
    static constexpr std::string_view kNames[] = {"u8",  "i8",  "u16",  "i16",    "u32",
                                                  "i32", "f32", "bool", "string", "array",
                                                  "u64", "i64", "f64"};
    return kNames[static_cast<uint32_t>(type)];
}

// Smallest encoded size of one value of `type`, to bound element counts.
size_t min_encoded_size(GgufType type) {
    // For numbers and bools this is the exact size, and read_array and GgufArray::at use it as the
    // element stride. For a string it is just the 8-byte length, and for an array the 4-byte
    // element type plus the 8-byte count, as both may be empty.
    switch (type) {
        case GgufType::U8:
        case GgufType::I8:
        case GgufType::Bool:
            return 1;
        case GgufType::U16:
        case GgufType::I16:
            return 2;
        case GgufType::U32:
        case GgufType::I32:
        case GgufType::F32:
            return 4;
        case GgufType::String:
        case GgufType::U64:
        case GgufType::I64:
        case GgufType::F64:
            return 8;
        case GgufType::Array:
            return 12;
    }
    return 1;
}

}  // namespace

// Reads the file front to back; every read checks the bytes that remain.
class GgufParser {
  public:
    explicit GgufParser(std::span<const std::byte> bytes) : bytes_(bytes) {}

    // Fills `file` in the order the bytes are laid out, since each step starts where the previous
    // one left position_. The alignment comes from the metadata, and the data section can be
    // located only once the whole tensor directory has been read. On failure `file` is left partly
    // filled, and open() then discards it.
    Status parse(GgufFile& file) {
        uint32_t magic = 0;
        if (auto s = read(magic, "magic"); !s) return s;
        if (magic != kMagic) return fail("not a GGUF file (bad magic)");
        if (auto s = read(file.version_, "version"); !s) return s;
        if (file.version_ != 2 && file.version_ != 3) {
            // A small version number stored big-endian has its low half zero when read
            // little-endian: version 3 arrives as 0x03000000. That gets a clearer message than an
            // odd version number would.
            if ((file.version_ & 0xffff) == 0)
                return fail("big-endian GGUF files are not supported");
            return fail("GGUF version {} is not supported (2 and 3 are)", file.version_);
        }
        uint64_t tensor_count = 0, metadata_count = 0;
        if (auto s = read(tensor_count, "tensor count"); !s) return s;
        if (auto s = read(metadata_count, "metadata count"); !s) return s;
        // The smallest entry takes 13 bytes: an 8-byte key length, a 4-byte value type and a
        // 1-byte value. An absurd count is thus refused before the loop starts.
        if (metadata_count > remaining() / 13) {
            return fail("metadata count {} is more than the file can hold", metadata_count);
        }
        for (uint64_t i = 0; i < metadata_count; ++i) {
            if (auto s = read_metadata_entry(file); !s) return s;
        }
        if (auto s = read_alignment(file); !s) return s;
        // A tensor entry takes at least 24 bytes: name length 8, dimension count 4, type 4 and
        // offset 8, with an empty name and no dimensions.
        if (tensor_count > remaining() / 24) {
            return fail("tensor count {} is more than the file can hold", tensor_count);
        }
        for (uint64_t i = 0; i < tensor_count; ++i) {
            if (auto s = read_tensor_info(file); !s) return s;
        }
        return check_data_section(file);
    }

  private:
    // Cannot wrap, because position_ moves forward only after a check that the bytes are there,
    // and so never passes the end.
    size_t remaining() const { return bytes_.size() - position_; }

    template <typename T>
    Status read(T& value, std::string_view what) {
        // A failed read leaves both the value and position_ untouched. The bytes are then copied
        // with memcpy because values follow strings of any length and may sit at unaligned
        // addresses.
        if (remaining() < sizeof(T)) return fail("file ends inside the {}", what);
        std::memcpy(&value, bytes_.data() + position_, sizeof(T));
        position_ += sizeof(T);
        return {};
    }

    // Returns a view into the mapped bytes, without a copy, so the result must not outlive the
    // mapping. The length is compared with what remains rather than added to position_, where a
    // huge value could wrap.
    Result<std::string_view> read_string_view(std::string_view what) {
        uint64_t length = 0;
        if (auto s = read(length, what); !s) return fail(s.error());
        if (length > remaining()) {
            return fail("{} of length {} runs past the end of the file", what, length);
        }
        const std::string_view text(reinterpret_cast<const char*>(bytes_.data() + position_),
                                    length);
        position_ += length;
        return text;
    }

    Status read_string(std::string& value, std::string_view what) {
        auto text = read_string_view(what);
        if (!text) return fail(text.error());
        value.assign(*text);
        return {};
    }

    // Stored is the width in the file and Held the wider type kept in the value: unsigned integers
    // are held as uint64_t, signed ones as int64_t and floats as double. The original type is kept
    // beside it, so as_u32 can still tell a u32 from a u8.
    template <typename Stored, typename Held>
    Result<GgufValue> read_number(GgufType type, std::string_view what) {
        Stored stored{};
        if (auto s = read(stored, what); !s) return fail(s.error());
        return GgufValue(type, static_cast<Held>(stored));
    }

    Result<GgufValue> read_value(GgufType type, std::string_view what, size_t depth) {
        switch (type) {
            case GgufType::U8:
                return read_number<uint8_t, uint64_t>(type, what);
            case GgufType::I8:
                return read_number<int8_t, int64_t>(type, what);
            case GgufType::U16:
                return read_number<uint16_t, uint64_t>(type, what);
            case GgufType::I16:
                return read_number<int16_t, int64_t>(type, what);
            case GgufType::U32:
                return read_number<uint32_t, uint64_t>(type, what);
            case GgufType::I32:
                return read_number<int32_t, int64_t>(type, what);
            case GgufType::U64:
                return read_number<uint64_t, uint64_t>(type, what);
            case GgufType::I64:
                return read_number<int64_t, int64_t>(type, what);
            case GgufType::F32:
                return read_number<float, double>(type, what);
            case GgufType::F64:
                return read_number<double, double>(type, what);
            case GgufType::Bool: {
                // Read as a byte and checked before conversion, since copying anything but 0 or 1
                // straight into a bool would be undefined behaviour.
                uint8_t stored = 0;
                if (auto s = read(stored, what); !s) return fail(s.error());
                if (stored > 1) return fail("{} holds {} where a bool is expected", what, stored);
                return GgufValue(type, stored == 1);
            }
            case GgufType::String: {
                std::string text;
                if (auto s = read_string(text, what); !s) return fail(s.error());
                return GgufValue(type, std::move(text));
            }
            case GgufType::Array:
                return read_array(what, depth);
        }
        return fail("{} has unknown value type {}", what, static_cast<uint32_t>(type));
    }

    Result<GgufType> read_type(std::string_view what) {
        uint32_t raw = 0;
        if (auto s = read(raw, what); !s) return fail(s.error());
        // Checked before the cast, so that code further on can switch on the type or index a table
        // with it.
        if (raw > static_cast<uint32_t>(GgufType::F64)) {
            return fail("{} has unknown value type {}", what, raw);
        }
        return static_cast<GgufType>(raw);
    }

    // Reads the element type, the count and then the elements, which end up in one of three
    // stores: views for strings, values for nested arrays, and an undecoded span of the file for
    // numbers and bools. GgufArray::at picks the store by the same split.
    Result<GgufValue> read_array(std::string_view what, size_t depth) {
        if (depth >= kMaxArrayDepth) return fail("{} nests arrays too deeply", what);
        auto element_type = read_type(what);
        if (!element_type) return fail(element_type.error());
        uint64_t count = 0;
        if (auto s = read(count, what); !s) return fail(s.error());
        // Dividing avoids the overflow that count times size could hit, and bounds the reserves
        // below. With 100 bytes left, an array of u32 may claim at most 25 elements.
        if (count > remaining() / min_encoded_size(*element_type)) {
            return fail("{} claims {} elements, more than the file can hold", what, count);
        }
        GgufArray array(*element_type);
        array.count_ = count;
        if (*element_type == GgufType::String) {
            // A view can take more memory than the 8 bytes a string needs at least in the file, so
            // even a count that passed the check may ask for more than the file's size. open()
            // catches the resulting bad_alloc.
            array.strings_.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                auto text = read_string_view(what);
                if (!text) return fail(text.error());
                array.strings_.push_back(*text);
            }
        } else if (*element_type == GgufType::Array) {
            array.items_.reserve(count);
            for (uint64_t i = 0; i < count; ++i) {
                auto item = read_value(*element_type, what, depth + 1);
                if (!item) return fail(item.error());
                array.items_.push_back(std::move(*item));
            }
        } else {
            // The count check above already bounds these bytes by the file.
            const size_t size = count * min_encoded_size(*element_type);
            // Nothing is decoded here; a large numeric array costs just a span, and its elements
            // are converted one at a time on access.
            array.fixed_ = bytes_.subspan(position_, size);
            // Bools are checked now, because at() has no way to report a bad element later.
            if (*element_type == GgufType::Bool) {
                for (size_t i = 0; i < size; ++i) {
                    const auto stored = static_cast<uint8_t>(array.fixed_[i]);
                    if (stored > 1) {
                        return fail("{} holds {} where a bool is expected", what, stored);
                    }
                }
            }
            position_ += size;
        }
        return GgufValue(GgufType::Array, std::move(array));
    }

    Status read_metadata_entry(GgufFile& file) {
        std::string key;
        if (auto s = read_string(key, "metadata key"); !s) return s;
        const std::string what = fmt::format("metadata value {}", key);
        auto type = read_type(what);
        if (!type) return fail(type.error());
        auto value = read_value(*type, what, 0);
        if (!value) return fail(value.error());
        // emplace leaves an existing entry alone and reports false, so a repeated key is an error
        // instead of silently replacing or losing a value.
        if (!file.metadata_.emplace(key, std::move(*value)).second) {
            return fail("metadata key {} appears twice", key);
        }
        return {};
    }

    Status read_alignment(GgufFile& file) {
        const auto found = file.metadata_.find("general.alignment");
        // Without the key, the alignment that `file` already holds stays in force.
        if (found == file.metadata_.end()) return {};
        auto alignment = found->second.as_u32();
        if (!alignment) return fail(alignment.error().context("general.alignment"));
        // Zero must be refused because check_data_section takes remainders by this number. A value
        // of 48 passes, while 4 or 12 does not.
        if (*alignment == 0 || *alignment % 8 != 0) {
            return fail("general.alignment {} is not a positive multiple of 8", *alignment);
        }
        file.alignment_ = *alignment;
        return {};
    }

    Status read_tensor_info(GgufFile& file) {
        GgufTensorInfo info;
        if (auto s = read_string(info.name, "tensor name"); !s) return s;
        uint32_t dims = 0;
        if (auto s = read(dims, "tensor dimensions"); !s) return s;
        // Checked before the resize, so that a corrupt count cannot ask for a huge shape.
        if (dims > kMaxDims) {
            return fail("tensor {} has {} dimensions, more than {}", info.name, dims, kMaxDims);
        }
        info.shape.resize(dims);
        for (uint32_t d = 0; d < dims; ++d) {
            uint64_t extent = 0;
            if (auto s = read(extent, "tensor dimensions"); !s) return s;
            if (extent > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
                return fail("tensor {} has a dimension of {}", info.name, extent);
            }
            // Filling from the back gives a row-major shape: extents stored as 768, 1000 become
            // {1000, 768}, with the row length last, where check_data_section looks for it.
            info.shape[dims - 1 - d] = extent;  // GGUF lists the innermost axis first
        }
        uint32_t type_id = 0;
        if (auto s = read(type_id, "tensor type"); !s) return s;
        const auto dtype = dtype_from_gguf_id(type_id);
        if (!dtype) {
            return fail("tensor {} has GGUF type {}, which this library does not read", info.name,
                        type_id);
        }
        info.dtype = *dtype;
        if (auto s = read(info.offset, "tensor offset"); !s) return s;
        // infos_.size() is the slot that the push_back below will fill, so the index entry has to
        // be made first. The name is also still needed here, before info is moved away.
        if (!file.index_.emplace(info.name, file.infos_.size()).second) {
            return fail("tensor {} appears twice", info.name);
        }
        file.infos_.push_back(std::move(info));
        return {};
    }

    // Finds where the tensor data starts and checks that each tensor lies inside it, which lets
    // GgufFile::tensor form its pointer without further checks.
    Status check_data_section(GgufFile& file) {
        const size_t alignment = file.alignment_;
        // Rounds position_ up to the alignment: at 100 with alignment 32 the padding is 28, and
        // the data starts at 128. The outer remainder turns a full 32 into 0 when position_ is
        // already aligned.
        const size_t padding = (alignment - position_ % alignment) % alignment;
        if (padding > remaining()) return fail("file ends before its data section");
        file.data_start_ = position_ + padding;
        const size_t data_size = bytes_.size() - file.data_start_;
        for (const GgufTensorInfo& info : file.infos_) {
            const DTypeInfo& type = dtype_info(info.dtype);
            // The last axis is the contiguous row, and a tensor without dimensions counts as one
            // element. Block formats cannot split a block between rows, so with blocks of 32
            // elements a row of 48 is refused.
            const size_t row = info.shape.empty() ? 1 : info.shape.back();
            if (row % type.block_elements != 0) {
                return fail("tensor {} has rows of {} elements, not whole {} blocks", info.name,
                            row, type.name);
            }
            const auto count = checked_element_count(info.shape, data_size);
            if (!count)
                return fail("tensor {} of shape {} is larger than the file", info.name,
                            shape_text(info.shape));
            const size_t size = storage_bytes(info.dtype, *count);
            if (info.offset % alignment != 0) {
                return fail("tensor {} at offset {} is not aligned to {} bytes", info.name,
                            info.offset, alignment);
            }
            // The offset counts from the data section's start, not the file's. It is tested first
            // so that the subtraction cannot wrap; adding offset and size instead could overflow
            // and let a bad entry pass.
            if (info.offset > data_size || size > data_size - info.offset) {
                return fail("tensor {} ({} bytes at offset {}) runs past the end of the file",
                            info.name, size, info.offset);
            }
        }
        return {};
    }

    std::span<const std::byte> bytes_;
    size_t position_ = 0;
};

namespace {

// Merges several lambdas into one callable by inheriting their call operators, so that std::visit
// picks the one matching the type held.
template <typename... Types>
struct Overloaded : Types... {
    using Types::operator()...;
};

}  // namespace

std::string GgufValue::to_string() const {
    return std::visit(Overloaded{
                          [](uint64_t v) { return fmt::format("{}", v); },
                          [](int64_t v) { return fmt::format("{}", v); },
                          [](double v) { return fmt::format("{}", v); },
                          [](bool v) { return std::string(v ? "true" : "false"); },
                          [](const std::string& v) { return fmt::format("\"{}\"", v); },
                          [](const GgufArray& v) {
                              // Arrays are summarised by length and element type, such as [3 x
                              // u32], which keeps messages short however long the array is.
                              return fmt::format("[{} x {}]", v.size(),
                                                 type_name(v.element_type()));
                          },
                      },
                      value_);
}

Result<uint32_t> GgufValue::as_u32() const {
    // Tests the recorded type, not the type held: u8, u16 and u64 values are held as uint64_t too,
    // and are refused. For a parsed u32 the narrowing below therefore loses nothing.
    if (type_ != GgufType::U32) return fail("not a u32 {}", to_string());
    return static_cast<uint32_t>(std::get<uint64_t>(value_));
}

Result<float> GgufValue::as_f32() const {
    if (type_ != GgufType::F32) return fail("not a f32 {}", to_string());
    // A parsed f32 was widened to double, which is exact, so this returns the number stored in the
    // file.
    return static_cast<float>(std::get<double>(value_));
}

// Builds an array from ready values, whatever their type, where the parser would keep numbers as
// raw bytes and strings as views.
GgufArray::GgufArray(GgufType element_type, std::vector<GgufValue> items)
    : element_type_(element_type), count_(items.size()), items_(std::move(items)) {}

namespace {

// Decodes one element as read_number would, but without a bounds check, since read_array has
// already checked the whole span. The copy allows for unaligned elements.
template <typename Stored, typename Held>
GgufValue decode_fixed(GgufType type, const std::byte* at) {
    Stored stored;
    std::memcpy(&stored, at, sizeof stored);
    return GgufValue(type, static_cast<Held>(stored));
}

}  // namespace

// The index is not checked, so callers must keep it below size(). The value is built anew on each
// call, and strings are copied out of the mapping.
GgufValue GgufArray::at(size_t index) const {
    // Covers nested arrays as well as arrays built from values, whose element type may be any; it
    // must come before the tests by type, because those arrays have no bytes or views to read.
    if (!items_.empty()) return items_[index];
    if (element_type_ == GgufType::String) {
        return GgufValue(GgufType::String, std::string(strings_[index]));
    }
    // Elements are packed without gaps, so u32 element 3 starts at byte 12.
    const std::byte* at = fixed_.data() + index * min_encoded_size(element_type_);
    // The pairs of types must match those in read_value, so that an element holds the same type as
    // a lone value would and the accessors work on both.
    switch (element_type_) {
        case GgufType::U8:
            return decode_fixed<uint8_t, uint64_t>(element_type_, at);
        case GgufType::I8:
            return decode_fixed<int8_t, int64_t>(element_type_, at);
        case GgufType::U16:
            return decode_fixed<uint16_t, uint64_t>(element_type_, at);
        case GgufType::I16:
            return decode_fixed<int16_t, int64_t>(element_type_, at);
        case GgufType::U32:
            return decode_fixed<uint32_t, uint64_t>(element_type_, at);
        case GgufType::I32:
            return decode_fixed<int32_t, int64_t>(element_type_, at);
        case GgufType::U64:
            return decode_fixed<uint64_t, uint64_t>(element_type_, at);
        case GgufType::I64:
            return decode_fixed<int64_t, int64_t>(element_type_, at);
        case GgufType::F32:
            return decode_fixed<float, double>(element_type_, at);
        case GgufType::F64:
            return decode_fixed<double, double>(element_type_, at);
        case GgufType::Bool:
            return GgufValue(element_type_, *at != std::byte{0});
        case GgufType::String:
        case GgufType::Array:
            break;
    }
    return GgufValue(element_type_, uint64_t{0});  // not reached: handled above
}

Result<std::unique_ptr<GgufFile>> GgufFile::open(const std::filesystem::path& path) {
    auto mapped = MappedFile::open(path);
    if (!mapped) return fail(mapped.error());
    std::unique_ptr<GgufFile> file(new GgufFile());
    // The mapping is stored in the file before parsing because the parsed arrays keep spans and
    // views into its bytes, which must stay valid as long as the arrays do.
    file->file_ = std::move(*mapped);
    GgufParser parser(file->file_->bytes());
    Status parsed;
    try {
        parsed = parser.parse(*file);
    } catch (const std::bad_alloc&) {
        parsed = fail("out of memory while reading the metadata and tensor directory");
    }
    if (!parsed) {
        return fail(parsed.error().context(fmt::format("invalid GGUF file {}", path.string())));
    }
    return file;
}

Result<const GgufValue*> GgufFile::metadata_value(std::string_view key) const {
    const auto found = metadata_.find(key);
    if (found == metadata_.end()) return fail("cannot find {} in metadata", key);
    // Points into this object's own metadata, so the caller must not use it after the GgufFile is
    // gone.
    return &found->second;
}

Result<Tensor> GgufFile::tensor(std::string_view name) const {
    const auto found = index_.find(name);
    if (found == index_.end()) return fail("cannot find tensor info for {}", name);
    const GgufTensorInfo& info = infos_[found->second];
    // The stored offset is relative to the data section, hence the added data_start_. The range
    // was checked when the file was opened.
    return Tensor::view(info.dtype, info.shape, file_->bytes().data() + data_start_ + info.offset,
                        file_);
}

std::vector<std::string> GgufFile::names() const {
    std::vector<std::string> result;
    // Walks infos_ rather than index_, so the names come in the order of the file's tensor
    // directory.
    for (const GgufTensorInfo& info : infos_) result.push_back(info.name);
    return result;
}

}  // namespace app_lib::ml
