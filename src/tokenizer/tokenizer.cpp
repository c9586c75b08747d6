// Loading tokenizer.json and running the pipeline: added tokens and normalizer, pre-tokenizer,
// model, truncation, post-processor, padding; decoding through the decoder.
#include "tokenizer/tokenizer.h"

#include <algorithm>
#include <limits>

#include "lib/json.h"
#include "lib/utf8.h"
#include "platform/file_io.h"
#include "platform/parallel.h"
#include "tokenizer/added_vocabulary.h"
#include "tokenizer/decoders.h"
#include "tokenizer/json_fields.h"
#include "tokenizer/models.h"
#include "tokenizer/normalizers.h"
#include "tokenizer/post_processors.h"
#include "tokenizer/pre_tokenizers.h"

namespace app_lib::tokenizer {

// Loads a tokenizer from JSON and turns texts into encodings and ids back into text. Loading fixes
// the vocabulary's id bound first, since the post-processor and the padding are checked against
// it. Encoding splits and tokenizes each text, truncates to leave room for special tokens, lets
// the post-processor add them, joins a pair and pads last. The components are const and shared by
// copies of a Tokenizer, while truncation and padding belong to each copy. Errors travel as Result
// or Status, and the encode and decode entry points also turn exceptions into them.
struct Tokenizer::Components {
    std::unique_ptr<const Normalizer> normalizer;
    std::unique_ptr<const PreTokenizer> pre_tokenizer;
    std::unique_ptr<const Model> model;
    std::unique_ptr<const PostProcessor> post_processor;
    std::unique_ptr<const Decoder> decoder;
    AddedVocabulary added;
};

namespace {

using json_fields::json;

// Padding lengths a file may ask for: far beyond any model's context, far below what would
// exhaust memory.
constexpr size_t kMaxPaddingLength = size_t{1} << 20;

// Runs an encoding or decoding step, turning an exception (an allocation failure above all)
// into an error.
template <typename Body>
auto guarded(std::string_view what, Body&& body) -> decltype(body()) {
    // The error from the catch branch converts to the body's own return type, so a body must
    // return a Result or Status. Exceptions not derived from std::exception still pass through.
    try {
        return body();
    } catch (const std::exception& e) {
        return fail("{}: {}", what, e.what());
    }
}

// Parses an optional component field ("normalizer", …); null or absent gives nullptr.
template <typename T, typename Parse>
Result<std::unique_ptr<const T>> parse_optional(const json& root, std::string_view key,
                                                Parse&& parse) {
    auto it = root.find(key);
    // A null pointer inside a successful result means the component is not configured; users of
    // normalizer, pre-tokenizer, post-processor and decoder must therefore allow for null. A
    // failed result means the field is there but wrong.
    if (it == root.end() || it->is_null()) return std::unique_ptr<const T>();
    return parse(*it);
}

// Shared by truncation and padding; `where` names the section in the error message.
Result<Side> parse_side(const json& spec, std::string_view where) {
    auto name = json_fields::optional(spec, "direction", std::string("Right"), where);
    if (!name) return std::unexpected(name.error());
    if (*name == "Right") return Side::right;
    if (*name == "Left") return Side::left;
    return fail("{}: unknown direction '{}'", where, *name);
}

Result<std::optional<TruncationParams>> parse_truncation(const json& root) {
    constexpr std::string_view where = "truncation";
    auto it = root.find("truncation");
    // An empty optional is a success and means no truncation, as opposed to a failed result for a
    // bad field.
    if (it == root.end() || it->is_null()) return std::optional<TruncationParams>();
    TruncationParams params;
    auto max_length = json_fields::required<size_t>(*it, "max_length", where);
    auto strategy = json_fields::optional(*it, "strategy", std::string("LongestFirst"), where);
    auto side = parse_side(*it, where);
    // The three results may be dereferenced only after this check, as any of them can hold an
    // error.
    if (auto status = json_fields::first_error(max_length, strategy, side); !status) {
        return std::unexpected(status.error());
    }
    params.max_length = *max_length;
    params.direction = *side;
    if (*strategy == "LongestFirst") {
        params.strategy = TruncationStrategy::longest_first;
    } else if (*strategy == "OnlyFirst") {
        params.strategy = TruncationStrategy::only_first;
    } else if (*strategy == "OnlySecond") {
        params.strategy = TruncationStrategy::only_second;
    } else {
        return fail("{}: unknown strategy '{}'", where, *strategy);
    }
    return std::optional<TruncationParams>(params);
}

Status check_padding_length(std::optional<size_t> length, std::string_view key) {
    // No length means nothing to limit. The limit itself, 1048576, is still accepted.
    if (!length || *length <= kMaxPaddingLength) return {};
    return fail("padding: field `{}`: {} is above the limit of {}", key, *length,
                kMaxPaddingLength);
}

Result<std::optional<PaddingParams>> parse_padding(const json& root, size_t id_end) {
    constexpr std::string_view where = "padding";
    auto it = root.find("padding");
    if (it == root.end() || it->is_null()) return std::optional<PaddingParams>();
    PaddingParams params;
    auto strategy = json_fields::require(*it, "strategy", where);
    if (!strategy) return std::unexpected(strategy.error());
    const json& s = **strategy;
    // The strategy is either the string "BatchLongest" or an object such as {"Fixed": 128}. For
    // the string, fixed_length stays empty, which makes pad() use the longest encoding.
    if (s.is_object() && s.contains("Fixed")) {
        params.fixed_length = json_fields::whole_number<size_t>(s["Fixed"]);
        if (!params.fixed_length) return fail("{}: invalid field `strategy`", where);
    } else if (s != "BatchLongest") {
        return fail("{}: invalid field `strategy`", where);
    }
    auto side = parse_side(*it, where);
    auto multiple = json_fields::nullable<size_t>(*it, "pad_to_multiple_of", where);
    auto pad_id = json_fields::optional<uint32_t>(*it, "pad_id", 0, where);
    auto pad_type_id = json_fields::optional<uint32_t>(*it, "pad_type_id", 0, where);
    auto pad_token = json_fields::optional(*it, "pad_token", std::string("[PAD]"), where);
    if (auto status = json_fields::first_error(side, multiple, pad_id, pad_type_id, pad_token);
        !status) {
        return std::unexpected(status.error());
    }
    // The multiple is limited as well as the fixed length, because rounding up to a huge multiple
    // would make even a one-token text huge.
    if (auto status =
            json_fields::first_error(check_padding_length(params.fixed_length, "strategy"),
                                     check_padding_length(*multiple, "pad_to_multiple_of"));
        !status) {
        return std::unexpected(status.error());
    }
    // id_end is one past the highest id in use, so an equal id is already out of range.
    if (*pad_id >= id_end) {
        return fail("{}: field `pad_id`: id {} is beyond the vocabulary of {} ids", where, *pad_id,
                    id_end);
    }
    params.direction = *side;
    params.pad_to_multiple_of = *multiple;
    params.pad_id = *pad_id;
    params.pad_type_id = *pad_type_id;
    params.pad_token = std::move(*pad_token);
    return std::optional<PaddingParams>(std::move(params));
}

Result<std::vector<AddedToken>> parse_added_tokens(const json& root) {
    constexpr std::string_view where = "added_tokens";
    std::vector<AddedToken> tokens;
    auto it = root.find("added_tokens");
    // A file without added tokens is valid and gives an empty list.
    if (it == root.end() || it->is_null()) return tokens;
    if (!it->is_array()) return fail("{}: expected a list", where);
    for (const auto& entry : *it) {
        auto id = json_fields::required<uint32_t>(entry, "id", where);
        auto content = json_fields::required<std::string>(entry, "content", where);
        auto single_word = json_fields::optional(entry, "single_word", false, where);
        auto lstrip = json_fields::optional(entry, "lstrip", false, where);
        auto rstrip = json_fields::optional(entry, "rstrip", false, where);
        auto special = json_fields::optional(entry, "special", false, where);
        if (auto status =
                json_fields::first_error(id, content, single_word, lstrip, rstrip, special);
            !status) {
            return std::unexpected(status.error());
        }
        // Read after the check above because its default depends on `special`: a special token is
        // by default matched in the text as written, any other one in the normalized text.
        auto normalized = json_fields::optional(entry, "normalized", !*special, where);
        if (!normalized) return std::unexpected(normalized.error());
        tokens.push_back(AddedToken{std::move(*content), *id, *single_word, *lstrip, *rstrip,
                                    *normalized, *special});
    }
    return tokens;
}

// Added tokens take the ids after the model's vocabulary, or ids inside it.
Status check_added_ids(const std::vector<AddedToken>& tokens, const Model& model) {
    // With 100 model tokens and 3 added ones, ids 0 to 102 pass and 103 fails. The bound stops one
    // stray large id from inflating id_end, against which the other components' ids are checked.
    const size_t id_limit = model.vocab_size() + tokens.size();
    for (const auto& token : tokens) {
        if (token.id >= id_limit) {
            return fail("added_tokens: id {} of '{}' is beyond the {} ids of the file", token.id,
                        token.content, id_limit);
        }
    }
    return {};
}

}  // namespace

// Takes the settings unchecked; parse() passes no truncation here and applies the file's
// afterwards through set_truncation.
Tokenizer::Tokenizer(std::shared_ptr<const Components> components,
                     std::optional<TruncationParams> truncation,
                     std::optional<PaddingParams> padding)
    : components_(std::move(components)),
      truncation_(std::move(truncation)),
      padding_(std::move(padding)) {}

// A copy shares the components through the shared_ptr and gets its own truncation and padding, so
// changing these on one copy leaves the other as it was.
Tokenizer::Tokenizer(const Tokenizer&) = default;
Tokenizer& Tokenizer::operator=(const Tokenizer&) = default;
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
    auto content = platform::read_whole_file(path);
    if (!content) return std::unexpected(content.error());
    return from_json(*content);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
    // parse() reports expected problems as results; this catches what is thrown on the way, such
    // as a failed allocation, so that a caller gets an error in both cases.
    try {
        return parse(json_text);
    } catch (const std::exception& e) {
        return fail("tokenizer.json: {}", e.what());
    }
}

