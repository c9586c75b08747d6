// Device choice: force-CPU, the classification of GPU failures into reasons, and
// the warning line, driven by fake CUDA probes.
#include <gtest/gtest.h>

#include "ml/device.h"

namespace app_lib::ml {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

// The probe sets a flag when it runs, which separates a probe that was never called from one whose
// answer was dropped. It would report one device, and the choice must still be the CPU with no
// fallback reason, since a forced CPU is not a fallback.
TEST(SelectDevice, ForceCpuSkipsTheProbeAndLogsNothing) {
    bool probed = false;
    CaptureStdout();
    DeviceChoice choice = select_device(true, [&]() -> Result<int> {
        probed = true;
        return 1;
    });
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_FALSE(probed);
    EXPECT_EQ(choice.device, Device::cpu());
    EXPECT_EQ(choice.fallback_reason, std::nullopt);
}

// Three things are checked per case: the device, the reason and the warning line. The reason comes
// from a case-insensitive search of the error text in a fixed order: "not found" wins over
// "driver", so "Driver says: not found" reads as a missing GPU, while "CUDA Driver too old" reads
// as a driver issue.
TEST(SelectDevice, EveryProbeOutcomeFallsBackToTheCpuWithItsReason) {
    struct Case {
        const char* name;
        Result<int> probe;
        std::string error;  // what the warning line names
        std::string reason;
    } cases[] = {
        {"no driver", fail("CUDA driver library not found (libcuda.so.1)"),
         "CUDA driver library not found (libcuda.so.1)", "No NVIDIA GPU detected"},
        {"driver without devices", 0, "no device: the CUDA driver reports no CUDA-capable device",
         "No NVIDIA GPU detected"},
        {"devices present", 2,
         "2 CUDA device(s) present, but this build runs models on the CPU (no GPU compute "
         "back-end)",
         "GPU unavailable: 2 CUDA device(s) present, but this build runs models on the CPU (no GPU "
         "compute "
         "back-end)"},
        {"capital letters", fail("Device NOT FOUND"), "Device NOT FOUND", "No NVIDIA GPU detected"},
        {"first test wins", fail("Driver says: not found"), "Driver says: not found",
         "No NVIDIA GPU detected"},
        {"driver", fail("CUDA Driver too old"), "CUDA Driver too old",
         "GPU driver issue: CUDA Driver too old"},
        {"version", fail("PTX VERSION mismatch"), "PTX VERSION mismatch",
         "GPU driver issue: PTX VERSION mismatch"},
        {"other", fail("Out Of Memory"), "Out Of Memory", "GPU unavailable: Out Of Memory"},
    };
    for (const auto& c : cases) {
        CaptureStdout();
        DeviceChoice choice = select_device(false, [&] { return c.probe; });
        std::string logged = GetCapturedStdout();
        EXPECT_EQ(choice.device, Device::cpu()) << c.name;
        EXPECT_FALSE(choice.device.is_cuda()) << c.name;
        EXPECT_EQ(choice.fallback_reason, c.reason) << c.name;
        // The search accepts anything logged before the message, but the closing newline in the
        // pattern means nothing may follow the error text on its line.
        EXPECT_NE(
            logged.find("CUDA device creation failed, falling back to CPU: " + c.error + "\n"),
            std::string::npos)
            << c.name << ": " << logged;
    }
}

TEST(SelectDevice, LowerCasingIsFullUnicodeCaseMapping) {
    // Full lower-casing maps U+0130 to "i" plus a combining dot, so "DRİVER" does
    // not read as "driver", while "Ä" lower-cases without disturbing "version".
    struct Case {
        std::string error, reason;
    } cases[] = {
        {"DRİVER FAULT", "GPU unavailable: DRİVER FAULT"},
        {"ÄVERSION", "GPU driver issue: ÄVERSION"},
    };
    for (const auto& c : cases) {
        // The return type is spelled out so that the failure converts to Result<int> on return.
        // The expected reasons keep the original capitals, as lower-casing serves the search
        // alone.
        DeviceChoice choice = select_device(false, [&]() -> Result<int> { return fail(c.error); });
        EXPECT_EQ(choice.fallback_reason, c.reason) << c.error;
    }
}

// The outcome depends on the machine, so the test asserts just what holds with or without a
// driver: the CPU and some non-empty reason.
TEST(SelectDevice, TheRealProbeRunsModelsOnTheCpu) {
    DeviceChoice choice = select_device(false);
    EXPECT_EQ(choice.device.type_name(), "cpu");
    ASSERT_TRUE(choice.fallback_reason.has_value());
    EXPECT_FALSE(choice.fallback_reason->empty());
}

}  // namespace
}  // namespace app_lib::ml
