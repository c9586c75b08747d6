// Dispatch on the model type of tokenizer.json and the shared vocabulary.
#include "tokenizer/models.h"

#include "tokenizer/json_fields.h"

namespace app_lib::tokenizer {

// Picks the model kind for a tokenizer.json "model" object and builds the two-way vocabulary.
// parse_model settles the type, from the `type` field or from which other fields are present, and
// hands the spec to the parser of that kind. from_json checks each id before add stores it, since
// add sizes its tables by the id: with 100 entries and 5 added tokens, ids 0 to 104 pass and 105
// fails the load.
Result<Vocabulary> Vocabulary::from_json(const nlohmann::json& vocab, std::string_view where,
                                         size_t added_count) {
    if (!vocab.is_object()) return fail("{}: field `vocab` is not an object", where);
    const size_t id_limit = vocab.size() + added_count;
    Vocabulary result;
    result.ids_.reserve(vocab.size());
    for (const auto& [token, id] : vocab.items()) {
        auto number = json_fields::whole_number<uint32_t>(id);
        if (!number) return fail("{}: field `vocab`: invalid id of token '{}'", where, token);
        if (*number >= id_limit) {
            return fail("{}: field `vocab`: id {} of token '{}' is beyond the {} ids of the file",
                        where, *number, token, id_limit);
        }
        result.add(token, *number);
    }
    return result;
}

void Vocabulary::add(std::string token, uint32_t id) {
    if (id >= tokens_.size()) {
        tokens_.resize(id + 1);
        present_.resize(id + 1, false);
    }
    // The copy has to come before the move into `ids_`. A repeated id answers with the token added
    // last, while both texts still map to it.
    tokens_[id] = token;
    present_[id] = true;
    ids_[std::move(token)] = id;
}

Result<std::unique_ptr<const Model>> parse_model(const nlohmann::json& spec, size_t added_count) {
    if (!spec.is_object()) return fail("model: expected an object");
    std::string type = json_fields::type_of(spec);
    // Older files leave the type out; the fields tell the kinds apart.
    if (type.empty()) {
        // `merges` is tested first, so a spec that also has `continuing_subword_prefix` is read as
        // BPE.
        if (spec.contains("merges")) {
            type = "BPE";
        } else if (spec.contains("vocab") && spec["vocab"].is_array()) {
            type = "Unigram";
        } else if (spec.contains("continuing_subword_prefix")) {
            type = "WordPiece";
        }
    }
    if (type == "BPE") return parse_bpe(spec, added_count);
    if (type == "WordPiece") return parse_wordpiece(spec, added_count);
    if (type == "Unigram") return parse_unigram(spec);
    if (type.empty()) return fail("model: missing field `type`");
    return fail("unknown model type '{}'", type);
}

}  // namespace app_lib::tokenizer
