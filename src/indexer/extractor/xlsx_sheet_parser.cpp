// Expat (a streaming parser) drives a small state machine over
// worksheet/sheetData/row/c. Element names are matched without their prefix.
#include "indexer/extractor/xlsx_sheet_parser.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <expat.h>

#include "indexer/extractor/text_file.h"

namespace app_lib::indexer::extractor {
namespace {

// `other` stands for ignored elements and also for a parent that does not exist.
enum class Tag : std::uint8_t {
    other,
    worksheet,
    sheet_data,
    row,
    cell,
    value,
    inline_string,
    text,
    run
};

// The parser is created without namespace handling, so names arrive as written: "x:row" becomes
// "row".
std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

Tag tag_of(std::string_view name) {
    const std::string_view local = local_name(name);
    if (local == "c") return Tag::cell;
    if (local == "v") return Tag::value;
    if (local == "row") return Tag::row;
    if (local == "t") return Tag::text;
    if (local == "r") return Tag::run;
    if (local == "is") return Tag::inline_string;
    if (local == "sheetData") return Tag::sheet_data;
    if (local == "worksheet") return Tag::worksheet;
    return Tag::other;
}

// Expat passes names and values in turn in one array, closed by a null name. Unlike element names,
// attribute names are compared with any prefix they have.
const char* attribute(const XML_Char** attributes, std::string_view name) {
    for (; attributes[0] != nullptr; attributes += 2) {
        if (name == attributes[0]) return attributes[1];
    }
    return nullptr;
}

// "B12" -> column 1, row 11 (both from 0).
bool parse_reference(std::string_view reference, std::uint32_t& column) {
    // The letters are base-26 digits that run from 1 to 26: "AB7" gives 1 * 26 + 2 = 28, so column
    // 27. `column` is written only on success, because the caller counts on from its old value
    // after a failure.
    std::size_t pos = 0;
    std::uint64_t col = 0;
    while (pos < reference.size() && reference[pos] >= 'A' && reference[pos] <= 'Z') {
        col = col * 26 + static_cast<std::uint64_t>(reference[pos] - 'A' + 1);
        // Tested after each letter, so that a long run of letters cannot overflow `col`.
        if (col > (1u << 20)) return false;
        ++pos;
    }
    // Read only to check the reference's form; the row itself comes from the row element. "B",
    // "12", "B0" and "B12x" are all refused.
    std::uint32_t row_number = 0;
    auto [end, error] =
        std::from_chars(reference.data() + pos, reference.data() + reference.size(), row_number);
    if (col == 0 || error != std::errc() || end != reference.data() + reference.size() ||
        row_number == 0) {
        return false;
    }
    column = static_cast<std::uint32_t>(col - 1);
    return true;
}

// An unsigned number attribute (a row number from 1, a style index); 0 when
// absent or unreadable.
std::uint32_t number_attribute(const char* text) {
    if (text == nullptr) return 0;
    std::string_view view(text);
    std::uint32_t number = 0;
    auto [end, error] = std::from_chars(view.data(), view.data() + view.size(), number);
    // The whole text must be a number that fits: "12x" gives 0. For a row that means no number,
    // while for a style 0 is the first entry of the style list.
    return error == std::errc() && end == view.data() + view.size() ? number : 0;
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
    // The match is exact. For an unknown error text `cell_value` leaves the cell empty instead of
    // failing the sheet.
    for (const auto& [display, error] : errors) {
        if (text == display) return error;
    }
    return std::nullopt;
}

}  // namespace

// Expat's callbacks feed this state: `start` pushes an element and resets what it opens, `text`
// collects characters, and `end` turns a cell into a value or hands a finished row to the sink.
// With the root at depth 0, rows sit at depth 2, cells at 3, and "v" or "is" at 4. Depth is
// checked along with the name, so an element of the same name elsewhere in the part is ignored.
struct XlsxSheetParser::State {
    XML_Parser parser = nullptr;
    XlsxWorkbookParts parts;
    const RowSink* sink = nullptr;
    std::vector<Tag> open;  // the elements from the root to the current one
    std::optional<Error> error;
    bool sink_stopped = false;

    // The row being read.
    std::uint32_t row = 0;
    bool first_row = true;
    std::vector<SheetCell> cells;
    std::deque<std::string> texts;  // stable storage for the row's cell texts
    // Slots from here on are free; they are reused by later rows.
    std::size_t texts_used = 0;

    // The cell being read.
    std::string type;
    std::uint32_t style = 0;
    std::uint32_t column = 0;
    bool first_cell = true;
    // Counted so that only the first "v" of a cell is read.
    int values_seen = 0;
    std::string value;
    bool has_inline = false;
    bool has_direct_text = false;
    int direct_texts_seen = 0;
    std::string direct_text;
    // All runs of an inline string joined, used only when it has no direct "t".
    std::string run_text;

    Tag parent(std::size_t up = 1) const {
        return open.size() > up ? open[open.size() - 1 - up] : Tag::other;
    }
    bool in_sheet_data() const {
        return open.size() >= 2 && open[0] == Tag::worksheet && open[1] == Tag::sheet_data;
    }

