// Run-time probe of the NVIDIA driver: loads the CUDA driver library with dlopen
// (nothing links against it, so the program starts on machines without it) and
// asks how many CUDA devices it sees. Used by the device choice of the model loaders.
#pragma once

#include "lib/error.h"

namespace app_lib::platform {

// The number of CUDA devices the driver reports (0 when it reports none), or an
// error naming what failed: the driver library missing, a missing entry point,
// or the driver's own error from cuInit or cuDeviceGetCount.
Result<int> probe_cuda_device_count();

}  // namespace app_lib::platform
