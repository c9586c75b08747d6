// The restricted unpickler of state dicts and the storages of a torch.save zip.
#include "ml/torch_checkpoint.h"

#include <zip.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <unordered_map>
#include <variant>

#include <fmt/format.h>

namespace app_lib::ml {
namespace {

// 64 MiB, checked against the entry's size before anything is allocated for it.
constexpr size_t kMaxPickleBytes = size_t{64} << 20;
// The stack needs its own bound beside the one on values: reading a memo pushes a pointer without
// making a value.
constexpr size_t kMaxStackItems = size_t{1} << 20;
// Far above a state dict's (a few values per tensor), low enough that a
// hostile program cannot make the machine hold gigabytes.
constexpr size_t kMaxValues = size_t{1} << 20;
// Counted over the whole run and never given back, four items for each value allowed.
constexpr size_t kMaxContainedItems = size_t{1} << 22;

// Discarding closes the archive without writing, which is all a read-only one needs.
struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
using Zip = std::unique_ptr<zip_t, ZipClose>;

// The entry's bytes, when it holds no more than `limit` of them. torch.save
// stores entries uncompressed, so no entry is larger than the archive: that
// bounds what a forged size can make us allocate.
Result<std::shared_ptr<std::vector<std::byte>>> read_entry(zip_t* archive, const std::string& name,
                                                           size_t limit, uint64_t archive_bytes) {
    zip_stat_t stat;
    // libzip marks in `valid` which fields it filled in, so the size is used only when its bit is
    // set.
    if (zip_stat(archive, name.c_str(), 0, &stat) != 0 || (stat.valid & ZIP_STAT_SIZE) == 0) {
        return fail("the checkpoint has no entry {}", name);
    }
    if (stat.size > limit || stat.size > archive_bytes) {
        return fail("the checkpoint entry {} is too large", name);
    }
    // Closes the entry on every return below.
    std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(zip_fopen(archive, name.c_str(), 0),
                                                            zip_fclose);
    if (!file) return fail("the checkpoint entry {} cannot be opened", name);
    // Shared, because every tensor cut from a storage keeps these bytes alive.
    auto bytes = std::make_shared<std::vector<std::byte>>(stat.size);
    // Catches a short read and libzip's −1 for a failed one alike.
    if (zip_fread(file.get(), bytes->data(), stat.size) != static_cast<zip_int64_t>(stat.size)) {
        return fail("the checkpoint entry {} is damaged", name);
    }
    return bytes;
}

// ---- values of the pickle machine ----------------------------------------------
//
// Values live in the machine's arena and refer to each other by plain
// pointers: a program nested hundreds of thousands deep, or a list memoised
// and appended to itself, is freed flat when the machine goes, with no
// recursion and nothing left behind.

struct Value;
// Just the name: nothing is imported, and reduce() and persistent_id() compare it as text.
struct Global {
    std::string name;  // "module.name"
};
// Describes a storage without reading it; the bytes are fetched by open_torch_checkpoint once a
// tensor needs them. persistent_id() makes sure that elements * width fits a size_t, and later
// code multiplies them unchecked.
struct StorageRef {
    std::optional<DType> dtype;  // empty: a buffer such as position ids, not a weight
    size_t width = 0;            // bytes per element
    std::string key;
    size_t elements = 0;
};
// Offset and strides count elements, not bytes. They are taken from the pickle as they come and
// checked against the storage only in tensor_view().
struct TensorRef {
    StorageRef storage;
    size_t offset = 0;
    std::vector<size_t> shape, strides;
};
// Serves as both list and tuple.
struct Sequence {
    std::vector<const Value*> items;
};
// Pairs in the order they were set. No key is looked up on the way in, so setting one twice leaves
// two pairs.
struct Dict {
    std::vector<std::pair<const Value*, const Value*>> items;
};
// The empty alternative stands for None. Booleans are kept apart from integers, so True is not
// accepted where a size or an offset is expected.
struct Value {
    std::variant<std::monostate, bool, int64_t, double, std::string, Sequence, Dict, Global,
                 StorageRef, TensorRef>
        data;
};

// The width is kept even for types without a dtype, because the overflow check in persistent_id()
// divides by it.
struct StorageType {
    std::string_view global;
    size_t width;
    std::optional<DType> dtype;  // empty: recognised, but not read as weights
};

// Published checkpoints keep integer buffers (position ids) beside the weights.
constexpr std::array<StorageType, 4> kStorageTypes = {{
    {"torch.FloatStorage", 4, DType::F32},
    {"torch.HalfStorage", 2, DType::F16},
    {"torch.BFloat16Storage", 2, DType::BF16},
    {"torch.LongStorage", 8, {}},
}};

// Null for a name outside the table, which allowed_global() and persistent_id() both turn into a
// refusal.
const StorageType* storage_type(std::string_view global) {
    for (const StorageType& type : kStorageTypes) {
        if (type.global == global) return &type;
    }
    return nullptr;
}

// Everything a pickle may name. Since push_global() is the one place that makes a Global, any
// other name ends the run before it reaches the stack.
bool allowed_global(std::string_view name) {
    return name == "collections.OrderedDict" || name == "torch._utils._rebuild_tensor_v2" ||
           storage_type(name) != nullptr;
}

// Used for shapes and strides alike. An empty tuple gives an empty vector, a scalar's shape; more
// than kMaxRank axes or a negative number fail.
Result<std::vector<size_t>> sizes_of(const Value* value, std::string_view what) {
    const auto* sequence = std::get_if<Sequence>(&value->data);
    if (!sequence) return fail("a tensor's {} is not a tuple", what);
    if (sequence->items.size() > kMaxRank) return fail("a tensor's {} has too many axes", what);
    std::vector<size_t> sizes;
    for (const Value* item : sequence->items) {
        const auto* number = std::get_if<int64_t>(&item->data);
        if (!number || *number < 0)
            return fail("a tensor's {} holds a value that is no size", what);
        sizes.push_back(static_cast<size_t>(*number));
    }
    return sizes;
}

// A stack machine that runs the program once, front to back. step() carries out one opcode;
// persistent ids become StorageRefs, and calls become empty dictionaries or TensorRefs, so no
// foreign code is run. The program's bytes must outlive the run, and the machine must outlive the
// value that run() returns, as that points into its arena.
class Unpickler {
  public:
    explicit Unpickler(std::span<const std::byte> program) : program_(program) {}