Result<Tokenizer> Tokenizer::parse(std::string_view json_text) {
    auto parsed = app_lib::json::parse_strict(json_text);
    if (!parsed) return std::unexpected(parsed.error().context("tokenizer.json"));
    const nlohmann::json& root = *parsed;
    if (!root.is_object()) return fail("tokenizer.json: expected an object");

    auto components = std::make_shared<Components>();
    auto model_field = json_fields::require(root, "model", "tokenizer.json");
    if (!model_field) return std::unexpected(model_field.error());
    // The vocabulary's real size bounds every id the other components name.
    auto added_tokens = parse_added_tokens(root);
    if (!added_tokens) return std::unexpected(added_tokens.error().context("tokenizer.json"));
    // The added tokens are parsed before the model because the model's parser is given their
    // number.
    auto model = parse_model(**model_field, added_tokens->size());
    if (!model) return std::unexpected(model.error().context("tokenizer.json"));
    if (auto status = check_added_ids(*added_tokens, **model); !status) {
        return std::unexpected(status.error().context("tokenizer.json"));
    }
    // Ends as one past the highest id of the model and the added tokens together.
    size_t id_end = (*model)->id_end();
    // The addition is done in size_t: in 32 bits the id 4294967295 plus one would wrap to 0.
    for (const auto& token : *added_tokens) id_end = std::max<size_t>(id_end, token.id + size_t{1});

    auto normalizer = parse_optional<Normalizer>(root, "normalizer", parse_normalizer);
    auto pre_tokenizer = parse_optional<PreTokenizer>(root, "pre_tokenizer", parse_pre_tokenizer);
    auto post_processor = parse_optional<PostProcessor>(
        root, "post_processor",
        [&](const json& spec) { return parse_post_processor(spec, id_end); });
    auto decoder = parse_optional<Decoder>(root, "decoder", parse_decoder);
    auto truncation = parse_truncation(root);
    auto padding = parse_padding(root, id_end);
    // Checks all six before any is moved from below; dereferencing a failed one would be
    // undefined.
    if (auto status = json_fields::first_error(normalizer, pre_tokenizer, post_processor, decoder,
                                               truncation, padding);
        !status) {
        return std::unexpected(status.error().context("tokenizer.json"));
    }
    components->model = std::move(*model);
    components->normalizer = std::move(*normalizer);
    components->pre_tokenizer = std::move(*pre_tokenizer);
    components->post_processor = std::move(*post_processor);
    components->decoder = std::move(*decoder);
    // The normalizer has to be moved into the components before this line, since the added
    // vocabulary is built with a pointer to it.
    components->added = AddedVocabulary(std::move(*added_tokens), components->normalizer.get());

    Tokenizer tokenizer(std::move(components), std::nullopt, std::move(*padding));
    // Goes through the setter so that a limit from the file meets the same check as one set by a
    // caller.
    if (auto status = tokenizer.set_truncation(*truncation); !status) {
        return std::unexpected(status.error().context("tokenizer.json"));
    }
    return tokenizer;
}

