// The reconcile of one watched folder with the disk, after a time in which
// the watcher did not report its changes: indexes the files that are new or
// were modified after they were indexed through the file indexer (as the
// watcher does), removes the files that are gone,
// saves the vector files when anything changed and reports "sweeping"
// progress. It gives way to the index queue and obeys a stop. Run by the
// sweep for each qualifying folder, by a folder's watcher switch, and by the
// watcher when changes were lost.
#pragma once

#include <string>

namespace app_lib::index_queue {

class IndexingHost;

// How the reconcile of a folder ended.
enum class ReconcileEnd {
    complete,  // the index of the folder agrees with the disk
    gave_way,  // the folder is queued, or the queue gained an entry midway
    skipped,   // not now: another app mode, outside its active hours, not fully
               // indexed, or the folder cannot be read
    stopped,   // by the indexing control, which leaves the folder marked for indexing
};

// Never fails: every failure is logged.
ReconcileEnd sweep_folder(IndexingHost& app, const std::string& folder);

}  // namespace app_lib::index_queue
