// Which spreadsheet number formats show a cell's number as a date, a time of
// day, both or an elapsed time: workbooks store those as serial day numbers
// (40087.85 is 1 October 2009, 20:24), and only the cell's format says so.
// Shared by the xlsx and xls readers.
#pragma once

#include <cstdint>
#include <string_view>

namespace app_lib::indexer::extractor {

enum class DateForm : std::uint8_t { none, date, time, date_and_time, duration };

// The form of a format code ("YYYY-MM-DD", "h:mm AM/PM", "[h]:mm:ss",
// "#,##0.00"): its first section's date and time letters outside quoted
// text, escapes and bracketed colours or locales decide.
DateForm date_form_of_code(std::string_view code);

// The form of a built-in format number (14 to 22, 27 to 36, 45 to 47, 50 to
// 58 show dates or times) when no format record defines the number.
DateForm date_form_of_builtin(std::uint32_t format_id);

}  // namespace app_lib::indexer::extractor
