// The labelled queries of the evaluation, of six kinds, each with the files of
// the corpus that answer it.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace app_lib::test::retrieval {

enum class QueryKind { keyword, file_name, phrase, metadata, multilingual, paraphrase };
inline constexpr QueryKind kQueryKinds[] = {QueryKind::keyword,      QueryKind::file_name,
                                            QueryKind::phrase,       QueryKind::metadata,
                                            QueryKind::multilingual, QueryKind::paraphrase};

std::string_view to_string(QueryKind kind);
// Kinds whose words stand in the expected files; a paraphrase needs meaning.
bool is_literal(QueryKind kind);

struct LabelledQuery {
    QueryKind kind;
    std::string text;
    std::vector<std::string> expected;  // paths relative to the corpus root
};

std::span<const LabelledQuery> labelled_queries();

}  // namespace app_lib::test::retrieval
