// Download and loading of a language model of either family.
#include "llm/engine.h"

#include <array>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "hub/model_hub.h"
#include "lib/json.h"
#include "lib/log.h"
#include "ml/model_weights.h"
#include "ml/qwen2_config.h"
#include "ml/tokenizer_error.h"

namespace app_lib::llm {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kLogTarget = "app_lib::llm";
constexpr std::string_view kRevision = "main";
// Tried in this order by find_eos_token, so a tokenizer that has several of them uses the
// earliest.
constexpr std::array<std::string_view, 3> kEosCandidates{"<|im_end|>", "<|endoftext|>", "</s>"};

// A failed fetch names what was being fetched and why it failed (the server
// and how long it was waited for), which the user reads when the chat or the
// model list says the model is unavailable.
Result<fs::path> fetch(const hub::ModelHubApi& api, std::string_view repo, std::string_view file,
                       std::string_view what) {
    return with_context(hub::fetch_model_file(api, repo, kRevision, file), what);
}

Result<std::string> read_text(const fs::path& path) {
    // Binary mode keeps the bytes unchanged, without newline translation.
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("cannot open {}", path.string());
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read {}", path.string());
    return std::move(text).str();
}

// The shard files of a sharded safetensors index, each once, in byte order.
Result<std::set<std::string>> shard_names(const fs::path& index_path) {
    // Reads the weight_map object, which maps tensor names to file names. Three tensors spread
    // over two files give two names, as the set drops repeats.
    auto text = read_text(index_path);
    if (!text) return fail(text.error());
    auto index = json::parse_strict(*text);
    if (!index) return fail(index.error());
    const auto map = index->find("weight_map");
    if (map == index->end() || !map->is_object()) {
        return fail("invalid index.json: missing weight_map");
    }
    std::set<std::string> names;
    for (const auto& [tensor, file] : map->items()) {
        // Entries whose value is not a string are passed over without an error.
        if (file.is_string()) names.insert(file.get<std::string>());
    }
    return names;
}

// config.json and the weights: model.safetensors, else the index and its shards.
Status fetch_safetensors_files(const hub::ModelHubApi& api, const LlmModelSpec& spec,
                               LlmFiles& files) {
    auto config = fetch(api, spec.repo_id, "config.json", "download config.json");
    if (!config) return fail(config.error());
    files.config = std::move(*config);
    // Any failure of the single file means a sharded model.
    if (auto single = hub::fetch_model_file(api, spec.repo_id, kRevision, "model.safetensors")) {
        // With a single file there is no index to read, so the work ends here.
        files.weights = std::move(*single);
        return {};
    }
    auto index = fetch(api, spec.repo_id, "model.safetensors.index.json",
                       "download model.safetensors.index.json");
    if (!index) return fail(index.error());
    auto shards = shard_names(*index);
    if (!shards) return fail(shards.error());
    // The fetched paths are not kept: this loop only makes sure that each shard is present. The
    // first failure ends it.
    for (const std::string& shard : *shards) {
        if (auto fetched = fetch(api, spec.repo_id, shard, "download shard"); !fetched) {
            return fail(fetched.error());
        }
    }
    // For a sharded model the weights path is the index file, and load_network passes it to
    // ModelWeights::open in place of a single file.
    files.weights = std::move(*index);
    return {};
}

using Network = std::variant<ml::Qwen2Model, QuantizedQwen2Decoder>;

// The family picks the variant's type. A quantized model is built from its GGUF file alone, while
// the other path needs both the weights and config.json.
Result<Network> load_network(const LlmModelSpec& spec, const LlmFiles& files) {
    if (spec.family == ModelFamily::Qwen2Quantized) {
        auto file = ml::GgufFile::open(files.weights);
        if (!file) return fail(file.error());
        auto decoder = QuantizedQwen2Decoder::load_from_gguf(std::move(*file));
        if (!decoder) return fail(decoder.error());
        // The alternative is named outright, so the choice of variant type does not rest on a
        // conversion.
        return Network(std::in_place_type<QuantizedQwen2Decoder>, std::move(*decoder));
    }
    // Memory-mapped; matrices keep their stored type (16-bit floats are
    // widened to F32 once, at load, for the CPU).
    auto weights = ml::ModelWeights::open(files.weights);
    if (!weights) return fail(weights.error());
    // The configuration is parsed before the model is built, because its sizes and the
    // tied-embeddings flag go into the load.
    auto config_text = read_text(files.config);
    if (!config_text) return fail(config_text.error());
    auto config = ml::parse_qwen2_config(*config_text);
    if (!config) return fail(config.error());
    auto model =
        ml::Qwen2Model::load(*weights, *config, ml::hub_qwen2_names(), config->tie_word_embeddings);
    if (!model) return fail(model.error());
    return Network(std::in_place_type<ml::Qwen2Model>, std::move(*model));
}

// Returns the id of the first candidate that the vocabulary knows. Having none is an error, so an
// engine is never built without an end token.
Result<std::uint32_t> find_eos_token(const tokenizer::Tokenizer& tokenizer) {
    for (std::string_view candidate : kEosCandidates) {
        if (auto id = tokenizer.token_to_id(candidate)) return *id;
    }
    return fail("no EOS token in tokenizer (looked for {})", kEosCandidates.front());
}

}  // namespace

