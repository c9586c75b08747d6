// The pages as this build embedded them: every page and script is there, the
// policy's hash list is exactly the scripts' served bytes, and every page
// comes out with its nonce in place of the placeholder.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#ifdef QS_DESKTOP_PROGRAM
#include "shell/embedded_assets.h"
#endif

namespace app_lib::shell {
namespace {

TEST(EmbeddedAssets, ScriptHashesArePageScriptsAndPagesCarryTheirNonce) {
#ifndef QS_DESKTOP_PROGRAM
    GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
    const AssetSet& set = embedded_assets();
    ASSERT_TRUE(std::ranges::is_sorted(set.assets, {}, &StoredAsset::key));
    std::multiset<std::string> computed;
    for (const StoredAsset& asset : set.assets) {
        if (!asset.key.ends_with(".js") && !asset.key.ends_with(".mjs")) continue;
        auto served = decompress_asset(asset);
        ASSERT_TRUE(served) << asset.key;
        computed.insert(*script_hash(*served));
    }
    EXPECT_FALSE(computed.empty());
    EXPECT_EQ(computed,
              std::multiset<std::string>(set.script_hashes.begin(), set.script_hashes.end()));

    for (std::string_view page : {"/", "/search.html", "/tray-popup.html"}) {
        auto served = serve_app_asset(set, page, "https://updates.example", fresh_nonce);
        ASSERT_TRUE(served && *served) << page;
        EXPECT_EQ((*served)->body.find(kStyleNoncePlaceholder), std::string::npos) << page;
        ASSERT_TRUE((*served)->policy) << page;
        for (std::string_view hash : set.script_hashes) {
            EXPECT_NE((*served)->policy->find(hash), std::string::npos) << page;
        }
        const std::string& policy = *(*served)->policy;
        const std::size_t style = policy.find("style-src");
        const std::string style_sources = policy.substr(style, policy.find(';', style) - style);
        EXPECT_EQ(style_sources.find("'sha256-"), std::string::npos) << page;
        EXPECT_NE(style_sources.find("'nonce-"), std::string::npos) << page;
    }
#endif
}

}  // namespace
}  // namespace app_lib::shell