    // The first failure is kept. The stop cannot be resumed, and `feed` returns this error in
    // place of Expat's own.
    void stop_with(Error failure) {
        if (!error) error = std::move(failure);
        XML_StopParser(parser, XML_FALSE);
    }

    std::string_view keep_text(std::string text) {
        // A new slot is added only when all are taken. The returned view stays valid as the deque
        // grows, until `end_row` frees the slots.
        if (texts_used == texts.size()) texts.emplace_back();
        std::string& slot = texts[texts_used++];
        slot = std::move(text);
        return slot;
    }

    void start(Tag tag, const XML_Char** attributes) {
        const std::size_t depth = open.size();
        open.push_back(tag);
        if (tag == Tag::row && depth == 2 && in_sheet_data()) {
            const std::uint32_t number = number_attribute(attribute(attributes, "r"));
            // Numbers in the file start from 1, and a row without one follows the row before it: a
            // row with r="5" and then one with no "r" become 4 and 5.
            row = number > 0 ? number - 1 : (first_row ? 0 : row + 1);
            first_row = false;
            first_cell = true;
        } else if (tag == Tag::cell && depth == 3 && in_sheet_data() && parent() == Tag::row) {
            const char* cell_type = attribute(attributes, "t");
            type = cell_type == nullptr ? "" : cell_type;
            style = number_attribute(attribute(attributes, "s"));
            const char* reference = attribute(attributes, "r");
            // Without a usable reference the cell stands right of the one before it, or in column
            // 0 when it opens the row.
            if (reference == nullptr || !parse_reference(reference, column)) {
                column = first_cell ? 0 : column + 1;
            }
            first_cell = false;
            // Everything collected for the previous cell is cleared here, including strings that
            // `cell_value` has moved from.
            values_seen = 0;
            value.clear();
            has_inline = has_direct_text = false;
            direct_texts_seen = 0;
            direct_text.clear();
            run_text.clear();
        } else if (tag == Tag::value && in_cell(1)) {
            ++values_seen;
        } else if (tag == Tag::inline_string && in_cell(1)) {
            has_inline = true;
        } else if (tag == Tag::text && parent() == Tag::inline_string && in_cell(2)) {
            has_direct_text = true;
            ++direct_texts_seen;
        }
    }

    // True when the element `up` levels above the current one is a cell of a row.
    bool in_cell(std::size_t up) const {
        // Four elements lead down to a cell, so the stack holds 4 + `up`: 5 for "v" (`up` 1), 6
        // for a direct "t" (2) and 7 for a run's "t" (3).
        return open.size() == 5 + up - 1 && parent(up) == Tag::cell && in_sheet_data();
    }

    void text(std::string_view data) {
        if (open.empty()) return;
        const Tag tag = open.back();
        // Appended, not assigned, because Expat may deliver one text in several calls.
        if (tag == Tag::value && in_cell(1) && values_seen == 1) {
            value += data;
        } else if (tag == Tag::text && parent() == Tag::inline_string && in_cell(2)) {
            if (direct_texts_seen == 1) direct_text += data;
        } else if (tag == Tag::text && parent() == Tag::run && parent(2) == Tag::inline_string &&
                   in_cell(3)) {
            // Phonetic text does not get here, since its parent element is not "r".
            run_text += data;
        }
    }

    void end() {
        const Tag tag = open.back();
        // The sizes still count the closing element, which is popped only after its cell or row
        // has been dealt with.
        const bool cell_end = tag == Tag::cell && open.size() == 4 && in_sheet_data();
        const bool row_end = tag == Tag::row && open.size() == 3 && in_sheet_data();
        if (cell_end) end_cell();
        if (row_end) end_row();
        open.pop_back();
    }

    void end_cell() {
        auto cell = cell_value();
        // A cell that cannot be read ends the whole sheet; the message counts rows from 1, as the
        // file does.
        if (!cell) return stop_with(cell.error().context(fmt::format("cell in row {}", row + 1)));
        if (cell->kind != CellValue::Kind::empty) cells.push_back({row, column, *cell});
    }

    void end_row() {
        // Rows without a filled cell never reach the sink.
        if (!cells.empty()) {
            auto by_column = [](const SheetCell& a, const SheetCell& b) {
                return a.column < b.column;
            };
            // The sink gets cells in rising column order whatever the file's order. The sort is
            // stable, so cells that share a column stay in file order.
            if (!std::ranges::is_sorted(cells, by_column))
                std::ranges::stable_sort(cells, by_column);
            // The cells' texts may point into `texts`, whose slots are reused from the next row
            // on, so the sink must copy what it wants to keep.
            if (!(*sink)(row, cells)) {
                sink_stopped = true;
                XML_StopParser(parser, XML_FALSE);
            }
        }
        cells.clear();
        texts_used = 0;
    }

