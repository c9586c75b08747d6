// The audit's services over a real application state: the model slot, the
// index queue, the language model, the app mode, and the end of the process.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "llm/llm_state.h"
#include "perf_audit/app_services.h"
#include "support/eventually.h"
#include "support/recording_app.h"
#include "support/test_llm.h"
#include "support/tiny_embedder.h"

namespace app_lib::perf_audit {
namespace {

using testing::HasSubstr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// Drives the audit's services over a test application and looks for their effects in the
// application's own state: the embedder slot, the index queue, the language model and the app
// mode. The services are built first and the state changes under them, so they have to read it at
// the time of the call. The last test ends a process for real and therefore runs in a child
// process.
TEST(AppAuditServices, SeesTheEmbedderAndQueuesTheFolderOnce) {
    test::TestApp app;
    AppAuditServices services(app.app);
    EXPECT_FALSE(services.text_embedder_loaded());
    *app.state().embedder->lock() = test::tiny_embedder();
    EXPECT_TRUE(services.text_embedder_loaded());

    EXPECT_TRUE(services.enqueue_folder("/data/reports"));
    EXPECT_TRUE(services.enqueue_folder("/data/reports"));  // already queued: followed, not added
    EXPECT_EQ(app.queued_paths(), std::vector<std::string>{"/data/reports"});
    EXPECT_EQ(services.queue_statuses(), std::vector<std::string>{"pending"});
}

TEST(AppAuditServices, CompletesWithTheProfilesModel) {
    test::TestLlmHub hub;
    test::TestApp app;
    // The hub is declared before the app and so is destroyed after it.
    app.state().llm = hub.state("balanced");
    AppAuditServices services(app.app);
    services.complete("<|im_start|>user\nhello<|im_end|>\n");
    EXPECT_TRUE(llm::is_llm_loaded(app.state().llm));
}

TEST(AppAuditServices, SwitchesModesAndLogsAFailedPersistence) {
    test::TestApp app;
    AppAuditServices services(app.app);
    services.switch_mode(tasks::AppMode::performance);
    // A switch shows in three places: the value in memory, the stored setting and the event sent
    // out.
    EXPECT_EQ(app.state().app_mode->load(), tasks::AppMode::performance);
    EXPECT_EQ(app.state().db->get_setting("app_mode").value(), "performance");
    EXPECT_EQ(app.app->payloads("app-mode"), std::vector<json::OrderedJson>{"performance"});

    auto connection = app.state().db->connection();
    ASSERT_TRUE(connection);
    // Without its table the next write of the setting fails, while the rest of the application
    // stays usable.
    ASSERT_TRUE((*connection)->execute("DROP TABLE settings"));
    CaptureStdout();
    services.switch_mode(tasks::AppMode::gaming);
    const std::string logged = GetCapturedStdout();
    EXPECT_THAT(logged, HasSubstr("Failed to persist app mode"));
    // The mode still applies.
    EXPECT_EQ(app.state().app_mode->load(), tasks::AppMode::gaming);
    // The payloads add up over the test, so the event of the first switch is still listed.
    EXPECT_EQ(app.app->payloads("app-mode"),
              (std::vector<json::OrderedJson>{"performance", "gaming"}));
}

TEST(AppAuditServicesDeathTest, EndsWithCodeZeroOnlyAfterTheSaveInProgress) {
    test::TestApp app;
    const auto marker = app.data_dir.path() / "save-finished";
    EXPECT_EXIT(
        {
            AppAuditServices services(app.app);
            std::atomic<bool> saving{false};
            // Stands for a save in progress: it holds the store's save lock.
            std::thread save([&] {
                // The lock is held until the lambda returns, which is after the marker has been
                // written and closed.
                auto held = app.state().pipeline->vector_store->hold_saves();
                // Set only once the lock is held, so `end_process` cannot run ahead of the save.
                saving = true;
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                std::ofstream(marker) << "whole";
            });
            if (!test::eventually([&] { return saving.load(); }, std::chrono::seconds(60)))
                std::_Exit(2);
            services.end_process();
        },
        testing::ExitedWithCode(0), ".*");
    // The file carries the child's result to the parent. Had the child ended during the 300 ms
    // pause, the marker would not exist.
    EXPECT_TRUE(std::filesystem::exists(marker));
}

}  // namespace
}  // namespace app_lib::perf_audit
