// The pages as this build embedded them name each script they load at once
// (the entry and its module preloads) with the integrity of its served bytes,
// the digest the policy's hash of that script holds, so that a page refuses a
// module changed after the build.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#ifdef QS_DESKTOP_PROGRAM
#include "shell/embedded_assets.h"
#endif

namespace app_lib::shell {
namespace {

TEST(EmbeddedPages, NameTheirScriptsWithTheIntegrityOfTheServedBytes) {
#ifndef QS_DESKTOP_PROGRAM
    GTEST_SKIP() << "this build has no desktop program (QUILLSTONE_BUILD_UI=OFF)";
#else
    const AssetSet& set = embedded_assets();
    const std::regex script_tag(
        R"re(<(script type="module"|link rel="modulepreload")[^>]*? (src|href)="([^"]+)"([^>]*)>)re");
    for (std::string_view page : {"/index.html", "/search.html", "/tray-popup.html"}) {
        const StoredAsset* stored = find_asset(set, page);
        ASSERT_TRUE(stored) << page;
        const std::string html = decompress_asset(*stored).value();
        std::size_t scripts = 0;
        for (std::sregex_iterator it(html.begin(), html.end(), script_tag), end; it != end; ++it) {
            const std::string address = (*it)[3];
            const StoredAsset* script = find_asset(set, address);
            ASSERT_TRUE(script) << page << " " << address;
            const std::string hash = script_hash(decompress_asset(*script).value()).value();
            // "'sha256-…'" in the policy, "sha256-…" as the attribute.
            EXPECT_NE((*it)[4].str().find("integrity=\"" + hash.substr(1, hash.size() - 2) + "\""),
                      std::string::npos)
                << page << " " << (*it)[0];
            ++scripts;
        }
        EXPECT_GE(scripts, 2u) << page;
    }
#endif
}

}  // namespace
}  // namespace app_lib::shell
