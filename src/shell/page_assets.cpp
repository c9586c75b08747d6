/*
 * Turns a request path into a response: the path becomes a key, the key is looked up in the sorted
 * set, and the Brotli data is unpacked whole into memory. An HTML document then gets one nonce,
 * written into both its body and its policy, which must agree. serve_app_asset runs these steps
 * and returns the first failure; an unknown key is a success holding nothing. No state is kept
 * between calls.
 */
#include "shell/page_assets.h"

#include <algorithm>
#include <array>

#include <brotli/decode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "security/digest.h"
#include "shell/content_types.h"

namespace app_lib::shell {
namespace {

std::string base64(std::span<const std::uint8_t> bytes) {
    // Four characters for every three bytes begun: 16 bytes give 24, 32 give 44. EVP_EncodeBlock
    // also writes a closing zero that its result does not count; it lands on the string's own
    // terminator.
    std::string text(4 * ((bytes.size() + 2) / 3), '\0');
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()), bytes.data(),
                                        static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(written));
    return text;
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
    // The search resumes behind the inserted text, so a replacement that contains `from` is not
    // replaced again. `from` must not be empty, or the loop would not end.
    for (std::size_t at = text.find(from); at != std::string::npos;
         at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::string_view asset_key_for_path(std::string_view path) {
    return path == "/" || path.empty() ? std::string_view("/index.html") : path;
}

const StoredAsset* find_asset(const AssetSet& set, std::string_view key) {
    // The binary search yields the first key not below the wanted one, possibly just a neighbour,
    // hence the equality check. The result points into the set's own storage.
    auto found = std::ranges::lower_bound(set.assets, key, {}, &StoredAsset::key);
    return found != set.assets.end() && found->key == key ? &*found : nullptr;
}

Result<std::string> decompress_asset(const StoredAsset& asset) {
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    if (state == nullptr) return fail("decompress {}: out of memory", asset.key);
    std::string out;
    std::array<std::uint8_t, 1 << 16> buffer;
    const std::uint8_t* next_in = asset.brotli.data();
    std::size_t available_in = asset.brotli.size();
    // This value only lets the loop start. The decoder gets all its input at once, so a request
    // for more input means the data is cut short.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t* next_out = buffer.data();
        std::size_t available_out = buffer.size();
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out,
                                               &next_out, nullptr);
        out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    }
    // Read before the decoder is destroyed, because the error code lives in its state.
    const std::string_view reason =
        result == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT
            ? "truncated data"
            : BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
    BrotliDecoderDestroyInstance(state);
    if (result != BROTLI_DECODER_RESULT_SUCCESS || available_in != 0) {
        return fail("decompress {}: {}", asset.key,
                    result == BROTLI_DECODER_RESULT_SUCCESS ? "data after the end" : reason);
    }
    return out;
}

Result<std::string> script_hash(std::string_view served_bytes) {
    auto digest = security::sha256(served_bytes);
    if (!digest) return fail(digest.error());
    // The single quotes are part of the policy syntax. A browser hashes the script it receives, so
    // the digest must cover the decompressed bytes.
    return "'sha256-" + base64(*digest) + "'";
}

Result<std::string> fresh_nonce() {
    std::array<std::uint8_t, 16> bytes;
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
        return fail("nonce: the random generator failed");
    }
    return base64(bytes);
}

std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::string_view style_nonce, std::string_view update_origin) {
    // The asset scheme in both forms: "asset:" as the pages address it and
    // the secure host form that the original shell used.
    constexpr std::string_view asset_sources = "asset: https://asset.localhost";
    // script-src stays last because the loop below appends the hashes to the end of the string.
    // Browsers that support nonces ignore 'unsafe-inline' beside one.
    std::string policy = fmt::format(
        "default-src 'self'; img-src 'self' {0}; media-src 'self' {0}; "
        "style-src 'self' 'unsafe-inline' 'nonce-{1}'; connect-src 'self' {2} {0}; script-src "
        "'self'",
        asset_sources, style_nonce, update_origin);
    for (std::string_view hash : script_hashes) {
        policy += ' ';
        policy += hash;
    }
    return policy;
}

Result<std::optional<ServedAsset>> serve_app_asset(
    const AssetSet& set, std::string_view path, std::string_view update_origin,
    const std::function<Result<std::string>()>& nonce) {
    const std::string_view key = asset_key_for_path(path);
    const StoredAsset* asset = find_asset(set, key);
    if (asset == nullptr) return std::optional<ServedAsset>();
    auto body = decompress_asset(*asset);
    if (!body) return fail(body.error());
    ServedAsset served{.body = std::move(*body),
                       .content_type = std::string(content_type_for(key))};
    if (key.ends_with(".html")) {
        auto page_nonce = nonce();
        // Without a nonce the page is not served at all, rather than sent with its placeholder.
        if (!page_nonce) return fail(page_nonce.error().context(fmt::format("serve {}", key)));
        replace_all(served.body, kStyleNoncePlaceholder, *page_nonce);
        served.policy = content_security_policy(set.script_hashes, *page_nonce, update_origin);
    }
    return std::optional<ServedAsset>(std::move(served));
}

}  // namespace app_lib::shell