Status Tokenizer::set_truncation(std::optional<TruncationParams> params) {
    if (params && components_->post_processor) {
        // Tests the count for a single text. A pair may need more special tokens, so encode_input
        // checks again with the real count. With 2 special tokens a max_length of 2 is accepted
        // and 1 is refused; after a refusal the old setting stays in force.
        size_t added = components_->post_processor->added_tokens(false);
        if (params->max_length < added) {
            return fail("max_length {} leaves no room beside the {} special tokens",
                        params->max_length, added);
        }
    }
    truncation_ = params;
    return {};
}

// An empty value turns padding off, as pad() then returns at once.
void Tokenizer::set_padding(std::optional<PaddingParams> params) {
    padding_ = std::move(params);
}

const std::optional<TruncationParams>& Tokenizer::truncation() const {
    return truncation_;
}
const std::optional<PaddingParams>& Tokenizer::padding() const {
    return padding_;
}

// `sequence` is 0 for the first text and 1 for the second; it is stored with each token both as
// its type id and as its sequence number.
Result<Encoding> Tokenizer::encode_text(std::string_view text, int32_t sequence) const {
    if (!utf8::is_valid(text)) return fail("the text is not valid UTF-8");
    // Alignments are kept as 32-bit byte offsets.
    if (text.size() >= UINT32_MAX) return fail("the text is too long to encode");
    const Components& c = *components_;
    // One list per thread, so several threads can encode with the same const Tokenizer at once.
    thread_local PreTokenizedString pieces;
    c.added.extract_and_normalize(text, c.normalizer.get(), pieces);
    // Without a pre-tokenizer the model gets the stretches between added tokens whole.
    if (c.pre_tokenizer) c.pre_tokenizer->pre_tokenize(pieces);

    // As the reference library does, a truncated text is encoded word by word from the side
    // truncation keeps, up to the first word that reaches the maximum length: which text of a
    // pair is the longer is decided on what was encoded.
    const size_t limit = truncation_ ? truncation_->max_length : SIZE_MAX;
    // Truncation on the left keeps the end of the text, so pieces are then taken from the last one
    // backwards.
    const bool from_end = truncation_ && truncation_->direction == Side::left;
    const size_t n = pieces.pieces.size();
    size_t count = 0;
    size_t taken = 0;
    // The last piece taken may overshoot. With a limit of 5 and pieces of 3, 3 and 4 tokens, two
    // pieces are encoded and count is 6; truncate() removes the excess. A limit of 0 encodes
    // nothing.
    for (; taken < n && count < limit; ++taken) {
        Piece& piece = pieces.pieces[from_end ? n - 1 - taken : taken];
        // Added tokens already carry their token and skip the model, but they still count towards
        // the limit below.
        if (!piece.tokenized) {
            auto status = c.model->tokenize(piece.text.get(), piece.tokens);
            if (!status) return std::unexpected(status.error());
        }
        count += piece.tokens.size();
    }
    // The pieces taken form one unbroken run, which is written out in text order whichever side it
    // was taken from: with 10 pieces, 3 of them taken from the end, the run starts at 7.
    const size_t first = from_end ? n - taken : 0;
    Encoding encoding;
    encoding.reserve(count);
    for (size_t i = first; i < first + taken; ++i) {
        Piece& piece = pieces.pieces[i];
        for (auto& token : piece.tokens) {
            // Token positions refer to the piece's normalized text and are mapped back to the
            // original here. The token's text is moved out, so the pieces are used up after this
            // loop.
            encoding.push(token.id, static_cast<uint32_t>(sequence), std::move(token.value),
                          piece.text.original_offsets(token.start, token.end), sequence);
        }
    }
    return encoding;
}

