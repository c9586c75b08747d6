/*
 * Checks expand_question against whole output strings: the question stays unchanged in front, and
 * the synonyms of its words follow, or nothing when no word is known.
 */
#include "llm/query_expansion.h"

#include <gtest/gtest.h>

namespace app_lib::llm {
namespace {

// In "wage and salary" a looked-up word leaves out only itself: wage brings in salary and the rest
// of the group, then salary adds just wage, since the others are already there.
TEST(QueryExpansion, AppendsSynonymsInTableOrder) {
    struct Case {
        std::string question;
        std::string expanded;
    };
    const Case cases[] = {
        {"What is my salary?",
         "What is my salary? gehalt lohn bezahlung compensation wage wages pay paycheck earnings "
         "income maaş ücret salaire rémunération"},
        // cv once although the group holds it twice.
        {"Lebenslauf 2023", "Lebenslauf 2023 resume cv curriculum vitae özgeçmiş"},
        {"my CV", "my CV"},            // too short to look up
        {"diplom", "diplom diploma"},  // its first group only
        {"Rechnung, Steuer", "Rechnung, Steuer invoice fatura facture tax vergi impôt"},
        {"   ", "   "},
        {"nothing to add here", "nothing to add here"},
        {"don't", "don't"},
        {"e-mail", "e-mail email e-mail e-posta courriel"},
        {"wage and salary",
         "wage and salary salary gehalt lohn bezahlung compensation wages pay paycheck earnings "
         "income maaş ücret salaire rémunération wage"},
        {"Iş", "Iş employment arbeit anstellung istihdam emploi"},  // three bytes once lower-cased
    };
    // A failed case prints its question and the remaining cases still run.
    for (const Case& c : cases) EXPECT_EQ(expand_question(c.question), c.expanded) << c.question;
}

}  // namespace
}  // namespace app_lib::llm
