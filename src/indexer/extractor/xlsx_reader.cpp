// xlsx workbooks: xl/workbook.xml lists the sheets, its relationships part
// names each sheet's part, xl/sharedStrings.xml holds the shared texts.
// Element names are matched without their namespace prefix.
#include <algorithm>
#include <charconv>
#include <deque>
#include <unordered_map>

#include <pugixml.hpp>

#include "indexer/extractor/spreadsheet_reader.h"
#include "indexer/extractor/text_file.h"
#include "indexer/extractor/zip_archive.h"
#include "platform/file_io.h"

namespace app_lib::indexer::extractor {
namespace {

constexpr unsigned xml_parse_options = pugi::parse_default | pugi::parse_ws_pcdata_single;

std::string_view local_name(const pugi::xml_node& node) {
    std::string_view name = node.name();
    std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node child(const pugi::xml_node& parent, std::string_view name) {
    for (pugi::xml_node node : parent.children()) {
        if (local_name(node) == name) return node;
    }
    return {};
}

// A part's text parsed in place: the document's strings point into `xml`.
struct XmlPart {
    std::string xml;
    pugi::xml_document document;
};

Result<std::unique_ptr<XmlPart>> load_part(ZipArchive& archive, std::string_view name) {
    auto entry = archive.open_entry(name);
    if (!entry) return fail("missing or unreadable part {}", name);
    auto xml = entry->read_text();
    if (!xml) return fail(xml.error());
    auto part = std::make_unique<XmlPart>();
    part->xml = std::move(*xml);
    auto parsed =
        part->document.load_buffer_inplace(part->xml.data(), part->xml.size(), xml_parse_options);
    if (!parsed) return fail("part {} is not well-formed XML: {}", name, parsed.description());
    return part;
}

// The text of a string item: its own <t>, or its runs' <t> joined; phonetic
// runs are left out. Single-piece texts point into the document.
std::string_view string_item_text(const pugi::xml_node& item, std::deque<std::string>& owned) {
    if (pugi::xml_node t = child(item, "t")) return t.child_value();
    std::string joined;
    for (pugi::xml_node run : item.children()) {
        if (local_name(run) == "r") joined += child(run, "t").child_value();
    }
    return owned.emplace_back(std::move(joined));
}

// "B12" -> column 1, row 11 (both from 0).
bool parse_reference(std::string_view reference, std::uint32_t& row, std::uint32_t& column) {
    std::size_t pos = 0;
    std::uint64_t col = 0;
    while (pos < reference.size() && reference[pos] >= 'A' && reference[pos] <= 'Z') {
        col = col * 26 + static_cast<std::uint64_t>(reference[pos] - 'A' + 1);
        if (col > (1u << 20)) return false;
        ++pos;
    }
    std::uint32_t row_number = 0;
    auto [end, error] =
        std::from_chars(reference.data() + pos, reference.data() + reference.size(), row_number);
    if (col == 0 || error != std::errc() || end != reference.data() + reference.size() ||
        row_number == 0) {
        return false;
    }
    row = row_number - 1;
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

std::optional<CellError> parse_error(std::string_view text) {
    static const std::pair<std::string_view, CellError> errors[] = {
        {"#DIV/0!", CellError::div0},
        {"#N/A", CellError::na},
        {"#NAME?", CellError::name},
        {"#NULL!", CellError::null},
        {"#NUM!", CellError::num},
        {"#REF!", CellError::ref},
        {"#VALUE!", CellError::value},
        {"#DATA!", CellError::getting_data},
        {"#GETTING_DATA", CellError::getting_data},
    };
    for (const auto& [display, error] : errors) {
        if (text == display) return error;
    }
    return std::nullopt;
}

class XlsxWorkbook final : public Workbook {
  public:
    static Result<std::unique_ptr<Workbook>> open(const std::filesystem::path& path) {
        auto bytes = platform::read_whole_file(path);
        if (!bytes) return fail(bytes.error());
        auto archive = ZipArchive::open(std::move(*bytes));
        if (!archive) return fail(archive.error());
        auto workbook = std::unique_ptr<XlsxWorkbook>(new XlsxWorkbook(std::move(*archive)));
        if (auto status = workbook->read_workbook(); !status) return fail(status.error());
        return std::unique_ptr<Workbook>(std::move(workbook));
    }

    const std::vector<std::string>& sheet_names() const override { return sheet_names_; }

    Result<SheetCells> read_sheet(std::size_t index) override {
        auto part = load_part(archive_, sheet_parts_[index]);
        if (!part) return fail(part.error());
        auto storage = std::make_shared<SheetStorage>();
        storage->part = std::move(*part);
        SheetCells sheet;
        // Roughly one cell per 40 bytes of sheet XML; saves the regrowth of large sheets.
        sheet.cells.reserve(storage->part->xml.size() / 40);
        pugi::xml_node data = child(child(storage->part->document, "worksheet"), "sheetData");
        std::uint32_t row = 0;
        bool first_row = true;
        for (pugi::xml_node row_node : data.children()) {
            if (local_name(row_node) != "row") continue;
            std::uint32_t number = row_node.attribute("r").as_uint();
            row = number > 0 ? number - 1 : (first_row ? 0 : row + 1);
            first_row = false;
            std::uint32_t column = 0;
            bool first_cell = true;
            for (pugi::xml_node cell_node : row_node.children()) {
                if (local_name(cell_node) != "c") continue;
                std::uint32_t cell_row = row;
                pugi::xml_attribute reference = cell_node.attribute("r");
                if (!reference || !parse_reference(reference.value(), cell_row, column)) {
                    column = first_cell ? 0 : column + 1;
                }
                first_cell = false;
                auto value = read_cell(cell_node, storage->texts);
                if (!value)
                    return fail("cell in row {}: {}", cell_row + 1, value.error().message());
                if (value->kind != CellValue::Kind::empty) {
                    sheet.cells.push_back({cell_row, column, *value});
                }
            }
        }
        auto row_major = [](const SheetCell& a, const SheetCell& b) {
            return a.row != b.row ? a.row < b.row : a.column < b.column;
        };
        if (!std::is_sorted(sheet.cells.begin(), sheet.cells.end(), row_major)) {
            std::stable_sort(sheet.cells.begin(), sheet.cells.end(), row_major);
        }
        sheet.storage = std::move(storage);
        return sheet;
    }

  private:
    struct SheetStorage {
        std::unique_ptr<XmlPart> part;
        std::deque<std::string> texts;
    };

    explicit XlsxWorkbook(ZipArchive archive) : archive_(std::move(archive)) {}

    Status read_workbook() {
        auto workbook = load_part(archive_, "xl/workbook.xml");
        if (!workbook) return fail(workbook.error());
        auto relationships = load_part(archive_, "xl/_rels/workbook.xml.rels");
        if (!relationships) return fail(relationships.error());

        std::unordered_map<std::string_view, std::string> targets;
        std::string shared_strings_part = "xl/sharedStrings.xml";
        for (pugi::xml_node rel : child((*relationships)->document, "Relationships").children()) {
            std::string target = part_name(rel.attribute("Target").value());
            if (std::string_view(rel.attribute("Type").value()).ends_with("/sharedStrings")) {
                shared_strings_part = target;
            }
            targets.emplace(rel.attribute("Id").value(), std::move(target));
        }
        for (pugi::xml_node sheet :
             child(child((*workbook)->document, "workbook"), "sheets").children()) {
            if (local_name(sheet) != "sheet") continue;
            std::string_view id;
            for (pugi::xml_attribute attribute : sheet.attributes()) {
                std::string_view name = attribute.name();
                if (name == "r:id" || name.ends_with(":id")) id = attribute.value();
            }
            auto target = targets.find(id);
            sheet_names_.emplace_back(sheet.attribute("name").value());
            sheet_parts_.push_back(target == targets.end() ? std::string() : target->second);
        }
        return read_shared_strings(shared_strings_part);
    }

    // A workbook without shared texts is fine; a damaged table is not.
    Status read_shared_strings(const std::string& name) {
        if (!archive_.find(name)) return {};
        auto part = load_part(archive_, name);
        if (!part) return fail(part.error());
        shared_strings_storage_ = std::move(*part);
        for (pugi::xml_node item : child(shared_strings_storage_->document, "sst").children()) {
            if (local_name(item) == "si") {
                shared_strings_.push_back(string_item_text(item, shared_strings_owned_));
            }
        }
        return {};
    }

    // Relationship targets are relative to xl/ unless they start with "/".
    static std::string part_name(std::string_view target) {
        if (target.starts_with('/')) return std::string(target.substr(1));
        return "xl/" + std::string(target);
    }

    Result<CellValue> read_cell(const pugi::xml_node& cell, std::deque<std::string>& owned) const {
        std::string_view type = cell.attribute("t").value();
        pugi::xml_node value_node = child(cell, "v");
        std::string_view value = value_node.child_value();
        CellValue result;
        if (type == "inlineStr") {
            if (pugi::xml_node item = child(cell, "is")) {
                result.kind = CellValue::Kind::text;
                result.text = string_item_text(item, owned);
            }
            return result;
        }
        if (!value_node) return result;
        if (type == "s") {
            std::size_t index = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (error != std::errc() || end != value.data() + value.size() ||
                index >= shared_strings_.size()) {
                return fail("shared string index {} out of range", value);
            }
            result.kind = CellValue::Kind::text;
            result.text = shared_strings_[index];
        } else if (type == "str") {
            result.kind = CellValue::Kind::text;
            result.text = value;
        } else if (type == "b") {
            result.kind = CellValue::Kind::boolean;
            result.boolean = value != "0";
        } else if (type == "e") {
            auto error = parse_error(value);
            if (error) {
                result.kind = CellValue::Kind::error;
                result.error = *error;
            }
        } else if (type == "d") {
            result.kind = CellValue::Kind::iso_date_time;
        } else {
            std::string_view number = trim_white_space(value);
            auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), result.number);
            if (error != std::errc() || end != number.data() + number.size()) {
                return fail("number {} cannot be read", value);
            }
            result.kind = CellValue::Kind::number;
        }
        return result;
    }

    ZipArchive archive_;
    std::vector<std::string> sheet_names_;
    std::vector<std::string> sheet_parts_;
    std::unique_ptr<XmlPart> shared_strings_storage_;
    std::deque<std::string> shared_strings_owned_;
    std::vector<std::string_view> shared_strings_;
};

}  // namespace

Result<std::unique_ptr<Workbook>> open_xlsx_workbook(const std::filesystem::path& path) {
    return XlsxWorkbook::open(path);
}

}  // namespace app_lib::indexer::extractor