// Needs truncation_ to be set and one or two encodings. `max_length` is what remains after the
// special tokens, so it can be smaller than truncation_->max_length.
Status Tokenizer::truncate(std::vector<Encoding>& encodings, size_t max_length) const {
    size_t total = 0;
    for (const auto& e : encodings) total += e.size();
    // Returning here also keeps the subtraction below from wrapping around.
    if (total <= max_length) return {};
    const Side side = truncation_->direction;
    const size_t to_remove = total - max_length;
    switch (truncation_->strategy) {
        case TruncationStrategy::longest_first: {
            if (encodings.size() == 1) {
                encodings[0].truncate(max_length, side);
                return {};
            }
            // Cut the longer text down to the shorter one first, then both to half each.
            size_t n1 = encodings[0].size();
            size_t n2 = encodings[1].size();
            // Sorts the lengths so that n1 is the shorter; `swapped` remembers to undo this before
            // the cuts are made.
            bool swapped = n1 > n2;
            if (swapped) std::swap(n1, n2);
            // Lengths 3 and 10 with a maximum of 8 give n2 = max(3, 5) = 5, so the short text
            // stays whole. The first branch guards the unsigned subtraction, which would wrap when
            // n1 alone exceeds the maximum.
            n2 = n1 > max_length ? n1 : std::max(n1, max_length - n1);
            // Reached when both texts are longer than their share: 6 and 10 with a maximum of 9
            // give n2 = 6, which sums to 12, so the result is 4 and 5. The odd token goes to the
            // longer text, or to the second when they are equal.
            if (n1 + n2 > max_length) {
                n1 = max_length / 2;
                n2 = n1 + max_length % 2;
            }
            if (swapped) std::swap(n1, n2);
            encodings[0].truncate(n1, side);
            encodings[1].truncate(n2, side);
            return {};
        }
        case TruncationStrategy::only_first:
        case TruncationStrategy::only_second: {
            size_t index = truncation_->strategy == TruncationStrategy::only_first ? 0 : 1;
            // An equal size fails too, so this strategy does not cut a text down to nothing. With
            // lengths 4 and 10 and a maximum of 8, 6 tokens must go: only_first fails and
            // only_second leaves 4. For a single text that is too long, only_second has nothing to
            // cut and fails.
            if (index >= encodings.size() || encodings[index].size() <= to_remove) {
                return fail("truncation: the sequence to truncate is too short for max_length {}",
                            truncation_->max_length);
            }
            encodings[index].truncate(encodings[index].size() - to_remove, side);
            return {};
        }
    }
    return {};
}

