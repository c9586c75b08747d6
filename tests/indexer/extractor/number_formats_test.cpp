/*
 * Checks how spreadsheet number formats are sorted into none, date, time, date and time, or
 * duration. One table feeds format code strings to the classifier, and a second test asks the same
 * question of numeric built-in format ids. Both are pure lookups with no shared state, so cases
 * can be added in any order.
 */
#include "indexer/extractor/number_formats.h"

#include <gtest/gtest.h>

namespace app_lib::indexer::extractor {
namespace {

// The letter m depends on its neighbours: a month in "m/d/yy", minutes in "mm:ss.0". The d in
// [Red] does not count, while a bracketed [h] or [mm] makes a duration.
TEST(DateFormOfCode, DateAndTimeLettersOutsideQuotesEscapesAndBracketsDecide) {
    struct Case {
        std::string_view code;
        DateForm form;
    } cases[] = {
        {"General", DateForm::none},
        {"#,##0.00", DateForm::none},
        {"0.00E+00", DateForm::none},
        {"@", DateForm::none},
        {"[Red]0.00;[Blue]-0.00", DateForm::none},
        {"#,##0 \"days\"", DateForm::none},
        {"0\\d", DateForm::none},
        {"YYYY-MM-DD", DateForm::date},
        {"m/d/yy", DateForm::date},
        {"d-mmm-yy", DateForm::date},
        {"mmm yy", DateForm::date},
        {"D. MMMM YYYY", DateForm::date},
        {"[$-409]mmmm d, yyyy;@", DateForm::date},
        {"\"Week of\" d mmm", DateForm::date},
        {"h:mm AM/PM", DateForm::time},
        {"hh:mm:ss", DateForm::time},
        {"mm:ss.0", DateForm::time},
        {"h:mm;@", DateForm::time},
        {"m/d/yy h:mm", DateForm::date_and_time},
        {"DD.MM.YYYY hh:mm", DateForm::date_and_time},
        {"[h]:mm:ss", DateForm::duration},
        {"[mm]:ss", DateForm::duration},
    };
    for (const Case& c : cases) EXPECT_EQ(date_form_of_code(c.code), c.form) << c.code;
}

// The ids that carry dates are not one run: 46 and 57 do, 49 between them does not.
TEST(DateFormOfBuiltin, TheBuiltInDateAndTimeFormats) {
    EXPECT_EQ(date_form_of_builtin(0), DateForm::none);
    EXPECT_EQ(date_form_of_builtin(14), DateForm::date);
    EXPECT_EQ(date_form_of_builtin(20), DateForm::time);
    EXPECT_EQ(date_form_of_builtin(22), DateForm::date_and_time);
    EXPECT_EQ(date_form_of_builtin(46), DateForm::duration);
    EXPECT_EQ(date_form_of_builtin(49), DateForm::none);
    EXPECT_EQ(date_form_of_builtin(57), DateForm::date);
}

}  // namespace
}  // namespace app_lib::indexer::extractor
