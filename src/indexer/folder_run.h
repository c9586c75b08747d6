// The folder indexing run: walks one folder, skips files whose content is
// unchanged, extracts the others on the blocking pool under a time limit,
// enriches, chunks and stores them, embeds their chunks in batches, and keeps
// the vector files and the folder's statistics current. Between files it
// obeys the indexing control (pause, stop) and the folder's active hours, and
// it reports `indexing-progress` from first step to last. The index queue
// runs it for one folder at a time.
#pragma once

#include <string>

#include "indexer/indexing_control.h"
#include "indexer/pipeline.h"
#include "indexer/records.h"
#include "lib/error.h"
#include "lib/runtime.h"

namespace app_lib::indexer {

// How a run that went through its folder ended.
enum class RunEnd {
    complete,  // every file is in the index, or could not be read
    stopped,   // by the user
    // Files or their vectors could not be stored: the folder is not complete,
    // and a later run stores them.
    incomplete,
    incomplete_for_want_of_room,  // every such failure was a full disk
};

// A failure of one file is logged and counted, and the run goes on. A folder
// that cannot be read is an error, reported with the stage "error", as is the
// end of a run that could not store every file. `stop`: the flag the run took
// from `control` when it was picked.
Result<RunEnd> index_folder(const IndexingPipeline& pipeline, const ProgressReporter& reporter,
                            const std::string& folder, const IndexingSwitch& control,
                            runtime::CancelFlag stop);

}  // namespace app_lib::indexer