    Result<const Value*> run() {
        while (true) {
            auto op = byte();
            if (!op) return fail(op.error());
            // STOP: the value on top is the result, and whatever lies beneath it is ignored.
            if (*op == '.') {
                if (stack_.empty()) return fail("the pickle ends with an empty stack");
                return stack_.back();
            }
            if (auto done = step(*op); !done) return fail(done.error());
            if (stack_.size() > kMaxStackItems) return fail("the pickle's stack grows too large");
        }
    }

  private:
    Result<uint8_t> byte() {
        if (at_ >= program_.size()) return fail("the pickle ends early");
        return static_cast<uint8_t>(program_[at_++]);
    }
    // Reads up to eight bytes, lowest first: 34 12 gives 0x1234, and zero bytes give 0.
    Result<uint64_t> little(size_t bytes) {
        // `at_` never passes the end, so the subtraction cannot wrap, while `at_ + bytes` could
        // with a forged length.
        if (program_.size() - at_ < bytes) return fail("the pickle ends early");
        uint64_t value = 0;
        for (size_t i = 0; i < bytes; ++i)
            value |= uint64_t{static_cast<uint8_t>(program_[at_ + i])} << (8 * i);
        at_ += bytes;
        return value;
    }
    // The length is checked against what is left before the string is allocated, so a forged one
    // costs nothing.
    Result<std::string> text(size_t bytes) {
        if (program_.size() - at_ < bytes) return fail("the pickle ends early");
        std::string value(reinterpret_cast<const char*>(program_.data()) + at_, bytes);
        at_ += bytes;
        return value;
    }
    Result<std::string> line() {
        std::string value;
        while (true) {
            auto c = byte();
            if (!c) return fail(c.error());
            if (*c == '\n') return value;
            value += static_cast<char>(*c);
        }
    }
    // A new value in the arena, pushed on the stack.
    template <typename Data>
    Status push(Data data) {
        // The arena never shrinks, so this bounds all values ever made, including those already
        // popped.
        if (arena_.size() >= kMaxValues) return fail("the pickle makes too many values");
        arena_.push_back(Value{std::move(data)});
        stack_.push_back(&arena_.back());
        return {};
    }
    // Counts items going into a list, tuple or dictionary against the budget.
    Status contain(size_t count) {
        // Needed besides the limit on values, since one value can be put into containers many
        // times through the memo. tuple() does not count here: it adds at most three items per new
        // value.
        contained_ += count;
        if (contained_ > kMaxContainedItems) return fail("the pickle's containers grow too large");
        return {};
    }
    Result<const Value*> pop() {
        // Values below the newest mark belong to the collection around it. With a mark at 2 and
        // two values on the stack, there is nothing to take.
        if (stack_.empty() || (!marks_.empty() && marks_.back() >= stack_.size())) {
            return fail("the pickle takes from an empty stack");
        }
        const Value* top = stack_.back();
        stack_.pop_back();
        return top;
    }
    // Returns the values above the newest mark in the order they were pushed, and drops the mark.
    // A stack of 5 with the mark at 2 gives items 2, 3 and 4 and leaves two.
    Result<std::vector<const Value*>> pop_to_mark() {
        if (marks_.empty()) return fail("the pickle has no mark to return to");
        const size_t mark = marks_.back();
        marks_.pop_back();
        if (mark > stack_.size()) return fail("the pickle's mark lies past its stack");
        std::vector<const Value*> items(stack_.begin() + mark, stack_.end());
        stack_.resize(mark);
        return items;
    }
    // The value on top of the stack, to be changed in place (only containers
    // the program built are ever changed, and they live in the arena).
    Value* top() { return stack_.empty() ? nullptr : const_cast<Value*>(stack_.back()); }
    Status push_global(std::string name) {
        if (!allowed_global(name)) {
            return fail("the checkpoint names {}, which a tensor file has no use for", name);
        }
        return push(Global{std::move(name)});
    }
    Status memo_put(uint64_t index) {
        if (stack_.empty()) return fail("the pickle memoises an empty stack");
        // Overwriting an index stays possible at the limit, because the map does not grow by it.
        if (memo_.size() >= kMaxValues && !memo_.contains(index)) {
            return fail("the pickle memoises too many values");
        }
        // Stores the pointer, not a copy: a dictionary memoised while empty shows its later items
        // wherever the memo is read.
        memo_[index] = stack_.back();
        return {};
    }
    Status memo_get(uint64_t index) {
        const auto found = memo_.find(index);
        if (found == memo_.end()) return fail("the pickle reads memo {} before writing it", index);
        stack_.push_back(found->second);
        return {};
    }
    Status tuple(size_t count) {
        // The size test comes first so that the subtraction cannot wrap. With 5 values and a mark
        // at 3, a pair may be taken (3 > 3 is false), a triple not (3 > 2).
        if (stack_.size() < count || (!marks_.empty() && marks_.back() > stack_.size() - count)) {
            return fail("the pickle takes from an empty stack");
        }
        // Copies the pointers before the stack is cut; the oldest of the values becomes the first
        // item.
        Sequence sequence{{stack_.end() - count, stack_.end()}};
        stack_.resize(stack_.size() - count);
        return push(std::move(sequence));
    }
    Status persistent_id();
    Status reduce();
    Status set_items(std::vector<const Value*> items);
    Status append(std::vector<const Value*> items);
    Status step(uint8_t op);