// For ordinal 0 the text is "Cuda(CudaDevice(DeviceId(0)))"; a device that is not CUDA gives
// "Cpu".
std::string device_label(const ml::Device& device) {
    return device.is_cuda() ? fmt::format("Cuda(CudaDevice(DeviceId({})))", device.ordinal)
                            : std::string("Cpu");
}

// Collects the paths a family needs: tokenizer first, then either config.json with safetensors
// weights or one GGUF file. An error at any step returns at once, but files already fetched are
// not removed here.
Result<LlmFiles> fetch_llm_files(const LlmModelSpec& spec, const fs::path& models_dir) {
    // The error code overload does not throw, and a failure to make the directory does not end the
    // call here.
    std::error_code ignored;
    fs::create_directories(models_dir, ignored);
    auto api = hub::build_model_hub_api(models_dir);
    if (!api) return fail(api.error());

    LlmFiles files;
    // A model may take its tokenizer from another repository; without one named, its own is used.
    const std::string_view tokenizer_repo = spec.tokenizer_repo_id.value_or(spec.repo_id);
    auto tokenizer = fetch(*api, tokenizer_repo, "tokenizer.json", "download tokenizer.json");
    if (!tokenizer) return fail(tokenizer.error());
    files.tokenizer = std::move(*tokenizer);

    if (spec.family == ModelFamily::Qwen2) {
        if (auto fetched = fetch_safetensors_files(*api, spec, files); !fetched) {
            return fail(fetched.error());
        }
        return files;
    }
    // The file name is optional in the spec because only this family needs it, so it has to be
    // checked before it is read.
    if (!spec.gguf_filename) return fail("Qwen2Quantized model needs gguf_filename in registry");
    auto gguf = fetch(*api, spec.repo_id, *spec.gguf_filename, "download GGUF");
    if (!gguf) return fail(gguf.error());
    // `config` stays empty for this family, and load_network does not read it on the quantized
    // path.
    files.weights = std::move(*gguf);
    return files;
}

// Fetching and building are separate steps, so a caller that already has the files can call
// build_llm_engine directly.
Result<LlmEngine> load_llm_engine(const LlmModelSpec& spec, const fs::path& models_dir,
                                  bool force_cpu) {
    auto files = fetch_llm_files(spec, models_dir);
    if (!files) return fail(files.error());
    return build_llm_engine(spec, *files, force_cpu);
}

// `spec` must outlive the engine, which stores its address and no copy; a temporary would leave a
// dangling pointer.
Result<LlmEngine> build_llm_engine(const LlmModelSpec& spec, const LlmFiles& files,
                                   bool force_cpu) {
    const ml::Device device = ml::select_device(force_cpu).device;
    // The network is loaded before the tokenizer, so a tokenizer error comes only after the
    // weights were read, and the loaded model is released on return.
    auto model = load_network(spec, files);
    if (!model) return fail(model.error());

    auto tokenizer = tokenizer::Tokenizer::from_file(files.tokenizer);
    if (!tokenizer) return fail(ml::tokenizer_error(tokenizer.error()));
    auto eos = find_eos_token(*tokenizer);
    if (!eos) return fail(eos.error());

    log::info(kLogTarget, fmt::format("LLM loaded: {} on {} (family={})", spec.display_name,
                                      device_label(device), family_name(spec.family)));
    // The model and tokenizer are moved in, so the engine owns them. `last_used` starts at load
    // time on the steady clock, which changes to the system time do not affect.
    return LlmEngine{
        .model = std::move(*model),
        .tokenizer = std::move(*tokenizer),
        .device = device,
        .spec = &spec,
        .eos_token_id = *eos,
        .last_used = std::chrono::steady_clock::now(),
    };
}

// Both model types must offer forward with these arguments and the same result type, as std::visit
// needs one return type. The span owns nothing, so its floats live only as long as the storage
// behind it.
Result<std::span<const float>> forward_logits(LlmEngine& engine,
                                              std::span<const std::uint32_t> token_ids,
                                              std::size_t position) {
    return std::visit([&](auto& model) { return model.forward(token_ids, position); },
                      engine.model);
}

// Changes the engine in place through whichever model it holds; the tokenizer and the other fields
// are left alone.
void clear_model_cache(LlmEngine& engine) {
    std::visit([](auto& model) { model.clear_cache(); }, engine.model);
}

}  // namespace app_lib::llm
