// Loading of the text embedder: device choice, model files from the download
// client or a user folder, tokenizer and memory-mapped weights.
#include "semantic/embedder/embedder.h"

#include "hub/model_hub.h"
#include "lib/log.h"
#include "ml/bert_config.h"
#include "ml/model_weights.h"

namespace app_lib::semantic::embedder {
namespace {

namespace fs = std::filesystem;

// Turns a set of model files into an Embedder and wraps it for sharing. Both loaders choose the
// device first, then settle on three file paths and hand them to build_embedder, which reads the
// config before the tokenizer and the encoder because both depend on it. Each step returns a
// Result, and the first failure ends the load, so no half-built Embedder is ever returned.
// EmbedderCell then pairs the locked Embedder with a query lane that shares its encoder. Callers
// can compare the dimension with the vector store's through check_embedder_dimension.
constexpr std::string_view kLogTarget = "app_lib::semantic::embedder";
constexpr std::string_view kRevision = "main";

// The size chosen here is only the starting point: embed_batch works from effective_batch_size,
// which can shrink later.
std::size_t batch_size_for(const ml::Device& device) {
    return device.is_cuda() ? kGpuBatchSize : kCpuBatchSize;
}

// A text longer than the encoder's positions is cut rather than failing its whole
// slice: truncation is set to the position limit when tokenizer.json sets none or
// a longer one.
Status limit_to_positions(tokenizer::Tokenizer& tokenizer, const ml::BertConfig& config) {
    // With a limit of 512, a tokenizer that truncates at 128 keeps 128, while one set to 1024 or
    // with no truncation ends at 512.
    const std::size_t limit = config.max_position_embeddings;
    auto truncation = tokenizer.truncation().value_or(tokenizer::TruncationParams{});
    if (tokenizer.truncation() && truncation.max_length <= limit) return {};
    // Only the length is replaced, so any other truncation settings from tokenizer.json stay as
    // they were.
    truncation.max_length = limit;
    return tokenizer.set_truncation(truncation);
}

Result<tokenizer::Tokenizer> load_tokenizer(const fs::path& path, const ml::BertConfig& config) {
    auto tokenizer = tokenizer::Tokenizer::from_file(path);
    if (!tokenizer) return fail(tokenizer.error().context("Failed to load tokenizer"));
    // The limit is applied in place, before the tokenizer leaves this function, so build_embedder
    // never holds one that could produce more positions than the config allows.
    if (auto limited = limit_to_positions(*tokenizer, config); !limited) {
        return fail(limited.error().context("Failed to load tokenizer"));
    }
    return tokenizer;
}

// The failure text goes on as context over the hub's own error, so the message names the file's
// role and still keeps the cause.
Result<fs::path> fetch(const hub::ModelHubApi& api, std::string_view file_name,
                       std::string_view failure) {
    auto path = hub::fetch_model_file(api, kDefaultModelRepo, kRevision, file_name);
    if (!path) return fail(path.error().context(failure));
    return path;
}

}  // namespace

ForwardPass encoder_forward_pass() {
    return [](const ml::BertEncoder& encoder, const ml::EncoderInput& input,
              ml::EncoderWorkspace& workspace,
              std::vector<float>& hidden) { return encoder.forward(input, workspace, hidden); };
}

// The order in which the two arguments are evaluated does not matter: std::move here only binds an
// rvalue reference, and the embedder is not emptied until the private constructor's base is
// initialised. By then the lane has taken its own copies of the model pointer and the tokenizer.
// Were that parameter taken by value, the lane could be built from a moved-from embedder.
EmbedderCell::EmbedderCell(Embedder embedder)
    : EmbedderCell(
          std::make_unique<QueryLane>(embedder.model, embedder.tokenizer, embedder.dimension),
          std::move(embedder)) {}

EmbedderCell::EmbedderCell(std::unique_ptr<QueryLane> lane, Embedder&& embedder)
    : PoisonLock<Embedder>(std::move(embedder)), query_lane_(std::move(lane)) {}

EmbedderHandle make_embedder_handle(Embedder embedder) {
    return std::make_shared<EmbedderCell>(std::move(embedder));
}

Error lock_error() {
    return Error(std::string(kPoisonedLockText)).context("Lock error");
}

// The files are fetched one after another with the weights last, so a failure on the config or the
// tokenizer ends the load before the weights are asked for.
Result<Embedder> load_default_embedder(const fs::path& models_dir, bool force_cpu) {
    ml::DeviceChoice choice = ml::select_device(force_cpu);
    const std::string_view device = choice.device.type_name();
    log::console(fmt::format("Selected device: {}", device));
    log::info(kLogTarget,
              fmt::format("Loading embedding model: {} on {}", kDefaultModelRepo, device));

    auto api = hub::build_model_hub_api(models_dir);
    if (!api) return fail(api.error());
    auto config = fetch(*api, "config.json", "Failed to download model config");
    if (!config) return fail(config.error());
    auto tokenizer = fetch(*api, "tokenizer.json", "Failed to download tokenizer");
    if (!tokenizer) return fail(tokenizer.error());
    auto weights = fetch(*api, "model.safetensors", "Failed to download model weights");
    if (!weights) return fail(weights.error());
    log::console("Model files found, loading into memory...");
    // ModelFiles is filled by position and all three members are paths, so a swapped order would
    // still compile.
    return build_embedder({*config, *tokenizer, *weights}, choice, force_cpu);
}

Result<Embedder> load_custom_embedder(const std::string& folder, bool force_cpu) {
    ml::DeviceChoice choice = ml::select_device(force_cpu);
    const fs::path root(folder);
    const ModelFiles files{root / "config.json", root / "tokenizer.json",
                           root / "model.safetensors"};
    for (const fs::path* path : {&files.config, &files.tokenizer, &files.weights}) {
        // With an error code, exists reports a path it cannot examine as absent instead of
        // throwing, so such a file gives the same message as a missing one.
        std::error_code ignored;
        if (!fs::exists(*path, ignored)) {
            return fail(
                "Model directory must contain config.json, tokenizer.json, and "
                "model.safetensors");
        }
    }
    // The config is parsed here so that a broken one fails before the console announces the load;
    // build_embedder reads it again for its own use.
    auto config = ml::read_bert_config(files.config);
    if (!config) return fail(config.error());
    log::console(
        fmt::format("Loading custom model from: {} on {}", folder, choice.device.type_name()));
    return build_embedder(files, choice, force_cpu);
}

Result<Embedder> reload_embedder(const fs::path& models_dir,
                                 const std::optional<std::string>& custom_path, bool force_cpu) {
    // An empty string counts as no custom folder; passed on, it would make the file names relative
    // to the working directory.
    if (custom_path && !custom_path->empty()) return load_custom_embedder(*custom_path, force_cpu);
    return load_default_embedder(models_dir, force_cpu);
}

Result<Embedder> build_embedder(const ModelFiles& files, const ml::DeviceChoice& choice,
                                bool force_cpu) {
    log::info(kLogTarget, "Loading model files...");
    auto config = ml::read_bert_config(files.config);
    if (!config) return fail(config.error());
    auto tokenizer = load_tokenizer(files.tokenizer, *config);
    if (!tokenizer) return fail(tokenizer.error());
    auto weights = ml::ModelWeights::open(files.weights);
    if (!weights) return fail(weights.error());
    log::console("Loading BERT model weights...");
    auto encoder = ml::BertEncoder::load(*weights, *config);
    if (!encoder) return fail(encoder.error());

    // The same number fills batch_size and effective_batch_size. Retries after a GPU memory
    // failure lower only the second, so embedder_model_info goes on reporting the size chosen at
    // load.
    const std::size_t batch_size = batch_size_for(choice.device);
    log::console(fmt::format("Model loaded! {} dimensions on {}", config->hidden_size,
                             choice.device.type_name()));
    // Designated initialisers must follow the order of the fields in Embedder. The forward pass
    // and the scratch buffers are left out and take their defaults. The dimension must equal the
    // encoder's hidden size, since pooling uses it as the row width.
    return Embedder{
        .model = std::make_shared<const ml::BertEncoder>(std::move(*encoder)),
        .tokenizer = std::move(*tokenizer),
        .device = choice.device,
        .device_type = std::string(choice.device.type_name()),
        .fallback_reason = choice.fallback_reason,
        .batch_size = batch_size,
        .gpu_available = true,
        .gpu_enabled = !force_cpu,
        .dimension = config->hidden_size,
        .effective_batch_size = batch_size,
    };
}

// Waits for a running batch, because embed_batch_blocking holds the same lock for its whole call.
// The fields are copied out under the lock, so the result stays valid after it is released.
Result<EmbedderInfo> embedder_model_info(const EmbedderHandle& handle) {
    auto embedder = handle->lock();
    if (embedder.poisoned()) return fail(lock_error());
    return EmbedderInfo{embedder->device_type, embedder->fallback_reason, embedder->batch_size,
                        embedder->gpu_available, embedder->gpu_enabled};
}

Status check_embedder_dimension(const Embedder& embedder, std::size_t store_dimension) {
    return check_embedder_dimension(embedder.dimension, store_dimension);
}

// Only equality passes: 384 against 384 gives an empty Status, while 384 against 768 fails with
// both numbers in the message.
Status check_embedder_dimension(std::size_t embedder_dimension, std::size_t store_dimension) {
    if (embedder_dimension == store_dimension) return {};
    return fail(
        "The embedding model gives vectors of {} dimensions, but the vector index holds "
        "vectors of {} dimensions",
        embedder_dimension, store_dimension);
}

}  // namespace app_lib::semantic::embedder