    std::span<const std::byte> program_;
    size_t at_ = 0;
    std::deque<Value> arena_;  // stable addresses
    size_t contained_ = 0;
    std::vector<const Value*> stack_;
    std::vector<size_t> marks_;
    std::unordered_map<uint64_t, const Value*> memo_;
};

// ('storage', <storage type>, key, location, elements)
Status Unpickler::persistent_id() {
    auto id = pop();
    if (!id) return fail(id.error());
    const auto* fields = std::get_if<Sequence>(&(*id)->data);
    if (!fields || fields->items.size() != 5) return fail("a storage reference is not a 5-tuple");
    const auto* kind = std::get_if<std::string>(&fields->items[0]->data);
    const auto* type = std::get_if<Global>(&fields->items[1]->data);
    const auto* key = std::get_if<std::string>(&fields->items[2]->data);
    const auto* elements = std::get_if<int64_t>(&fields->items[4]->data);
    if (!kind || *kind != "storage" || !type || !key || !elements || *elements < 0) {
        return fail("a storage reference is malformed");
    }
    const StorageType* stored = storage_type(type->name);
    // A permitted global that is no storage type, such as collections.OrderedDict, ends here.
    if (!stored) return fail("the storage type {} is not read", type->name);
    // Division avoids the very overflow it tests for; read_entry's limit and tensor_view rely on
    // the product.
    if (static_cast<uint64_t>(*elements) > SIZE_MAX / stored->width) {
        return fail("storage {} claims more elements than memory can hold", *key);
    }
    return push(StorageRef{stored->dtype, stored->width, *key, static_cast<size_t>(*elements)});
}

// Stands in for calling a global: the argument tuple lies on top, the callable beneath it.
Status Unpickler::reduce() {
    auto arguments = pop();
    if (!arguments) return fail(arguments.error());
    auto callable = pop();
    if (!callable) return fail(callable.error());
    const auto* global = std::get_if<Global>(&(*callable)->data);
    const auto* args = std::get_if<Sequence>(&(*arguments)->data);
    if (!global || !args) return fail("the pickle calls something that is not a known global");
    // Starts empty whatever the arguments are; the entries arrive later through set_items().
    if (global->name == "collections.OrderedDict") return push(Dict{});
    // The arguments are storage, offset, shape and strides; any that follow are accepted and
    // ignored.
    if (global->name != "torch._utils._rebuild_tensor_v2" || args->items.size() < 4) {
        return fail("the pickle calls {} in a way a state dict does not", global->name);
    }
    const auto* storage = std::get_if<StorageRef>(&args->items[0]->data);
    const auto* offset = std::get_if<int64_t>(&args->items[1]->data);
    if (!storage || !offset || *offset < 0)
        return fail("a tensor's storage or offset is malformed");
    auto shape = sizes_of(args->items[2], "shape");
    if (!shape) return fail(shape.error());
    auto strides = sizes_of(args->items[3], "strides");
    if (!strides) return fail(strides.error());
    // The storage description is copied, so tensors that share a storage are later matched by its
    // key.
    return push(
        TensorRef{*storage, static_cast<size_t>(*offset), std::move(*shape), std::move(*strides)});
}

// The callers have already taken the keys and values off the stack, which leaves the dictionary on
// top. It is changed in place and stays there for the next batch.
Status Unpickler::set_items(std::vector<const Value*> items) {
    if (items.size() % 2 != 0) return fail("the pickle sets a key without a value");
    Value* target = top();
    if (!target) return fail("the pickle sets items of nothing");
    auto* dict = std::get_if<Dict>(&target->data);
    if (!dict) return fail("the pickle sets items of something that is no dictionary");
    // Counted before anything is added; a key and its value count as two.
    if (auto counted = contain(items.size()); !counted) return counted;
    for (size_t i = 0; i < items.size(); i += 2) dict->items.emplace_back(items[i], items[i + 1]);
    return {};
}

// As in set_items(), the list is on top once its new items are gone, and it stays there.
Status Unpickler::append(std::vector<const Value*> items) {
    Value* target = top();
    if (!target) return fail("the pickle appends to nothing");
    auto* list = std::get_if<Sequence>(&target->data);
    if (!list) return fail("the pickle appends to something that is no list");
    if (auto counted = contain(items.size()); !counted) return counted;
    list->items.insert(list->items.end(), items.begin(), items.end());
    return {};
}

// Each case reads its own operands, so `at_` stands on the next opcode when it returns. An opcode
// not listed ends the run, as its operand length would be unknown.
Status Unpickler::step(uint8_t op) {
    switch (op) {
        case 0x80: {  // PROTO
            auto version = byte();
            if (!version) return fail(version.error());
            if (*version < 2 || *version > 5)
                return fail("pickle protocol {} is not read", *version);
            return {};
        }
        case 0x95: {  // FRAME
            // The frame length only helps readers that stream; here the whole program is in
            // memory, so it is read and dropped.
            auto skipped = little(8);
            if (!skipped) return fail(skipped.error());
            return {};
        }
        case '}':
            return push(Dict{});
        // An empty list and an empty tuple are the same value here.
        case ']':
        case ')':
            return push(Sequence{});
        case '(':
            // Remembers the stack's height and pushes nothing; pop_to_mark() cuts back to it.
            marks_.push_back(stack_.size());
            return {};
        case 'N':
            return push(std::monostate{});
        case 0x88:
            return push(true);
        case 0x89:
            return push(false);
        // Puts to and gets from the memo come with a one-byte index ('q', 'h') or a four-byte one
        // ('r', 'j').
        case 'q': {
            auto i = little(1);
            if (!i) return fail(i.error());
            return memo_put(*i);
        }
        case 'r': {
            auto i = little(4);
            if (!i) return fail(i.error());
            return memo_put(*i);
        }
        case 0x94:
            // MEMOIZE carries no index: the next one is the number of entries so far, so the first
            // value gets 0.
            return memo_put(memo_.size());
        case 'h': {
            auto i = little(1);
            if (!i) return fail(i.error());
            return memo_get(*i);
        }
        case 'j': {
            auto i = little(4);
            if (!i) return fail(i.error());
            return memo_get(*i);
        }
        case 'X':
        case 0x8c: {  // BINUNICODE, SHORT_BINUNICODE
            // The length counts bytes of UTF-8, not characters, so text() can take it as it is.
            auto length = little(op == 'X' ? 4 : 1);
            if (!length) return fail(length.error());
            auto value = text(*length);
            if (!value) return fail(value.error());
            return push(std::move(*value));
        }
        case 'K':
        case 'M':
        case 'J': {  // BININT1, BININT2, BININT
            auto value = little(op == 'K' ? 1 : op == 'M' ? 2 : 4);
            if (!value) return fail(value.error());
            // Only the four-byte form is signed: FF FF FF FF gives −1, while a one-byte FF gives
            // 255.
            const int64_t number =
                op == 'J' ? static_cast<int32_t>(*value) : static_cast<int64_t>(*value);
            return push(number);
        }
        case 0x8a: {  // LONG1
            auto length = byte();
            if (!length) return fail(length.error());
            // More than eight bytes would not fit the int64_t that values hold.
            if (*length > 8) return fail("a pickled integer is too large");
            auto value = little(*length);
            if (!value) return fail(value.error());
            int64_t number = static_cast<int64_t>(*value);
            // Two's complement in as few bytes as needed: a single FF reads as 255, has bit 7 set
            // and becomes 255 − 256 = −1, while FF 00 stays 255. Length 0 means zero, and with
            // eight bytes the cast already yields the sign; both must skip the shifts, which would
            // be out of range.
            if (*length > 0 && *length < 8 && (*value >> (8 * *length - 1)) & 1) {
                number -= int64_t{1} << (8 * *length);  // sign of the last byte
            }
            return push(number);
        }
        case 'G': {  // BINFLOAT, big-endian
            auto bits = little(8);
            if (!bits) return fail(bits.error());
            // little() put the first byte lowest, so the order is turned round: 3F F0 followed by
            // six zero bytes gives 1.0.
            return push(std::bit_cast<double>(std::byteswap(*bits)));
        }
        case 'c': {  // GLOBAL
            // Two lines of text, module then name: "collections" and "OrderedDict" join to
            // "collections.OrderedDict".
            auto module = line();
            if (!module) return fail(module.error());
            auto name = line();
            if (!name) return fail(name.error());
            return push_global(*module + "." + *name);
        }
        case 0x93: {  // STACK_GLOBAL
            // The name was pushed last, so it comes off before the module.
            auto name = pop();
            if (!name) return fail(name.error());
            auto module = pop();
            if (!module) return fail(module.error());
            const auto* n = std::get_if<std::string>(&(*name)->data);
            const auto* m = std::get_if<std::string>(&(*module)->data);
            if (!n || !m) return fail("the pickle names a global that is not text");
            return push_global(*m + "." + *n);
        }
        case 't': {
            auto items = pop_to_mark();
            if (!items) return fail(items.error());
            if (auto counted = contain(items->size()); !counted) return counted;
            return push(Sequence{std::move(*items)});
        }
        case 0x85:
            return tuple(1);
        case 0x86:
            return tuple(2);
        case 0x87:
            return tuple(3);
        case 'Q':
            return persistent_id();
        case 'R':
            return reduce();
        case 's': {
            // The value lies above its key; they are handed on in key, value order, as set_items()
            // expects.
            auto value = pop();
            if (!value) return fail(value.error());
            auto key = pop();
            if (!key) return fail(key.error());
            return set_items({*key, *value});
        }
        case 'u': {
            auto items = pop_to_mark();
            if (!items) return fail(items.error());
            return set_items(std::move(*items));
        }
        case 'a': {  // APPEND
            auto item = pop();
            if (!item) return fail(item.error());
            return append({*item});
        }
        case 'e': {  // APPENDS
            auto items = pop_to_mark();
            if (!items) return fail(items.error());
            return append(std::move(*items));
        }
        case 'b': {  // BUILD: the state of an OrderedDict or a tensor carries nothing needed
            // The state is dropped and the object under it stays on the stack as the result.
            auto state = pop();
            if (!state) return fail(state.error());
            if (stack_.empty()) return fail("the pickle builds nothing");
            return {};
        }
        default:
            return fail("pickle opcode 0x{:02x} is not read", op);
    }
}

// Holds finished views, so lookups neither touch the archive nor fail on damaged data. A returned
// tensor shares its storage and stays valid after the checkpoint is gone.
class TorchCheckpoint final : public TensorSource {
  public:
    bool contains(std::string_view name) const override { return tensors_.contains(name); }
    Result<Tensor> tensor(std::string_view name) const override {
        const auto found = tensors_.find(name);
        if (found == tensors_.end()) return fail("missing tensor {}", name);
        return found->second;
    }
    std::vector<std::string> names() const override {
        std::vector<std::string> names;
        // The map is ordered, so the names come out sorted, not in the file's order.
        for (const auto& [name, tensor] : tensors_) names.push_back(name);
        return names;
    }

