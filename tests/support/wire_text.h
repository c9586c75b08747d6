// The text of a record as the commands and events send it: its JSON, compact.
#pragma once

#include <string>
#include <vector>

#include "lib/json.h"

namespace app_lib::test {

template <typename Record>
std::string wire_text(const Record& record) {
    return json::dump(to_json(record));
}

// A JSON array in the order of the records.
template <typename Record>
std::string wire_text(const std::vector<Record>& records) {
    json::OrderedJson list = json::OrderedJson::array();
    for (const Record& record : records) list.push_back(to_json(record));
    return json::dump(list);
}

}  // namespace app_lib::test
