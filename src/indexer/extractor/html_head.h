// What a web page says about itself in its markup: the charsets it declares
// (meta charset, an http-equiv content type, an XML declaration) and the
// title, author, description and keywords it names. For the web page reader.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace app_lib::indexer::extractor {

struct HtmlHead {
    std::string title;
    std::string author;
    std::string description;
    std::string keywords;
};

// The charset labels the page declares, lower-cased, in the order they stand,
// from anywhere in its markup outside comments, scripts and styles (a browser
// honours a late one too). Read from the undecoded bytes: the declarations
// are ASCII in every encoding a page can declare.
std::vector<std::string> declared_charsets(std::string_view bytes);

// The first title element and the first meta element of each name, their
// character references decoded and white space collapsed; empty where
// missing. Read from the decoded page.
HtmlHead read_html_head(std::string_view page);

}  // namespace app_lib::indexer::extractor
