// dlopen probe of libcuda: cuInit, then cuDeviceGetCount.
#include "platform/cuda_probe.h"

#include <dlfcn.h>

namespace app_lib::platform {
namespace {

using CuResult = int;
using CuInitFn = CuResult (*)(unsigned int);
using CuDeviceGetCountFn = CuResult (*)(int*);
using CuGetErrorTextFn = CuResult (*)(CuResult, const char**);

constexpr CuResult kCudaSuccess = 0;
constexpr CuResult kCudaErrorNoDevice = 100;

// The driver's own name and description of an error code, when it can give them.
std::string describe(void* library, CuResult code) {
    auto text_of = [&](const char* symbol) -> std::string {
        auto fn = reinterpret_cast<CuGetErrorTextFn>(dlsym(library, symbol));
        const char* text = nullptr;
        if (!fn || fn(code, &text) != kCudaSuccess || !text) return {};
        return text;
    };
    std::string name = text_of("cuGetErrorName");
    std::string description = text_of("cuGetErrorString");
    if (name.empty()) name = fmt::format("CUDA error {}", code);
    return description.empty() ? name : fmt::format("{} ({})", name, description);
}

Error driver_error(void* library, const char* call, CuResult code) {
    // "no device" keeps a machine whose driver sees no GPU apart from a broken driver.
    if (code == kCudaErrorNoDevice)
        return Error(fmt::format("{}: no device ({})", call, describe(library, code)));
    return Error(fmt::format("{} failed: {}", call, describe(library, code)));
}

}  // namespace

Result<int> probe_cuda_device_count() {
    // The library stays loaded once opened: unloading the driver after cuInit is
    // not supported by it, and every later probe finds it again at no cost.
    void* library = dlopen("libcuda.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!library) library = dlopen("libcuda.so", RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail("CUDA driver library not found (libcuda.so.1)");

    auto init = reinterpret_cast<CuInitFn>(dlsym(library, "cuInit"));
    auto get_count = reinterpret_cast<CuDeviceGetCountFn>(dlsym(library, "cuDeviceGetCount"));
    if (!init || !get_count) return fail("CUDA driver library lacks cuInit or cuDeviceGetCount");

    if (CuResult code = init(0); code != kCudaSuccess)
        return fail(driver_error(library, "cuInit", code));
    int count = 0;
    if (CuResult code = get_count(&count); code != kCudaSuccess) {
        return fail(driver_error(library, "cuDeviceGetCount", code));
    }
    return count;
}

}  // namespace app_lib::platform
