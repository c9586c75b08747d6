// Replies are one status byte ('+' success, '-' error) and then the payload:
// the content, the recognised text, or the error's text. The content is its
// text's length (8 bytes, little-endian), the text, then the metadata's JSON
// (nothing when absent): the text, up to megabytes, is copied, not escaped.
#include "indexer/extractor/extraction_worker.h"

#include <cstdint>
#include <exception>
#include <new>

#include "indexer/extractor/extractor.h"
#include "indexer/extractor/ocr.h"
#include "lib/json.h"

namespace app_lib::indexer::extractor {
namespace {

std::string success(std::string_view payload) {
    std::string reply = "+";
    reply += payload;
    return reply;
}

std::string failure(std::string_view message) {
    std::string reply = "-";
    reply += message;
    return reply;
}

// The length in front tells the reader where the text ends and the metadata begins, whatever bytes
// the text holds. A text of 300 bytes is announced as 2C 01 and six zero bytes.
std::string content_reply(const ExtractedContent& content) {
    std::string reply = "+";
    std::uint64_t size = content.text.size();
    for (int i = 0; i < 8; ++i, size >>= 8) reply += static_cast<char>(size & 0xFF);
    reply += content.text;
    if (content.metadata) reply += json::dump(*content.metadata);
    return reply;
}

// Failures that the extractors return become "-" replies here; exceptions pass through to
// answer_worker_request.
std::string run(WorkerOperation operation, const std::filesystem::path& path,
                platform::OcrEngineFactory& engines) {
    switch (operation) {
        case WorkerOperation::extract_file: {
            auto content = extract_file(path, engines);
            return content ? content_reply(*content) : failure(content.error().message());
        }
        case WorkerOperation::ocr_image_file: {
            auto text = ocr_image_file(path, engines);
            return text ? success(*text) : failure(text.error().message());
        }
    }
    return failure("unknown request");
}

// The payload of a reply, or its error.
Result<std::string_view> payload_of(std::string_view reply) {
    if (reply.starts_with('+')) return reply.substr(1);
    if (reply.starts_with('-')) return fail(std::string(reply.substr(1)));
    return fail("the extractor sent a reply that cannot be read");
}

}  // namespace

// The enumerator's own character is the operation byte, so extracting /tmp/a.pdf is requested as
// "x/tmp/a.pdf".
std::string worker_request(WorkerOperation operation, const std::filesystem::path& path) {
    std::string request(1, static_cast<char>(operation));
    request += path.native();
    return request;
}

std::string answer_worker_request(std::string_view request, platform::OcrEngineFactory& engines) {
    if (request.empty()) return failure("empty request");
    const auto operation = static_cast<WorkerOperation>(request.front());
    // The cast accepts any byte, so the value is checked before run uses it.
    if (operation != WorkerOperation::extract_file &&
        operation != WorkerOperation::ocr_image_file) {
        return failure("unknown request");
    }
    try {
        // bad_alloc derives from std::exception, so its handler has to come first to give its own
        // message.
        return run(operation, std::filesystem::path(std::string(request.substr(1))), engines);
    } catch (const std::bad_alloc&) {
        return failure("out of memory");
    } catch (const std::exception& error) {
        return failure(error.what());
    } catch (...) {
        return failure("unknown exception");
    }
}

Result<ExtractedContent> read_extraction_reply(std::string_view reply) {
    auto payload = payload_of(reply);
    if (!payload) return fail(payload.error());
    constexpr std::string_view unreadable = "the extractor's reply cannot be read";
    if (payload->size() < 8) return fail(std::string(unreadable));
    std::uint64_t size = 0;
    // Starts at the highest byte, the reverse of content_reply: 2C 01 and six zeros give 300
    // again. The unsigned cast keeps bytes from 0x80 up from being sign-extended.
    for (int i = 7; i >= 0; --i) size = (size << 8) | static_cast<unsigned char>((*payload)[i]);
    payload->remove_prefix(8);
    // Without this test a reply cut short would pass as a shorter text, because substr clamps the
    // length.
    if (size > payload->size()) return fail(std::string(unreadable));
    ExtractedContent content{std::string(payload->substr(0, size)), std::nullopt};
    const std::string_view metadata = payload->substr(size);
    // Nothing after the text means that the content had no metadata, which is not an error.
    if (metadata.empty()) return content;
    auto value = json::parse_strict(metadata);
    if (!value || !value->is_object()) return fail(std::string(unreadable));
    content.metadata = std::move(*value);
    return content;
}

// There is no length here: everything after the status byte is the text, and it may be empty.
Result<std::string> read_ocr_reply(std::string_view reply) {
    auto payload = payload_of(reply);
    if (!payload) return fail(payload.error());
    return std::string(*payload);
}

}  // namespace app_lib::indexer::extractor
