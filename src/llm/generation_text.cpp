#include "llm/generation_text.h"

namespace app_lib::llm {
namespace {

constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";

}  // namespace

bool GeneratedText::update(std::span<const std::uint32_t> ids) {
    const auto window = tokenizer_.decode(ids.subspan(context_start_), true);
    // A decoder renders an unfinished multi-byte character at the end as U+FFFD
    // until its last token arrives.
    if (!window || window->ends_with(kReplacementCharacter)) return false;
    const auto context =
        tokenizer_.decode(ids.subspan(context_start_, read_ - context_start_), true);
    if (!context || window->size() <= context->size()) return false;
    text_.append(*window, context->size());
    context_start_ = read_;
    read_ = ids.size();
    return true;
}

}  // namespace app_lib::llm