    Result<CellValue> cell_value() {
        CellValue result;
        // Handled first because an inline string has no "v" and would count as empty below.
        if (type == "inlineStr") {
            if (has_inline) {
                result.kind = CellValue::Kind::text;
                result.text =
                    keep_text(has_direct_text ? std::move(direct_text) : std::move(run_text));
            }
            return result;
        }
        // A formula whose result was never computed leaves an empty <v></v>:
        // an empty cell, not a damaged sheet.
        if (values_seen == 0 || (type != "str" && trim_white_space(value).empty())) return result;
        // The value is a position in the shared texts: with 3 of them "2" is the last, and "3"
        // fails the sheet.
        if (type == "s") {
            std::size_t index = 0;
            auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), index);
            if (error != std::errc() || end != value.data() + value.size() ||
                index >= parts.shared_strings.size()) {
                return fail("shared string index {} out of range", value);
            }
            result.kind = CellValue::Kind::text;
            result.text = parts.shared_strings[index];
        } else if (type == "str") {
            result.kind = CellValue::Kind::text;
            result.text = keep_text(std::move(value));
        } else if (type == "b") {
            result.kind = CellValue::Kind::boolean;
            // Any value other than "0" counts as true.
            result.boolean = value != "0";
        } else if (type == "e") {
            if (auto error = parse_error(value)) {
                result.kind = CellValue::Kind::error;
                result.error = *error;
            }
        } else if (type == "d") {
            result.kind = CellValue::Kind::iso_date_time;
            result.text = keep_text(std::string(trim_white_space(value)));
        } else {
            // Takes in every type not named above, also a missing one. "1.5E3" reads as 1500
            // whatever the locale, and characters left over after the number are an error.
            const std::string_view number = trim_white_space(value);
            auto [end, error] =
                std::from_chars(number.data(), number.data() + number.size(), result.number);
            if (error != std::errc() || end != number.data() + number.size()) {
                return fail("number {} cannot be read", value);
            }
            result.kind = CellValue::Kind::number;
            // A style beyond the list leaves a plain number. Otherwise 45000 in a date style keeps
            // 45000 as its number and gains the form and the date system needed to show it.
            if (style < parts.style_date_forms.size() &&
                parts.style_date_forms[style] != DateForm::none) {
                result.kind = CellValue::Kind::date_time;
                result.date_form = parts.style_date_forms[style];
                result.date_1904 = parts.date_1904;
            }
        }
        return result;
    }

    // Expat's callbacks, each with the state as its user data.
    static void on_start(void* self, const XML_Char* name, const XML_Char** attributes) {
        static_cast<State*>(self)->start(tag_of(name), attributes);
    }
    static void on_end(void* self, const XML_Char*) { static_cast<State*>(self)->end(); }
    static void on_text(void* self, const XML_Char* data, int length) {
        static_cast<State*>(self)->text({data, static_cast<std::size_t>(length)});
    }
    // Worksheets have no document type; refusing one keeps entity tricks out.
    static void on_doctype(void* self, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        static_cast<State*>(self)->stop_with(Error("the part declares a document type"));
    }
};

XlsxSheetParser::XlsxSheetParser(XlsxWorkbookParts parts, const RowSink& sink)
    : state_(std::make_unique<State>()) {
    state_->parts = parts;
    // Only the address is kept, so the sink must outlive the parser.
    state_->sink = &sink;
    state_->parser = XML_ParserCreate("UTF-8");
    // A constructor returns no status, so `feed` reports the missing parser.
    if (state_->parser == nullptr) return;
    // Expat hands this pointer back to each callback; the state lives on the heap, so its address
    // is fixed.
    XML_SetUserData(state_->parser, state_.get());
    XML_SetElementHandler(state_->parser, State::on_start, State::on_end);
    XML_SetCharacterDataHandler(state_->parser, State::on_text);
    XML_SetStartDoctypeDeclHandler(state_->parser, State::on_doctype);
}

XlsxSheetParser::~XlsxSheetParser() {
    if (state_->parser != nullptr) XML_ParserFree(state_->parser);
}

// True asks for the next piece; false means that the part is finished or that the sink wants no
// more rows. Pieces must come in order, the final one with `last` set.
Result<bool> XlsxSheetParser::feed(std::string_view piece, bool last) {
    State& state = *state_;
    if (state.parser == nullptr) return fail("out of memory for the XML parser");
    if (state.sink_stopped) return false;
    // Pieces come in at most a few hundred kilobytes, well inside int.
    const XML_Status status = XML_Parse(state.parser, piece.data(), static_cast<int>(piece.size()),
                                        last ? XML_TRUE : XML_FALSE);
    // Both kinds of stop also make XML_Parse report a failure, so they are told apart before its
    // status is looked at. Otherwise a sink that had enough would appear as malformed XML.
    if (state.error) return fail(*state.error);
    if (state.sink_stopped) return false;
    if (status != XML_STATUS_OK) {
        return fail("not well-formed XML at line {}: {}", XML_GetCurrentLineNumber(state.parser),
                    XML_ErrorString(XML_GetErrorCode(state.parser)));
    }
    return !last;
}

}  // namespace app_lib::indexer::extractor
