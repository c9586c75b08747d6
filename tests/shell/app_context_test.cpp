// The carried configuration: built from the embedded pages, on a thread with
// an 8 MiB stack, and the process's exit with code 101 when that fails.
#include "shell/app_context.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <stdexcept>
#include <thread>

namespace app_lib::shell {
namespace {

// Sorted by key, as the embedding tool writes them.
constexpr StoredAsset kPages[] = {
    {"/index.html", {}}, {"/search.html", {}}, {"/tray-popup.html", {}}};

// Only the page list differs between the tests; the update origin and key are fixed.
ContextSettings settings(std::span<const StoredAsset> assets) {
    return {.assets = {.assets = assets, .script_hashes = {}},
            .update_origin = "https://updates.example",
            .update_public_key = "key"};
}

TEST(AppContext, DeclaresTheThreeWindowsAndTheDefaultIcon) {
    // The windows are compared by position, so their order is part of what is checked. The size is
    // asserted first because indexing a shorter list would be undefined.
    auto context = build_app_context(settings(kPages));
    ASSERT_TRUE(context) << context.error().message();
    ASSERT_EQ(context->windows.size(), 3u);
    EXPECT_EQ(context->windows[0].label, "main");
    EXPECT_EQ(context->windows[1].label, "search");
    EXPECT_EQ(context->windows[2].label, "tray-popup");
    EXPECT_EQ(context->windows[0].min_width, 800);
    EXPECT_FALSE(context->windows[2].resizable);
    EXPECT_EQ(context->update_origin, "https://updates.example");

    const RgbaImage& icon = context->default_window_icon;
    ASSERT_EQ(icon.width, 16);
    ASSERT_EQ(icon.height, 16);
    // 16 × 16 = 256 pixels at four values each make 1024.
    EXPECT_EQ(icon.pixels.size(), 1024u);
    // The emblem's ring is drawn and the corners stay clear.
    int opaque = 0;
    for (int y = 0; y < 16; ++y) {
        // The comparison adds 1 for a fully opaque pixel and 0 otherwise, so partly transparent
        // pixels do not count.
        for (int x = 0; x < 16; ++x) opaque += icon.at(x, y).a == 255;
    }
    EXPECT_GT(opaque, 20);
    EXPECT_EQ(icon.at(0, 0).a, 0);
}

TEST(AppContext, RefusesPagesThatLackAWindowsPage) {
    // Still in key order, so the absent popup page is the one difference from kPages.
    const StoredAsset without_popup[] = {{"/index.html", {}}, {"/search.html", {}}};
    auto context = build_app_context(settings(without_popup));
    ASSERT_FALSE(context);
    EXPECT_EQ(context.error().message(),
              "the embedded pages lack /tray-popup.html, the page of window tray-popup");
}

TEST(ContextThread, BuildsOnAThreadOfItsOwnWithAnEightMebibyteStack) {
    const auto caller = std::this_thread::get_id();
    std::size_t stack = 0;
    bool elsewhere = false;
    // The builder writes `stack` and `elsewhere` by reference from the other thread; they are read
    // here only after the call has returned its context.
    const AppContext context = build_on_context_thread([&] {
        pthread_attr_t attributes;
        pthread_getattr_np(pthread_self(), &attributes);
        pthread_attr_getstacksize(&attributes, &stack);
        pthread_attr_destroy(&attributes);
        elsewhere = std::this_thread::get_id() != caller;
        return build_app_context(settings(kPages));
    });
    EXPECT_TRUE(elsewhere);
    // 8 << 20 is 8,388,608 bytes. The bound is a minimum, so a larger stack passes too.
    EXPECT_GE(stack, std::size_t{8} << 20);
    EXPECT_EQ(context.windows.size(), 3u);
}

TEST(ContextThreadDeathTest, AFailedBuildEndsTheProcessWithCode101) {
    // This style runs the test binary anew for each death statement instead of continuing in a
    // bare fork, which matters because the statement starts a thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const StoredAsset nothing[] = {{"/other.html", {}}};
    EXPECT_EXIT(build_on_context_thread([&] { return build_app_context(settings(nothing)); }),
                testing::ExitedWithCode(101),
                "generated application context failed while being created: the embedded pages "
                "lack /index.html");
    // The return type is spelled out because a body that only throws would be deduced as returning
    // void.
    EXPECT_EXIT(build_on_context_thread([]() -> Result<AppContext> {
                    throw std::runtime_error("asset table out of order");
                }),
                testing::ExitedWithCode(101),
                "failed while being created: asset table out of order");
}

}  // namespace
}  // namespace app_lib::shell
