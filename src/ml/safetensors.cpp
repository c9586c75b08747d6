// Safetensors parsing with full bounds checks, and the sharded-model index.
#include "ml/safetensors.h"

#include <array>
#include <cstring>
#include <limits>

#include "lib/json.h"

namespace app_lib::ml {
namespace {

// Matches the reference implementation's refusal of absurd headers.
constexpr size_t kMaxHeaderBytes = 100'000'000;

// `bytes` is the size of one element and is needed even for types without a `dtype`, because the
// header check compares each tensor's shape with its byte range.
struct StoredType {
    std::string_view name;
    size_t bytes;
    std::optional<DType> dtype;  // empty: recognised but not readable as weights
};

// Types with an empty last field still pass header parsing, so a file that also carries an I64
// tensor opens; the error comes when that tensor is asked for.
constexpr std::array<StoredType, 15> kStoredTypes = {{
    {"F32", 4, DType::F32},
    {"F16", 2, DType::F16},
    {"BF16", 2, DType::BF16},
    {"F64", 8, {}},
    {"I64", 8, {}},
    {"U64", 8, {}},
    {"I32", 4, {}},
    {"U32", 4, {}},
    {"I16", 2, {}},
    {"U16", 2, {}},
    {"I8", 1, {}},
    {"U8", 1, {}},
    {"BOOL", 1, {}},
    {"F8_E4M3", 1, {}},
    {"F8_E5M2", 1, {}},
}};

// Returns null for an unlisted name. parse_entry turns that into an error, which lets
// SafetensorsFile::tensor use the result without a test.
const StoredType* find_stored_type(std::string_view name) {
    for (const StoredType& type : kStoredTypes) {
        if (type.name == name) return &type;
    }
    return nullptr;
}

// Refuses negative numbers, strings and anything written as a fraction, 3.0 included.
Result<size_t> read_index(const json::Json& value, std::string_view what) {
    if (!value.is_number_unsigned()) return fail("{} is not a non-negative integer", what);
    return value.get<size_t>();
}

// Checks one header entry against the data section, whose size is `data_size`; the offsets count
// from the start of that section, not of the file.
Result<SafetensorsFile::Entry> parse_entry(const std::string& name, const json::Json& value,
                                           size_t data_size) {
    if (!value.is_object()) return fail("entry of tensor {} is not an object", name);
    const auto dtype = value.find("dtype");
    const auto shape = value.find("shape");
    const auto offsets = value.find("data_offsets");
    if (dtype == value.end() || !dtype->is_string()) return fail("tensor {} has no dtype", name);
    if (shape == value.end() || !shape->is_array()) return fail("tensor {} has no shape", name);
    // The count of two is settled here because both elements are indexed further down.
    if (offsets == value.end() || !offsets->is_array() || offsets->size() != 2) {
        return fail("tensor {} has no pair of data offsets", name);
    }
    SafetensorsFile::Entry entry;
    entry.dtype = dtype->get<std::string>();
    const StoredType* type = find_stored_type(entry.dtype);
    if (type == nullptr) return fail("tensor {} has unknown dtype {}", name, entry.dtype);
    if (shape->size() > kMaxRank) {
        return fail("tensor {} has {} dimensions, more than {}", name, shape->size(), kMaxRank);
    }
    for (const json::Json& extent : *shape) {
        auto value_or = read_index(extent, fmt::format("a dimension of tensor {}", name));
        if (!value_or) return fail(value_or.error());
        entry.shape.push_back(*value_or);
    }
    auto begin = read_index((*offsets)[0], fmt::format("the start offset of tensor {}", name));
    auto end = read_index((*offsets)[1], fmt::format("the end offset of tensor {}", name));
    if (!begin) return fail(begin.error());
    if (!end) return fail(end.error());
    // With begin ≤ end ≤ data_size, both ends lie in the data and the subtraction below cannot
    // wrap.
    if (*begin > *end || *end > data_size) {
        return fail("tensor {} has data offsets {}..{} outside the {} bytes of data", name, *begin,
                    *end, data_size);
    }
    // The range must match exactly, neither short nor long: shape [2, 3] of F32 needs 6 · 4 = 24
    // bytes, so offsets 8..32 pass and 8..30 are refused.
    const auto count = checked_element_count(entry.shape, data_size);
    if (!count || *count * type->bytes != *end - *begin) {
        return fail("tensor {} of shape {} and dtype {} does not fill its {} bytes", name,
                    shape_text(entry.shape), entry.dtype, *end - *begin);
    }
    entry.begin = *begin;
    entry.end = *end;
    return entry;
}

// Returns the entries by tensor name and sets `data_start` once the header length has been
// accepted; before that the caller's value is left alone.
Result<std::map<std::string, SafetensorsFile::Entry, std::less<>>> parse_header(
    std::span<const std::byte> bytes, size_t& data_start) {
    // Guards both the eight-byte copy and the `bytes.size() - 8` below, which would wrap for a
    // shorter file.
    if (bytes.size() < 8) return fail("file of {} bytes is too short for a header", bytes.size());
    uint64_t header_length;
    std::memcpy(&header_length, bytes.data(), sizeof header_length);
    if (header_length > kMaxHeaderBytes) {
        return fail("header length {} is larger than {} bytes", header_length, kMaxHeaderBytes);
    }
    // Subtracting 8 from the file size, rather than adding it to the length read from the file,
    // keeps the comparison free of overflow.
    if (header_length > bytes.size() - 8) {
        return fail("header length {} runs past the end of the {}-byte file", header_length,
                    bytes.size());
    }
    // In a 100-byte file with header length 40, data starts at byte 48 and data_size is 52.
    data_start = 8 + header_length;
    const std::string_view text(reinterpret_cast<const char*>(bytes.data() + 8), header_length);
    auto header = json::parse_strict(text);
    if (!header) return fail(header.error().context("header is not valid JSON"));
    if (!header->is_object()) return fail("header is not a JSON object");

    const size_t data_size = bytes.size() - data_start;
    std::map<std::string, SafetensorsFile::Entry, std::less<>> entries;
    for (const auto& [name, value] : header->items()) {
        // The format reserves this key for free-form text about the file, so it has no dtype or
        // shape to parse.
        if (name == "__metadata__") continue;
        auto entry = parse_entry(name, value, data_size);
        if (!entry) return fail(entry.error());
        entries.emplace(name, std::move(*entry));
    }
    return entries;
}

// Presents several files as one source: `shard_of_` maps a tensor name to an index into `shards_`,
// and the shard found there does the actual read.
class ShardedSafetensors final : public TensorSource {
  public:
    static Result<std::unique_ptr<TensorSource>> open(const std::filesystem::path& index_path);

