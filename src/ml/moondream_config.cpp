// The Moondream 2 preset and the consistency checks of a shape.
#include "ml/moondream_config.h"

namespace app_lib::ml {

// Derives the padded vocabulary size, supplies the preset and rejects inconsistent shapes.
// Validation returns the first problem it finds, and its zero checks come before the remainders
// that divide by those values.
size_t PhiDecoderConfig::padded_vocab() const {
    if (pad_vocab_multiple == 0) return vocab_size;
    // Rounds up in whole multiples: with 64, 51200 stays 51200 and 51201 becomes 51264.
    return (vocab_size + pad_vocab_multiple - 1) / pad_vocab_multiple * pad_vocab_multiple;
}

MoondreamConfig MoondreamConfig::moondream2() {
    return {
        .vision = {.channels = 3,
                   .patch_size = 14,
                   .patches_per_side = 27,
                   .width = 1152,
                   .intermediate = 4304,
                   .layers = 27,
                   .heads = 16,
                   .projection_hidden = 8192,
                   .layer_norm_eps = 1e-5f},
        .text = {.vocab_size = 51200,
                 .pad_vocab_multiple = 64,
                 .max_positions = 2048,
                 .width = 2048,
                 .intermediate = 8192,
                 .layers = 24,
                 .heads = 32,
                 .rotary_dim = 32,
                 .rope_base = 10000.0f,
                 .layer_norm_eps = 1e-5f},
    };
}

Status MoondreamConfig::validate() const {
    const MoondreamVisionConfig& v = vision;
    if (v.channels == 0 || v.patch_size == 0 || v.patches_per_side == 0 || v.width == 0 ||
        v.intermediate == 0 || v.heads == 0 || v.projection_hidden == 0) {
        return fail("moondream vision encoder has an empty shape");
    }
    // Heads split the width evenly; the preset gives 1152 / 16 = 72 values each.
    if (v.width % v.heads != 0) {
        return fail("moondream vision width {} is not divisible by its {} heads", v.width, v.heads);
    }
    const PhiDecoderConfig& t = text;
    if (t.vocab_size == 0 || t.max_positions == 0 || t.width == 0 || t.intermediate == 0 ||
        t.heads == 0) {
        return fail("moondream text decoder has an empty shape");
    }
    if (t.width % t.heads != 0) {
        return fail("moondream text width {} is not divisible by its {} heads", t.width, t.heads);
    }
    // Rotation works on pairs of dimensions, so the count must be even, and it cannot reach beyond
    // one head. The preset rotates 32 of 2048 / 32 = 64. Zero passes.
    if (t.rotary_dim % 2 != 0 || t.rotary_dim > t.head_dim()) {
        return fail("moondream rotary dimension {} does not fit heads of {}", t.rotary_dim,
                    t.head_dim());
    }
    // Equality is refused as well, so an image leaves at least one position for text: the preset
    // uses 27 × 27 = 729 of 2048.
    if (v.patches() >= t.max_positions) {
        return fail("moondream image of {} patches does not fit {} positions", v.patches(),
                    t.max_positions);
    }
    return {};
}

}  // namespace app_lib::ml
