// Extension dispatch. Image files of formats without EXIF support and
// unsupported files are described by name only and never opened.
#include "indexer/extractor/extractor.h"

#include <array>
#include <optional>

#include "indexer/extractor/docx.h"
#include "indexer/extractor/email.h"
#include "indexer/extractor/epub.h"
#include "indexer/extractor/html.h"
#include "indexer/extractor/image_metadata.h"
#include "indexer/extractor/latex.h"
#include "indexer/extractor/media_tags.h"
#include "indexer/extractor/odf.h"
#include "indexer/extractor/pdf.h"
#include "indexer/extractor/pptx.h"
#include "indexer/extractor/rtf.h"
#include "indexer/extractor/spreadsheet.h"
#include "indexer/extractor/text_file.h"
#include "lib/utf8.h"

namespace app_lib::indexer::extractor {
namespace {

// image_metadata opens the file, while image_file describes it by name alone. Each enumerator
// needs its case in extract_routed, and is_own_code must list those that use no format library.
enum class Handler {
    pdf,
    docx,
    pptx,
    odf,
    epub,
    latex,
    email,
    html,
    rtf,
    spreadsheet,
    image_metadata,
    image_file,
    audio,
    video,
    plain_text,
};

struct ExtensionRoute {
    std::string_view extension;
    Handler handler;
};

// Extensions are written in lower case and without the dot, since route_of lowers the file's
// extension before the lookup. This table is searched before the plain-text list, so an entry here
// wins if an extension stands in both.
constexpr auto routes = std::to_array<ExtensionRoute>({
    {"pdf", Handler::pdf},
    {"docx", Handler::docx},
    {"pptx", Handler::pptx},
    {"odt", Handler::odf},
    {"ods", Handler::odf},
    {"odp", Handler::odf},
    {"epub", Handler::epub},
    {"tex", Handler::latex},
    {"latex", Handler::latex},
    {"eml", Handler::email},
    {"htm", Handler::html},
    {"html", Handler::html},
    {"rtf", Handler::rtf},
    {"xls", Handler::spreadsheet},
    {"xlsx", Handler::spreadsheet},
    {"jpg", Handler::image_metadata},
    {"jpeg", Handler::image_metadata},
    {"tif", Handler::image_metadata},
    {"tiff", Handler::image_metadata},
    {"png", Handler::image_file},
    {"gif", Handler::image_file},
    {"bmp", Handler::image_file},
    {"raw", Handler::image_file},
    {"cr2", Handler::image_file},
    {"nef", Handler::image_file},
    {"arw", Handler::image_file},
    {"webp", Handler::image_file},
    {"heic", Handler::image_file},
    {"mp3", Handler::audio},
    {"wav", Handler::audio},
    {"aac", Handler::audio},
    {"ogg", Handler::audio},
    {"wma", Handler::audio},
    {"m4a", Handler::audio},
    {"flac", Handler::audio},
    {"opus", Handler::audio},
    {"mp4", Handler::video},
    {"mkv", Handler::video},
    {"avi", Handler::video},
    {"mov", Handler::video},
    {"wmv", Handler::video},
    {"flv", Handler::video},
    {"webm", Handler::video},
});

// XML and SVG are read as they are, markup included.
constexpr auto plain_text_extensions = std::to_array<std::string_view>({
    "c",    "h",    "m",    "r",    "md",    "py",    "js",    "ts",      "rs",
    "go",   "cs",   "rb",   "kt",   "sh",    "pl",    "ex",    "tf",      "txt",
    "csv",  "xml",  "svg",  "log",  "yml",   "ini",   "cfg",   "env",     "tsx",
    "jsx",  "cpp",  "hpp",  "php",  "ps1",   "sql",   "lua",   "zig",     "nim",
    "exs",  "clj",  "css",  "hcl",  "json",  "yaml",  "toml",  "conf",    "java",
    "bash", "dart", "scss", "less", "swift", "scala", "proto", "graphql", "gitignore",
});

// Compared with the whole lowered file name: "README" and "Makefile" match, "Makefile.old" does
// not.
constexpr auto plain_text_names = std::to_array<std::string_view>({
    "readme",
    "license",
    "makefile",
    "changelog",
    "dockerfile",
});

// Expects a lowered extension. The empty one, from a name ending in a dot, is in neither table and
// gives no handler.
std::optional<Handler> handler_for(std::string_view extension) {
    for (const ExtensionRoute& route : routes) {
        if (route.extension == extension) return route.handler;
    }
    for (std::string_view plain : plain_text_extensions) {
        if (plain == extension) return Handler::plain_text;
    }
    return std::nullopt;
}

// The part after the last dot; none when there is no dot or the only dot
// leads the name (".gitignore"); empty for a name ending in a dot.
std::optional<std::string_view> extension_of(std::string_view file_name) {
    // "archive.tar.gz" gives "gz". The result is a view into the file name and must not outlive
    // it.
    std::size_t dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return file_name.substr(dot + 1);
}

Result<ExtractedContent> plain_text(const std::filesystem::path& path) {
    auto text = read_text_file(path);
    if (!text) return fail(text.error());
    // Leaving the metadata out is what marks the content as plain text.
    return ExtractedContent{std::move(*text), std::nullopt};
}

// The text keeps the name's case while the format is the lowered extension: "Photo.PNG" gives
// "Image file: Photo.PNG" and the format "png".
ExtractedContent image_file(const std::string& file_name, const std::string& extension) {
    return {"Image file: " + file_name, nlohmann::json{{"type", "image"}, {"format", extension}}};
}

// For /home/docs/data.xyz the text is "File: data.xyz Location: /home/docs" and the format "xyz".
// The format is an empty string when the name has no extension.
ExtractedContent unsupported(const std::filesystem::path& path, const std::string& file_name,
                             const std::string& extension) {
    return {"File: " + file_name + " Location: " + utf8::path_to_display(path.parent_path()),
            nlohmann::json{{"type", "unsupported"}, {"format", extension}}};
}

// Where one file goes: its handler, or none for a plain-text name (handler
// plain_text) or an unsupported file.
struct Route {
    // The name in its display form and original case, as the descriptions show it.
    std::string file_name;
    std::string extension;  // lower-cased
    std::optional<Handler> handler;
};

Route route_of(const std::filesystem::path& path) {
    Route route{utf8::path_to_display(path.filename()), {}, std::nullopt};
    // The extension is a view into route.file_name, so that string must not change before the
    // lowered copy is made.
    auto raw_extension = extension_of(route.file_name);
    if (raw_extension) {
        route.extension = utf8::to_lower(*raw_extension);
        route.handler = handler_for(route.extension);
    }
    // Names count only when the extension found no handler, so "readme.pdf" still goes to the PDF
    // extractor. A file that matches neither way keeps no handler and is later described as
    // unsupported.
    if (!route.handler) {
        const std::string lower_name = utf8::to_lower(route.file_name);
        for (std::string_view name : plain_text_names) {
            if (name == lower_name) route.handler = Handler::plain_text;
        }
    }
    return route;
}

// The handlers that run only our own code on the file.
bool is_own_code(std::optional<Handler> handler) {
    // A file without a handler counts too, because it is only described and not opened. The PDF
    // handler must stay out of this list: extract_without_format_library passes no OCR factory,
    // and that case dereferences it.
    return !handler || *handler == Handler::plain_text || *handler == Handler::latex ||
           *handler == Handler::image_file;
}

// ocr may be null for every handler but pdf, the one case that uses it; cancel is likewise passed
// on only there.
Result<ExtractedContent> extract_routed(const std::filesystem::path& path, const Route& route,
                                        platform::OcrEngineFactory* ocr,
                                        const runtime::CancelFlag& cancel) {
    // Has to come before the switch, which dereferences the handler.
    if (!route.handler) return unsupported(path, route.file_name, route.extension);
    switch (*route.handler) {
        case Handler::pdf:
            return extract_pdf(path, *ocr, cancel);
        case Handler::docx:
            return extract_docx(path);
        case Handler::pptx:
            return extract_pptx(path);
        case Handler::odf:
            return extract_odf(path);
        case Handler::epub:
            return extract_epub(path);
        case Handler::latex:
            return extract_latex(path);
        case Handler::email:
            return extract_email(path);
        case Handler::html:
            return extract_html(path);
        case Handler::rtf:
            return extract_rtf(path);
        case Handler::spreadsheet:
            return extract_spreadsheet(path);
        case Handler::image_metadata:
            return extract_image_metadata(path);
        case Handler::image_file:
            return image_file(route.file_name, route.extension);
        case Handler::audio:
            return extract_audio_tags(path);
        case Handler::video:
            return extract_video_info(path);
        case Handler::plain_text:
            return plain_text(path);
    }
    // Reached only by a handler value outside the enumerators; the file is then described like an
    // unsupported one.
    return unsupported(path, route.file_name, route.extension);
}

}  // namespace

// Routing looks at the path's name alone, so a file whose extension does not fit its content still
// goes to the extractor of that extension.
Result<ExtractedContent> extract_file(const std::filesystem::path& path,
                                      platform::OcrEngineFactory& ocr,
                                      const runtime::CancelFlag& cancel) {
    return extract_routed(path, route_of(path), &ocr, cancel);
}

// The outer optional is empty when the file needs a format library, as "report.pdf" does, and
// nothing has been read then. Otherwise it holds the finished result, which can itself be an
// error, for instance when "notes.txt" cannot be read.
std::optional<Result<ExtractedContent>> extract_without_format_library(
    const std::filesystem::path& path) {
    const Route route = route_of(path);
    if (!is_own_code(route.handler)) return std::nullopt;
    // The null factory is never dereferenced, as is_own_code has turned PDF files away above.
    return extract_routed(path, route, nullptr, {});
}

}  // namespace app_lib::indexer::extractor
