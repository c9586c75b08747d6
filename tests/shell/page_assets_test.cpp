/*
 * Builds a small set of brotli-compressed assets in memory and checks what is served from it. The
 * fixture compresses a page and a script, the asset list names their bytes, and the set joins that
 * list with the script hashes that end up in the policy. A counting nonce source stands in for the
 * random one, so the tests can work out which nonce a page must carry. The hash and the random
 * nonce are tested by themselves at the end.
 */
#include "shell/page_assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace app_lib::shell {
namespace {

std::vector<std::uint8_t> brotli(std::string_view text) {
    std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
    // Goes in as the room in the buffer and comes back as the number of bytes written, which is
    // why the buffer is cut to it afterwards.
    std::size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                                      reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                                      out.data()));
    out.resize(size);
    return out;
}

constexpr std::string_view kPage =
    "<html><style nonce=\"__QS_STYLE_NONCE__\">body{}</style>"
    "<script type=\"module\" src=\"/assets/main-a.js\"></script></html>";
constexpr std::string_view kScript = "console.log('hi')";

// The order of the members matters, as they are initialised from top to bottom: the compressed
// bytes must exist before assets refers to them, and assets and hashes before set does.
struct Fixture {
    std::vector<std::uint8_t> page = brotli(kPage);
    std::vector<std::uint8_t> script = brotli(kScript);
    std::vector<std::string_view> hashes{"'sha256-one'", "'sha256-two'"};
    std::vector<StoredAsset> assets{{"/assets/main-a.js", script}, {"/index.html", page}};
    AssetSet set{assets, hashes};
};

// Shared by the tests of this process and never reset, so a test has to reckon from its current
// value instead of expecting a fixed number.
int nonces = 0;
Result<std::string> counting_nonce() {
    return "nonce" + std::to_string(++nonces);
}

TEST(PageAssets, ServesPagesWithAFreshNonceAndThePolicy) {
    Fixture fixture;
    auto first = serve_app_asset(fixture.set, "/", "https://updates.example", counting_nonce);
    auto second =
        serve_app_asset(fixture.set, "/index.html", "https://updates.example", counting_nonce);
    // There are two layers to check: the outer one is false on an error, the inner one is empty
    // when the set has no such path.
    ASSERT_TRUE(first && *first && second && *second);
    const ServedAsset& page = **first;
    EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
    EXPECT_EQ(page.body.find("__QS_STYLE_NONCE__"), std::string::npos);
    // Two pages were served, one nonce each, so the first page has the last but one: with the
    // counter at 2 after both calls, it carries nonce1.
    const std::string nonce = "nonce" + std::to_string(nonces - 1);
    EXPECT_NE(page.body.find("nonce=\"" + nonce + "\""), std::string::npos);
    ASSERT_TRUE(page.policy);
    EXPECT_NE(page.policy->find("'nonce-" + nonce + "'"), std::string::npos);
    EXPECT_NE(page.policy->find("script-src 'self' 'sha256-one' 'sha256-two'"), std::string::npos);
    EXPECT_NE(page.policy->find("connect-src 'self' https://updates.example asset:"),
              std::string::npos);
    EXPECT_NE(page.policy->find("img-src 'self' asset:"), std::string::npos);
    // A hash in a directive makes browsers ignore 'unsafe-inline' there, so the script hashes must
    // not slip into style-src.
    EXPECT_EQ(page.policy->find("style-src 'self' 'unsafe-inline' 'sha256"), std::string::npos);
    // Each response its own nonce.
    EXPECT_NE(*(*second)->policy, *page.policy);
}

TEST(PageAssets, ServesScriptsUnchangedWithoutPolicyAndNothingOutsideTheSet) {
    Fixture fixture;
    auto script = serve_app_asset(fixture.set, "/assets/main-a.js", "", counting_nonce);
    ASSERT_TRUE(script && *script);
    EXPECT_EQ((*script)->body, kScript);
    EXPECT_EQ((*script)->content_type, "text/javascript; charset=utf-8");
    EXPECT_FALSE((*script)->policy);
    // Near misses: a sibling, the bare directory, a shortened name and a path with a parent step.
    // They give a successful result without an asset, not an error.
    for (std::string_view missing :
         {"/assets/other.js", "/assets/", "/index.htm", "/../index.html"}) {
        auto none = serve_app_asset(fixture.set, missing, "", counting_nonce);
        ASSERT_TRUE(none) << missing;
        EXPECT_FALSE(*none) << missing;
    }
}

TEST(PageAssets, DamagedStoredBytesAreAnErrorNotAPage) {
    Fixture fixture;
    fixture.page.resize(fixture.page.size() / 2);
    // Entry 1 is /index.html, which "/" is served from. It is assigned again after the cut so that
    // it has the halved length.
    fixture.assets[1].brotli = fixture.page;
    auto served = serve_app_asset(fixture.set, "/", "", counting_nonce);
    ASSERT_FALSE(served);
    EXPECT_NE(served.error().message().find("decompress /index.html"), std::string::npos);
}

TEST(PageAssets, ScriptHashIsTheBase64OfTheServedBytesDigest) {
    // Digests as a browser computes them for the policy.
    EXPECT_EQ(script_hash(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
    EXPECT_EQ(script_hash("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
    // One changed byte, another hash: the policy no longer admits the script.
    EXPECT_NE(script_hash("abd"), script_hash("abc"));
}

TEST(PageAssets, NoncesAreRandomBase64) {
    auto a = fresh_nonce();
    auto b = fresh_nonce();
    ASSERT_TRUE(a && b);
    // 24 base64 characters are six groups of four, which stand for 16 to 18 random bytes.
    EXPECT_EQ(a->size(), 24u);
    EXPECT_NE(*a, *b);
}

}  // namespace
}  // namespace app_lib::shell
