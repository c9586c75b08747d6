// Read-only commands over one indexed file (its chunks, metadata and OCR word
// boxes) and over the metadata values of the whole index.
#include "commands/registry.h"

namespace app_lib::commands {
namespace {

using app::AppHandle;
using app::CommandArgs;
using app::CommandResult;

// The key source_location is present even for a chunk without one, with null as its value.
json::OrderedJson chunk_json(const db::ChunkRow& chunk) {
    json::OrderedJson object;
    object["chunk_index"] = chunk.chunk_index;
    object["source_location"] =
        chunk.source_location ? json::OrderedJson(*chunk.source_location) : nullptr;
    object["text"] = chunk.text;
    return object;
}

// The stored metadata as JSON; null for a NULL column or text that is not JSON.
json::OrderedJson parsed_metadata(const db::FileRow& file) {
    if (!file.metadata_json) return nullptr;
    auto parsed = json::parse_strict_ordered(*file.metadata_json);
    // A parse failure is dropped here, so callers can't tell broken text from a NULL column; both
    // arrive as null.
    return parsed ? std::move(*parsed) : json::OrderedJson(nullptr);
}

// An id without a row is no error: the answer is then an object whose one key, metadata, is null.
// A failed read of the database does fail the command.
CommandResult file_metadata(const CommandArgs& args, AppHandle& app) {
    auto file = app.state().db->get_file_by_id(args.integer("fileId"));
    if (!file) return fail(file.error());
    json::OrderedJson answer;
    if (!*file) {
        answer["metadata"] = nullptr;
        return answer;
    }
    json::OrderedJson metadata = parsed_metadata(**file);
    // Removing by key needs an object; null, or stored JSON of another type such as [1, 2], goes
    // into the answer unchanged.
    if (metadata.is_object()) {
        // Shown elsewhere, or too large for a details view.
        for (const char* key : {"summary", "ai_caption", "ocr_words"}) metadata.erase(key);
    }
    answer["chunk_count"] = (*file)->chunk_count;
    answer["indexed_at"] = (*file)->indexed_at;
    answer["metadata"] = std::move(metadata);
    answer["modified_at"] = (*file)->modified_at;
    answer["size_bytes"] = (*file)->size_bytes;
    return answer;
}

// Serves the ocr_words value that get_file_metadata strips. The value goes out as stored, with no
// check that it is a list.
CommandResult ocr_words(const CommandArgs& args, AppHandle& app) {
    auto file = app.state().db->get_file_by_id(args.integer("fileId"));
    if (!file) return fail(file.error());
    if (!*file) return json::OrderedJson::array();
    json::OrderedJson metadata = parsed_metadata(**file);
    // Both tests come before the lookup by key, so a file without word boxes gives [] like an
    // unknown id, not null.
    if (!metadata.is_object() || !metadata.contains("ocr_words")) return json::OrderedJson::array();
    return metadata["ocr_words"];
}

}  // namespace

void add_file_detail_commands(app::HandlerTable& table) {
    table["get_file_chunks"] = [](const CommandArgs& args, AppHandle& app) -> CommandResult {
        auto chunks = app.state().db->get_chunks_for_file(args.integer("fileId"));
        if (!chunks) return fail(chunks.error());
        // Starts as an array so that a result without chunks is answered as [] and not null.
        json::OrderedJson list = json::OrderedJson::array();
        for (const db::ChunkRow& chunk : *chunks) list.push_back(chunk_json(chunk));
        return list;
    };
    table["get_file_metadata"] = file_metadata;
    table["get_ocr_words"] = ocr_words;
    table["get_distinct_metadata_values"] = [](const CommandArgs& args,
                                               AppHandle& app) -> CommandResult {
        auto values = app.state().db->distinct_metadata_values(args.text("field"));
        if (!values) return fail(values.error());
        return json::OrderedJson(*values);
    };
}

}  // namespace app_lib::commands
