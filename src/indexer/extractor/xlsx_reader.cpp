// xlsx workbooks: xl/workbook.xml lists the sheets, its relationships part
// names each sheet's part, xl/sharedStrings.xml holds the shared texts. These
// small parts are read whole; the sheets stream (xlsx_sheet_parser.h).
// xl/styles.xml says which cell styles show numbers as dates or times.
// Element names are matched without their namespace prefix.
#include <deque>
#include <unordered_map>

#include <pugixml.hpp>

#include "indexer/extractor/refusal.h"
#include "indexer/extractor/spreadsheet_reader.h"
#include "indexer/extractor/xlsx_sheet_parser.h"
#include "indexer/extractor/zip_archive.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

// Default parsing drops text that is only white space. The added flag keeps it where it is an
// element's sole content, so a shared text of one space stays a space.
constexpr unsigned xml_parse_options = pugi::parse_default | pugi::parse_ws_pcdata_single;

std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// Gives the first match, or a null node. pugixml lets a null node be queried further (no children,
// empty attribute values), so callers chain lookups through optional elements without checking
// each step.
pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node node : parent.children()) {
        if (local_name(node) == name) return node;
    }
    return {};
}

// A part's text parsed in place: the document's strings point into `xml`.
struct XmlPart {
    // Declared before the document so that it is destroyed after it; it must not change once
    // parsed.
    std::string xml;
    pugi::xml_document document;
};

Result<std::unique_ptr<XmlPart>> load_part(ZipArchive& archive, std::string_view name) {
    auto entry = archive.open_entry(name);
    if (!entry) return fail("missing or unreadable part {}", name);
    auto xml = entry->read_text();
    if (!xml) return fail(xml.error());
    auto part = std::make_unique<XmlPart>();
    // The text reaches its final place on the heap before it is parsed. Moving the string
    // afterwards could leave the document's pointers dangling, while moving the unique_ptr leaves
    // both where they are.
    part->xml = std::move(*xml);
    auto parsed =
        part->document.load_buffer_inplace(part->xml.data(), part->xml.size(), xml_parse_options);
    if (!parsed) return fail("part {} is not well-formed XML: {}", name, parsed.description());
    return part;
}

// The text of a string item: its own <t>, or its runs' <t> joined; phonetic
// runs are left out. Single-piece texts point into the document.
std::string_view string_item_text(const pugi::xml_node& item, std::deque<std::string>& owned) {
    // A direct "t" wins even when it is empty; the runs are then not looked at.
    if (pugi::xml_node t = child(item, "t")) return t.child_value();
    std::string joined;
    for (pugi::xml_node run : item.children()) {
        if (local_name(run) == "r") joined += child(run, "t").child_value();
    }
    // Runs "Net " and "total" give "Net total", which stands nowhere in the document as one piece,
    // so it needs storage of its own. A deque leaves its elements in place as it grows; a vector
    // would move them and break the views already handed out.
    return owned.emplace_back(std::move(joined));
}