    bool contains(std::string_view name) const override { return shard_of_.contains(name); }

    Result<Tensor> tensor(std::string_view name) const override {
        const auto found = shard_of_.find(name);
        if (found == shard_of_.end()) return fail("no tensor named {}", name);
        return shards_[found->second]->tensor(name);
    }

    std::vector<std::string> names() const override {
        std::vector<std::string> result;
        for (const auto& [name, shard] : shard_of_) result.push_back(name);
        return result;
    }

  private:
    std::vector<std::unique_ptr<SafetensorsFile>> shards_;
    std::map<std::string, size_t, std::less<>> shard_of_;
};

// A shard must be a plain file name beside the index, never a path elsewhere.
bool is_plain_file_name(const std::string& name) {
    // Both kinds of separator are refused on every platform. An embedded zero byte is refused too,
    // since system calls would end the path there.
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Opens every shard the index names and confirms each placement up front, so a missing file or
// misplaced tensor fails here and not in the middle of loading weights.
Result<std::unique_ptr<TensorSource>> ShardedSafetensors::open(
    const std::filesystem::path& index_path) {
    auto mapped = MappedFile::open(index_path);
    if (!mapped) return fail(mapped.error());
    const auto bytes = (*mapped)->bytes();
    auto index = json::parse_strict({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
    if (!index) return fail(index.error().context("index is not valid JSON"));
    // An index that is not an object yields end(), so the next test covers that case together with
    // an absent weight_map.
    const auto weight_map = index->is_object() ? index->find("weight_map") : index->end();
    if (weight_map == index->end() || !weight_map->is_object()) {
        return fail("index has no weight_map object");
    }
    auto sharded = std::make_unique<ShardedSafetensors>();
    // Many tensors share a shard; this map from file name to index in `shards_` makes each file be
    // opened once.
    std::map<std::string, size_t> shard_numbers;
    for (const auto& [name, value] : weight_map->items()) {
        // Other values name no shard; the model loaders fetch only the named ones.
        if (!value.is_string()) continue;
        if (!is_plain_file_name(value.get<std::string>())) {
            return fail("weight_map entry of {} is not a file name beside the index", name);
        }
        const std::string shard_name = value.get<std::string>();
        // The number offered is the index the shard will have if it is new; for a known name
        // emplace keeps the old one. Tensors in files a, b, a get 0, 1, 0. A failed open returns
        // at once, so the numbers and `shards_` stay in step.
        auto [slot, added] = shard_numbers.emplace(shard_name, sharded->shards_.size());
        if (added) {
            auto shard = SafetensorsFile::open(index_path.parent_path() / shard_name);
            if (!shard) return fail(shard.error());
            sharded->shards_.push_back(std::move(*shard));
        }
        if (!sharded->shards_[slot->second]->contains(name)) {
            return fail("shard {} does not hold tensor {} that the index places there", shard_name,
                        name);
        }
        sharded->shard_of_.emplace(name, slot->second);
    }
    return std::unique_ptr<TensorSource>(std::move(sharded));
}

}  // namespace

// The entries own their strings and shapes, so only tensor data refers to the mapping after this;
// the file object keeps that mapping through a shared pointer.
Result<std::unique_ptr<SafetensorsFile>> SafetensorsFile::open(const std::filesystem::path& path) {
    auto mapped = MappedFile::open(path);
    if (!mapped) return fail(mapped.error());
    size_t data_start = 0;
    auto entries = parse_header((*mapped)->bytes(), data_start);
    if (!entries) {
        return fail(
            entries.error().context(fmt::format("invalid safetensors file {}", path.string())));
    }
    // Plain `new` because the constructor is private and make_unique could not call it.
    return std::unique_ptr<SafetensorsFile>(
        new SafetensorsFile(std::move(*mapped), data_start, std::move(*entries)));
}

bool SafetensorsFile::contains(std::string_view name) const {
    return entries_.contains(name);
}

// Copies no data here: the pointer leads into the mapping, and `file_` is passed with it because
// the pointer is good only while the mapping lives.
Result<Tensor> SafetensorsFile::tensor(std::string_view name) const {
    const auto found = entries_.find(name);
    if (found == entries_.end()) return fail("no tensor named {}", name);
    const Entry& entry = found->second;
    const StoredType* type = find_stored_type(entry.dtype);
    if (!type->dtype) {
        return fail("tensor {} has dtype {}, which is not a weight type this library reads", name,
                    entry.dtype);
    }
    // Needs no range check, as parse_entry has already held the entry to the data section. With
    // data_start_ 48 and begin 16 the tensor starts at file byte 64.
    const std::byte* data = file_->bytes().data() + data_start_ + entry.begin;
    return Tensor::view(*type->dtype, entry.shape, data, file_);
}

// Names come out sorted, following the order of the map and not that of the data in the file.
std::vector<std::string> SafetensorsFile::names() const {
    std::vector<std::string> result;
    for (const auto& [name, entry] : entries_) result.push_back(name);
    return result;
}

// The choice rests on the file name alone: "model.safetensors.index.json" opens as an index, any
// other ending as a single file.
Result<std::unique_ptr<TensorSource>> open_safetensors(const std::filesystem::path& path) {
    if (path.filename().string().ends_with(".index.json")) {
        return with_context(ShardedSafetensors::open(path),
                            fmt::format("invalid sharded safetensors index {}", path.string()));
    }
    // No context is added here because SafetensorsFile::open already puts the path into its header
    // errors.
    auto file = SafetensorsFile::open(path);
    if (!file) return fail(file.error());
    return std::unique_ptr<TensorSource>(std::move(*file));
}

}  // namespace app_lib::ml
