// The update service: manifest, download, signature check, atomic replace.
#include "shell/updater.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/json.h"
#include "lib/percent_encoding.h"
#include "shell/updater_signature.h"

namespace app_lib::shell {
namespace {

std::vector<long> numeric_parts(std::string_view core) {
    std::vector<long> parts;
    std::stringstream stream{std::string(core)};
    for (std::string part; std::getline(stream, part, '.');) {
        char* end = nullptr;
        parts.push_back(std::strtol(part.c_str(), &end, 10));
    }
    return parts;
}

// The manifest is a few hundred bytes of unsigned text from the network; a
// larger answer is cut off as it streams in, before it can take memory.
constexpr std::size_t kMaxManifestBytes = 64 << 10;

Result<std::string> fetch_manifest(const std::string& url, const hub::TransferLimits& limits) {
    std::string body;
    hub::BodySink sink{[&](std::uint64_t) -> Status {
                           body.clear();
                           return {};
                       },
                       [&](std::string_view bytes) -> Status {
                           if (bytes.size() > kMaxManifestBytes - body.size())
                               return fail("manifest is larger than {} KiB",
                                           kMaxManifestBytes >> 10);
                           body.append(bytes);
                           return {};
                       }};
    if (auto got = hub::download(url, 0, sink, limits); !got) return fail(got.error());
    return body;
}

std::string text_field(const json::Json& json, const char* key) {
    auto found = json.find(key);
    return found != json.end() && found->is_string() ? found->get<std::string>() : std::string();
}

Result<UpdateOffer> read_manifest(const std::string& text, const std::string& current) {
    auto parsed = json::parse_strict(text);
    if (!parsed) return fail(parsed.error().context("manifest"));
    const json::Json& json = *parsed;
    if (!json.is_object()) return fail("manifest is not a JSON object");
    UpdateOffer offer;
    offer.version = text_field(json, "version");
    offer.current_version = current;
    offer.body = text_field(json, "notes");
    offer.url = text_field(json, "url");
    offer.signature = text_field(json, "signature");
    if (auto size = json.find("size"); size != json.end() && size->is_number_unsigned())
        offer.size = size->get<std::uint64_t>();
    if (offer.version.empty() || offer.url.empty() || offer.signature.empty())
        return fail("manifest lacks version, url or signature");
    return offer;
}

// The trusted comment must name the offered version, so an older package
// with a valid signature cannot be passed off as the new one.
bool names_version(const std::string& comment, const std::string& version) {
    std::stringstream words(comment);
    for (std::string word; words >> word;)
        if (word == "version:" + version) return true;
    return false;
}

// Writes the body to `part`, reporting progress, and checks the announced
// size and the budget.
Status download_to(const UpdateOffer& offer, const std::filesystem::path& part,
                   const UpdaterConfig& config, const DownloadProgress& progress) {
    auto allowance = hub::DownloadAllowance::start(config.space, part.parent_path(), offer.size, 0,
                                                   "the update package");
    if (!allowance) return fail(allowance.error());
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    if (!out) return fail("cannot write {}", part.string());
    std::uint64_t received = 0;
    hub::BodySink sink{[&](std::uint64_t) -> Status {
                           progress({DownloadEvent::Kind::started, offer.size, 0});
                           return {};
                       },
                       [&](std::string_view bytes) -> Status {
                           received += bytes.size();
                           if (offer.size && received > *offer.size)
                               return fail("package is larger than announced");
                           if (auto admitted = allowance->admit(bytes.size()); !admitted)
                               return admitted;
                           out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
                           if (!out) return fail("cannot write {}", part.string());
                           progress({DownloadEvent::Kind::progress, std::nullopt, bytes.size()});
                           return {};
                       }};
    if (auto got = hub::download(offer.url, 0, sink, config.limits); !got) return fail(got.error());
    out.flush();
    out.close();
    if (!out) return fail("cannot write {}", part.string());
    if (offer.size && received != *offer.size)
        return fail("package is truncated: {} of {} bytes", received, *offer.size);
    progress({DownloadEvent::Kind::finished, std::nullopt, 0});
    return {};
}

}  // namespace

int compare_versions(const std::string& a, const std::string& b) {
    auto split = [](const std::string& v) {
        auto dash = v.find('-');
        return std::pair{numeric_parts(std::string_view(v).substr(0, dash)),
                         dash != std::string::npos};
    };
    auto [left, left_pre] = split(a);
    auto [right, right_pre] = split(b);
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        long l = i < left.size() ? left[i] : 0;
        long r = i < right.size() ? right[i] : 0;
        if (l != r) return l < r ? -1 : 1;
    }
    if (left_pre != right_pre) return left_pre ? -1 : 1;
    return 0;
}