Result<Encoding> Tokenizer::encode_input(const EncodeInput& input, bool add_special_tokens) const {
    std::vector<Encoding> encodings;
    auto first = encode_text(input.first, 0);
    if (!first) return std::unexpected(first.error());
    encodings.push_back(std::move(*first));
    // What matters is whether a second text is given, not whether it has content: an empty one
    // still makes a pair and is processed as one.
    if (input.second) {
        auto second = encode_text(*input.second, 1);
        if (!second) return std::unexpected(second.error());
        encodings.push_back(std::move(*second));
    }
    const PostProcessor* processor = components_->post_processor.get();
    if (truncation_) {
        size_t added = add_special_tokens && processor != nullptr
                           ? processor->added_tokens(encodings.size() > 1)
                           : 0;
        // Checked before the subtraction below, which would otherwise wrap to a huge limit.
        if (truncation_->max_length < added) {
            return fail("truncation: max_length {} leaves no room beside the {} special tokens",
                        truncation_->max_length, added);
        }
        // Room for the special tokens is set aside first, as they are added after the cut: a
        // max_length of 512 with 3 special tokens leaves 509 for the texts.
        auto status = truncate(encodings, truncation_->max_length - added);
        if (!status) return std::unexpected(status.error());
    }
    // Runs even when no special tokens are wanted; the flag is passed on, and what else there is
    // to do is left to the processor.
    if (processor != nullptr) {
        // The second entry is a placeholder for a single text; the span is cut to the number of
        // encodings, so the processor does not see it.
        std::string_view texts[] = {input.first, input.second.value_or(std::string_view())};
        auto status =
            processor->process(encodings, std::span(texts, encodings.size()), add_special_tokens);
        if (!status) return std::unexpected(status.error());
    }
    // The processor may change the list but has to leave at least one encoding in it. Whatever
    // remains is joined in order.
    Encoding result = std::move(encodings[0]);
    for (size_t i = 1; i < encodings.size(); ++i) result.append(std::move(encodings[i]));
    return result;
}