class XlsxWorkbook final : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
        auto bytes = platform::read_whole_file(path);
        if (!bytes) return fail(bytes.error());
        auto archive = ZipArchive::open(std::move(*bytes));
        if (!archive) return fail(archive.error());
        auto workbook = std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(std::move(*archive)));
        // Only failures in the workbook's own parts are marked as damage; a file or archive that
        // cannot be opened keeps its own error.
        if (auto status = workbook->read_workbook(); !status) return fail(damaged(status.error()));
        return std::unique_ptr<Workbook>(std::move(workbook));
    }

    const std::vector<std::string>& sheet_names() const override { return sheet_names_; }

    Status read_sheet(std::size_t index, const RowSink& sink) override {
        // `index` is a position in sheet_names(), which the caller keeps in range.
        const std::string& name = sheet_parts_[index];
        auto entry = archive_.open_entry(name);
        if (!entry) return fail("missing or unreadable part {}", name);
        XlsxSheetParser parser({shared_strings_, style_date_forms_, date_1904_}, sink);
        constexpr std::size_t piece_bytes = 256 * 1024;
        std::string piece;
        while (true) {
            piece.clear();
            auto got = entry->read_chunk(piece, piece_bytes);
            if (!got) return fail(got.error());
            // A read of 0 bytes is the end of the entry. That empty piece still goes to the parser
            // with `last` set, because only then can XML that breaks off midway be reported.
            // `feed` then gives false, which ends the loop; it also does so when the sink wants no
            // more rows, which counts as success.
            auto more = parser.feed(piece, *got == 0);
            if (!more) return fail(more.error().context(fmt::format("part {}", name)));
            if (!*more) return {};
        }
    }

  private:
    explicit XlsxWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

    Status read_workbook() {
        auto workbook = load_part(archive_, "xl/workbook.xml");
        if (!workbook) return fail(workbook.error());
        auto relationships = load_part(archive_, "xl/_rels/workbook.xml.rels");
        if (!relationships) return fail(relationships.error());

        // The keys are views into the relationships document, so lookups work only while
        // `relationships` is alive.
        std::unordered_map<std::string_view, std::string> targets;
        std::string shared_strings_part = "xl/sharedStrings.xml";
        std::string styles_part = "xl/styles.xml";
        for (pugi::xml_node rel : child((*relationships)->document, "Relationships").children()) {
            std::string target = part_name(rel.attribute("Target").value());
            const std::string_view type = rel.attribute("Type").value();
            // Only the end of the type is compared, so the address before it does not matter.
            // Without such a relationship the default part names above stand.
            if (type.ends_with("/sharedStrings")) shared_strings_part = target;
            if (type.ends_with("/styles")) styles_part = target;
            // Comes last because it moves `target` away. When an id is repeated, the first target
            // stays.
            targets.emplace(rel.attribute("Id").value(), std::move(target));
        }
        const pugi::xml_node root = child((*workbook)->document, "workbook");
        const std::string_view date_1904 = child(root, "workbookPr").attribute("date1904").value();
        date_1904_ = date_1904 == "1" || date_1904 == "true";
        for (pugi::xml_node sheet : child(root, "sheets").children()) {
            if (local_name(sheet) != "sheet") continue;
            std::string_view id;
            // The prefix of the relationship id is the file's own choice, so any prefixed "id" is
            // taken. The sheet's "sheetId" has no colon and does not match.
            for (pugi::xml_attribute attribute : sheet.attributes()) {
                std::string_view name = attribute.name();
                if (name == "r:id" || name.ends_with(":id")) id = attribute.value();
            }
            auto target = targets.find(id);
            sheet_names_.emplace_back(sheet.attribute("name").value());
            // An id without a target still adds an entry: names and parts must keep the same
            // positions, and one bad sheet does not stop the workbook from opening.
            sheet_parts_.push_back(target == targets.end() ? std::string() : target->second);
        }
        if (auto status = read_styles(styles_part); !status) return status;
        return read_shared_strings(shared_strings_part);
    }

    // The date form of each cell style (a cell's "s" attribute), from its
    // number format: one of the part's own, else a built-in one. A workbook
    // without styles shows every number as a number; damaged styles fail.
    Status read_styles(const std::string& name) {
        if (!archive_.find(name)) return {};
        auto part = load_part(archive_, name);
        if (!part) return fail(part.error());
        const pugi::xml_node style_sheet = child((*part)->document, "styleSheet");
        // Filled before the cell styles are walked, since those give only a format's id.
        std::unordered_map<std::uint32_t, DateForm> format_forms;
        for (pugi::xml_node format : child(style_sheet, "numFmts").children()) {
            if (local_name(format) != "numFmt") continue;
            format_forms[format.attribute("numFmtId").as_uint()] =
                date_form_of_code(format.attribute("formatCode").value());
        }
        for (pugi::xml_node xf : child(style_sheet, "cellXfs").children()) {
            if (local_name(xf) != "xf") continue;
            const std::uint32_t id = xf.attribute("numFmtId").as_uint();
            const auto own = format_forms.find(id);
            // One entry per "xf" in file order, because a cell's "s" is a position in this list.
            // With styles of format ids 0 and 164, and a "numFmt" 164 of "yyyy-mm-dd", s="1" gets
            // the form of that code, while s="0" gets that of built-in format 0.
            style_date_forms_.push_back(own != format_forms.end() ? own->second
                                                                  : date_form_of_builtin(id));
        }
        return {};
    }

    // A workbook without shared texts is fine; a damaged table is not.
    Status read_shared_strings(const std::string& name) {
        if (!archive_.find(name)) return {};
        auto part = load_part(archive_, name);
        if (!part) return fail(part.error());
        // Kept for the workbook's life before any view is taken, as `shared_strings_` points into
        // this document.
        shared_strings_storage_ = std::move(*part);
        for (pugi::xml_node item : child(shared_strings_storage_->document, "sst").children()) {
            if (local_name(item) == "si") {
                // Empty items are added too: cells name a text by its position, so leaving one out
                // would shift all that follow.
                shared_strings_.push_back(string_item_text(item, shared_strings_owned_));
            }
        }
        return {};
    }

    // Relationship targets are relative to xl/ unless they start with "/".
    static std::string part_name(std::string_view target) {
        // Archive entries are named without a leading slash: "/xl/worksheets/sheet1.xml" and
        // "worksheets/sheet1.xml" both become "xl/worksheets/sheet1.xml".
        if (target.starts_with('/')) return std::string(target.substr(1));
        return "xl/" + std::string(target);
    }

    ZipArchive archive_;
    std::vector<std::string> sheet_names_;
    std::vector<std::string> sheet_parts_;
    std::unique_ptr<XmlPart> shared_strings_storage_;
    std::deque<std::string> shared_strings_owned_;
    std::vector<std::string_view> shared_strings_;
    std::vector<DateForm> style_date_forms_;
    bool date_1904_ = false;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path) {
    return XlsxWorkbook::open(path);
}

}  // namespace app_lib::indexer::extractor
