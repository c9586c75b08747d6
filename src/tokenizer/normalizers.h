// Normalizers: rewrite a piece of text (with alignments) before it is split into words.
#pragma once
#include <nlohmann/json.hpp>

#include <memory>

#include "lib/error.h"
#include "tokenizer/normalized_string.h"

namespace app_lib::tokenizer {

class Normalizer {
public:
    virtual ~Normalizer() = default;
    virtual void normalize(NormalizedString& text) const = 0;
};

// Builds the normalizer a tokenizer.json "normalizer" object describes.
Result<std::unique_ptr<const Normalizer>> parse_normalizer(const nlohmann::json& spec);

}  // namespace app_lib::tokenizer