void Tokenizer::pad(std::span<Encoding> encodings) const {
    if (!padding_ || encodings.empty()) return;
    size_t length = 0;
    // A fixed length takes precedence over the longest encoding, and the rounding below applies to
    // both.
    if (padding_->fixed_length) {
        length = *padding_->fixed_length;
    } else {
        for (const auto& e : encodings) length = std::max(length, e.size());
    }
    // Rounds up to the next multiple: for length 13 and multiple 8 the remainder is 5, so 3 is
    // added to make 16. A multiple of 0 is skipped, as it would divide by zero.
    if (auto multiple = padding_->pad_to_multiple_of;
        multiple && *multiple > 0 && length % *multiple != 0) {
        length += *multiple - length % *multiple;
    }
    for (auto& e : encodings) {
        e.pad(length, padding_->pad_id, padding_->pad_type_id, padding_->pad_token,
              padding_->direction);
    }
}

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
    return guarded("encoding failed", [&]() -> Result<Encoding> {
        auto encoding = encode_input({text, std::nullopt}, add_special_tokens);
        // Pads as a batch of one, so without a fixed length the encoding grows only if a multiple
        // is set.
        if (encoding) pad(std::span(&*encoding, 1));
        return encoding;
    });
}

Result<Encoding> Tokenizer::encode_pair(std::string_view first, std::string_view second,
                                        bool add_special_tokens) const {
    return guarded("encoding failed", [&]() -> Result<Encoding> {
        // Both texts end up in one encoding, which is then padded as a whole.
        auto encoding = encode_input({first, second}, add_special_tokens);
        if (encoding) pad(std::span(&*encoding, 1));
        return encoding;
    });
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const EncodeInput> inputs,
                                                      bool add_special_tokens) const {
    return guarded("encoding failed", [&]() -> Result<std::vector<Encoding>> {
        // Both lists have their full size before the work starts, so each task writes to its own
        // index, nothing is reallocated and no lock is needed.
        std::vector<Encoding> encodings(inputs.size());
        std::vector<std::optional<Error>> errors(inputs.size());
        auto encode_one = [&](size_t index) {
            // Nothing may be thrown out of a piece.
            auto encoding = guarded(
                "encoding failed", [&] { return encode_input(inputs[index], add_special_tokens); });
            if (encoding) {
                encodings[index] = std::move(*encoding);
            } else {
                errors[index] = std::move(encoding.error());
            }
        };
        // On the kernel pools, not a team of its own: a batch embedded in the
        // background is tokenised at the background's priority, and no team is
        // left spinning at the caller's priority beside the encoder. A text a
        // piece, so that a batch of eight keeps eight threads busy while the
        // encoder waits for it.
        const auto threads =
            static_cast<int>(std::min<size_t>(inputs.size(), std::numeric_limits<int>::max()));
        platform::parallel_for(inputs.size(), threads, encode_one);
        // Errors are looked at in input order, so the one reported does not depend on which thread
        // finished first. A single failed text fails the whole batch.
        for (auto& error : errors) {
            if (error) return std::unexpected(std::move(*error));
        }
        // Has to wait until all texts are encoded, because the common length may be that of the
        // longest one.
        pad(encodings);
        return encodings;
    });
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string> texts,
                                                      bool add_special_tokens) const {
    // The inputs refer to the caller's strings, which must stay unchanged until the call returns.
    std::vector<EncodeInput> inputs;
    inputs.reserve(texts.size());
    for (const auto& text : texts) inputs.push_back({text, std::nullopt});
    return encode_batch(std::span<const EncodeInput>(inputs), add_special_tokens);
}

