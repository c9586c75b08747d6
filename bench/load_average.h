// The machine's one-minute load average, printed beside timings so that a
// figure taken on a busy machine is read as such.
#pragma once

#include <cstdlib>

namespace app_lib::bench {

inline double load_average() {
    double loads[1] = {0};
    return getloadavg(loads, 1) == 1 ? loads[0] : -1;
}

}  // namespace app_lib::bench