    // The transparent comparison lets a string_view be looked up without building a string.
    std::map<std::string, Tensor, std::less<>> tensors_;
};

// The view of `ref` in its storage, after checking that it lies inside and is
// laid out row-major.
Result<Tensor> tensor_view(const TensorRef& ref, const std::vector<std::byte>& storage,
                           std::shared_ptr<const void> keep) {
    const size_t width = ref.storage.width;  // elements * width cannot wrap
    // An exact match, so an entry shorter than claimed fails here. It also covers a second tensor
    // that names a storage already read but claims another size.
    if (storage.size() != ref.storage.elements * width) {
        return fail("storage {} holds {} bytes, not {} elements", ref.storage.key, storage.size(),
                    ref.storage.elements);
    }
    if (ref.strides.size() != ref.shape.size())
        return fail("a tensor's strides do not fit its shape");
    size_t expected = 1;
    for (size_t axis = ref.shape.size(); axis-- > 0;) {
        // Shape [2, 3] must come with strides [3, 1]; a transposed [1, 2] fails at the last axis.
        // Axes of one element may carry any stride.
        if (ref.shape[axis] != 1 && ref.strides[axis] != expected) {
            return fail("a tensor of storage {} is not contiguous", ref.storage.key);
        }
        expected *= ref.shape[axis];
    }
    const auto count = checked_element_count(ref.shape, ref.storage.elements);
    if (!count || ref.offset > ref.storage.elements - *count) {
        return fail("a tensor lies outside its storage {}", ref.storage.key);
    }
    // The dtype must be present; the caller skips storages without one. The offset is in elements,
    // hence the factor.
    return Tensor::view(*ref.storage.dtype, ref.shape, storage.data() + ref.offset * width,
                        std::move(keep));
}

}  // namespace

Result<std::unique_ptr<TensorSource>> open_torch_checkpoint(const std::filesystem::path& path) {
    int code = 0;
    Zip archive(zip_open(path.c_str(), ZIP_RDONLY, &code));
    if (!archive) return fail("{} is not a PyTorch checkpoint archive", path.filename().string());
    std::optional<std::string> pickle_name;
    const zip_int64_t entries = zip_get_num_entries(archive.get(), 0);
    for (zip_int64_t i = 0; i < entries; ++i) {
        const char* entry_name = zip_get_name(archive.get(), i, 0);
        if (!entry_name) continue;
        const std::string name = entry_name;
        // Exactly one slash keeps to the archive's top folder; if several entries match, the last
        // one is used.
        if (name.ends_with("data.pkl") && std::ranges::count(name, '/') == 1) pickle_name = name;
    }
    if (!pickle_name) return fail("the checkpoint holds no data.pkl");
    // Drops the eight characters of "data.pkl": "model/data.pkl" leaves "model/", and storage "0"
    // is then read from "model/data/0".
    const std::string prefix = pickle_name->substr(0, pickle_name->size() - 8);
    std::error_code size_error;
    // The error_code form reports a failure as a Result instead of throwing.
    const uint64_t archive_bytes = std::filesystem::file_size(path, size_error);
    if (size_error) return fail("{}: {}", path.filename().string(), size_error.message());
    auto program = read_entry(archive.get(), *pickle_name, kMaxPickleBytes, archive_bytes);
    if (!program) return fail(program.error());
    Unpickler unpickler(**program);  // owns every value the state dict is made of
    auto root = unpickler.run();
    if (!root) return fail(root.error().context("Cannot read the checkpoint's state dict"));
    // The root must itself map names to tensors; a dictionary wrapped in another fails below,
    // where its value is no tensor.
    const auto* state = std::get_if<Dict>(&(*root)->data);
    if (!state) return fail("the checkpoint does not hold a state dict");

    auto checkpoint = std::make_unique<TorchCheckpoint>();
    std::map<std::string, std::shared_ptr<std::vector<std::byte>>> storages;
    for (const auto& [key, value] : state->items) {
        const auto* name = std::get_if<std::string>(&key->data);
        const auto* ref = std::get_if<TensorRef>(&value->data);
        if (!name || !ref) return fail("the checkpoint's state dict holds more than tensors");
        // Skipped before its storage is read; contains() then answers false for this name.
        if (!ref->storage.dtype) continue;  // a buffer, which no model reads as a weight
        // One read per storage key, so weights that share a storage also share its memory.
        auto& storage = storages[ref->storage.key];
        if (!storage) {
            // The limit is the size the pickle claims, so a larger entry is refused before it is
            // allocated.
            auto read = read_entry(archive.get(), prefix + "data/" + ref->storage.key,
                                   ref->storage.elements * ref->storage.width, archive_bytes);
            if (!read) return fail(read.error());
            storage = std::move(*read);
        }
        // The same storage goes in twice: as the bytes to check and as the owner the view holds on
        // to.
        auto tensor = tensor_view(*ref, *storage, storage);
        if (!tensor) return fail(tensor.error().context(*name));
        checkpoint->tensors_.emplace(*name, std::move(*tensor));
    }
    // The archive, the pickle and its values are freed here; the tensors need only their storages.
    return checkpoint;
}

}  // namespace app_lib::ml