Result<std::string> Tokenizer::decode(std::span<const uint32_t> ids,
                                      bool skip_special_tokens) const {
    return guarded("decoding failed",
                   [&]() -> Result<std::string> { return decode_ids(ids, skip_special_tokens); });
}

std::string Tokenizer::decode_ids(std::span<const uint32_t> ids, bool skip_special_tokens) const {
    const Components& c = *components_;
    std::vector<std::string> tokens;
    tokens.reserve(ids.size());
    for (uint32_t id : ids) {
        // Added tokens are asked first, so where an id lies in both vocabularies the added token's
        // text is used.
        auto token = c.added.id_to_token(id);
        if (!token) token = c.model->id_to_token(id);
        // An id that neither vocabulary knows is left out without an error, so the text may cover
        // fewer tokens than there are ids.
        if (!token) continue;
        // Tested by the token's text, so a token that came from the model is dropped as well if
        // its text is that of a special added token.
        if (skip_special_tokens && c.added.is_special(*token)) continue;
        tokens.emplace_back(*token);
    }
    std::string text;
    if (c.decoder) {
        // The decoder rewrites the list in place and is responsible for the spacing; its results
        // are joined with nothing between them.
        c.decoder->decode_chain(tokens);
        for (const auto& token : tokens) text += token;
    } else {
        // Without a decoder, tokens are separated by one space: "Hello" and "world" give "Hello
        // world".
        for (size_t i = 0; i < tokens.size(); ++i) {
            if (i > 0) text += ' ';
            text += tokens[i];
        }
    }
    return text;
}

std::optional<uint32_t> Tokenizer::token_to_id(std::string_view token) const {
    // Uses the same order as id_to_token, added tokens before the model, so both directions agree
    // on which vocabulary wins.
    if (auto id = components_->added.token_to_id(token)) return id;
    return components_->model->token_to_id(token);
}

std::optional<std::string> Tokenizer::id_to_token(uint32_t id) const {
    auto token = components_->added.id_to_token(id);
    if (!token) token = components_->model->id_to_token(id);
    // Copies the text into a string that the caller owns.
    return token ? std::optional<std::string>(*token) : std::nullopt;
}

size_t Tokenizer::vocab_size(bool with_added_tokens) const {
    size_t size = components_->model->vocab_size();
    if (!with_added_tokens) return size;
    for (const auto& token : components_->added.tokens()) {
        // An added token whose text the model already knows is not counted twice: with 100 model
        // tokens and 3 added ones, one of them in the model, the size is 102.
        if (!components_->model->token_to_id(token.content)) ++size;
    }
    return size;
}

}  // namespace app_lib::tokenizer
