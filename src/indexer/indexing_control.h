// The shared indexing switch that commands, the tray and the app-mode switch
// write and a folder run obeys between files (the sweep obeys stop only).
#pragma once

#include <atomic>
#include <cstdint>

namespace app_lib::indexer {

enum class IndexingControl : std::uint8_t { run = 0, pause = 1, stop = 2 };

// Read and written without a lock.
using IndexingControlCell = std::atomic<IndexingControl>;

}  // namespace app_lib::indexer
