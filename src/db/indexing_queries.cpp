#include "db/indexing_queries.h"

namespace app_lib::db {

Status set_content_hashes(Database& db, std::span<const FileContentHash> hashes) {
    if (hashes.empty()) return {};
    auto connection = db.connection();
    if (!connection) return fail(connection.error());
    auto transaction = Transaction::begin(**connection);
    if (!transaction) return fail(transaction.error());
    auto update = (*connection)->prepare("UPDATE files SET content_hash = ? WHERE id = ?");
    if (!update) return fail(update.error());
    for (const FileContentHash& hash : hashes) {
        update->reset();
        if (auto bound = update->bind_all(hash.content_hash, hash.file_id); !bound) return bound;
        if (auto done = update->run(); !done) return done;
    }
    return transaction->commit();
}

}  // namespace app_lib::db
