// The frontend pages built into the program: each asset stored Brotli-
// compressed under its key ("/index.html", "/assets/main-….js"), looked up
// for the shell's app scheme and served decompressed, page documents with a
// fresh style nonce and the content security policy that admits exactly the
// program's own scripts (by hash) and that nonce.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace app_lib::shell {

struct StoredAsset {
    std::string_view key;
    std::span<const std::uint8_t> brotli;
};

// Sorted by key; the script hashes of every ".js" and ".mjs" asset.
struct AssetSet {
    std::span<const StoredAsset> assets;
    std::span<const std::string_view> script_hashes;
};

// The placeholder that the page documents carry as their style nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__QS_STYLE_NONCE__";

// "/" is the main window's page; every other key is itself.
std::string_view asset_key_for_path(std::string_view path);
const StoredAsset* find_asset(const AssetSet& set, std::string_view key);
Result<std::string> decompress_asset(const StoredAsset& asset);

// "'sha256-" + Base64 of the SHA-256 of the served bytes + "'".
Result<std::string> script_hash(std::string_view served_bytes);
// 16 random bytes in Base64.
Result<std::string> fresh_nonce();

// The policy of a page: the fixed directives, the update endpoint's origin
// among the connect sources, the asset scheme for images, media and fetches,
// the script hashes and the page's style nonce.
std::string content_security_policy(std::span<const std::string_view> script_hashes,
                                    std::string_view style_nonce, std::string_view update_origin);

struct ServedAsset {
    std::string body;
    std::string content_type;
    std::optional<std::string> policy = {};  // page documents only
};

// What the app scheme answers for `path`; none for a key outside the set.
// `nonce` gives each page response its own nonce.
Result<std::optional<ServedAsset>> serve_app_asset(
    const AssetSet& set, std::string_view path, std::string_view update_origin,
    const std::function<Result<std::string>()>& nonce);

}  // namespace app_lib::shell