std::string manifest_url(const UpdaterConfig& config) {
    auto base = config.endpoint;
    while (base.ends_with('/')) base.pop_back();
    return base + "/update/manifest.json?channel=" + percent::encode(config.channel) +
           "&platform=" + percent::encode(config.platform) +
           "&version=" + percent::encode(config.current_version);
}

Status ExecRestarter::restart(const std::filesystem::path& program) {
    std::string path = program.string();
    char* argv[] = {path.data(), nullptr};
    execv(path.c_str(), argv);
    return fail("cannot start {}: {}", path, std::strerror(errno));
}

Updater::Updater(UpdaterConfig config, Restarter& restarter)
    : config_(std::move(config)), restarter_(restarter) {}

Result<std::optional<UpdateOffer>> Updater::check() {
    auto text = fetch_manifest(manifest_url(config_), config_.limits);
    if (!text) return fail(text.error().context("update check failed"));
    auto offer = read_manifest(*text, config_.current_version);
    if (!offer) return fail(offer.error().context("update check failed"));
    std::lock_guard lock(mutex_);
    if (compare_versions(offer->version, config_.current_version) <= 0) {
        offer_.reset();
        return std::optional<UpdateOffer>();
    }
    offer_ = *offer;
    return offer_;
}

Status Updater::install(const DownloadProgress& progress) {
    UpdateOffer offer;
    {
        std::lock_guard lock(mutex_);
        if (!offer_) return fail("update install failed: no update was offered");
        if (installing_) return fail("update install failed: an install is already running");
        installing_ = true;
        offer = *offer_;
    }
    auto done = install_offer(offer, progress);
    std::lock_guard lock(mutex_);
    installing_ = false;
    return with_context(done, "update install failed");
}

Status Updater::install_offer(const UpdateOffer& offer, const DownloadProgress& progress) {
    auto key = parse_public_key(config_.public_key);
    if (!key) return fail(key.error().context("public key"));
    auto signature = parse_signature(offer.signature);
    if (!signature) return fail(signature.error());
    if (!names_version(signature->trusted_comment, offer.version))
        return fail("signed package is not version {}", offer.version);

    // Beside the program, so the final rename stays on one file system.
    auto part = config_.program;
    part.replace_filename("." + config_.program.filename().string() + ".update");
    auto install = [&]() -> Status {
        if (auto got = download_to(offer, part, config_, progress); !got) return got;
        if (auto verified = verify_file(*key, *signature, part); !verified) return verified;
        std::error_code error;
        auto mode = std::filesystem::status(config_.program, error).permissions();
        if (error)
            mode = std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                   std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                   std::filesystem::perms::others_exec;
        std::filesystem::permissions(part, mode, error);
        if (error) return fail("cannot set permissions: {}", error.message());
        std::filesystem::rename(part, config_.program, error);
        if (error) return fail("cannot replace {}: {}", config_.program.string(), error.message());
        return {};
    };
    auto done = install();
    if (!done) {
        std::error_code ignored;
        std::filesystem::remove(part, ignored);
    }
    return done;
}

Status Updater::restart() {
    return restarter_.restart(config_.program);
}

}  // namespace app_lib::shell
