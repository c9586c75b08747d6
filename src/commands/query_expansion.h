// The widening of a question before its search: synonyms from a fixed table
// in English, German, Turkish and French are appended, so that a question in
// one language also finds documents in another. Nothing typed is changed.
#pragma once

#include <string>
#include <string_view>

namespace app_lib::commands {

// The question followed by one space and each added synonym; the question
// itself when nothing is added. Words of one or two bytes are never looked up.
std::string expand_question(std::string_view question);

}  // namespace app_lib::commands
