// The labelled retrieval evaluation: the generated home folder indexed by the
// real folder run, every labelled query sent through the `search` command as
// the overlay sends it (a keyword pass, then the hybrid pass the user sees
// last), and recall@1, recall@5 and MRR printed per kind for each pass: with
// no text model loaded, with the tiny generated one, and as users run it,
// with a text model of the default shape and a cross-encoder downloaded from
// the hub (random weights). Without a text model the hybrid pass must be at
// least as good as the keyword pass on every literal kind; with any, it lists
// every expected file the keyword pass listed, no answer comes from a noise
// folder, and the hybrid pass keeps the keyword pass's right answers where
// they were: first when first, among the first five when there, reranked or
// not.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <memory>

#include "app/text_model.h"
#include "evaluation/retrieval/published_models.h"
#include "evaluation/retrieval/retrieval_corpus.h"
#include "evaluation/retrieval/retrieval_queries.h"
#include "semantic/reranker/reranker.h"
#include "semantic/text_embedder.h"
#include "support/command_harness.h"
#include "support/temp_dir.h"
#include "support/tiny_embedder.h"

namespace app_lib::test::retrieval {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kOverlayTopK = 50;  // what the overlay asks for

struct Scores {
    std::size_t queries = 0;
    double recall_at_1 = 0, recall_at_5 = 0, reciprocal_rank = 0;

    double r1() const { return recall_at_1 / static_cast<double>(queries); }
    double r5() const { return recall_at_5 / static_cast<double>(queries); }
    double mrr() const { return reciprocal_rank / static_cast<double>(queries); }
};

// Share of the expected files among the first `k` answers, out of as many as fit.
double recall_at(const std::vector<std::string>& answer, const std::vector<std::string>& expected,
                 std::size_t k) {
    std::size_t found = 0;
    for (std::size_t i = 0; i < std::min(k, answer.size()); ++i)
        found += std::ranges::count(expected, answer[i]) > 0 ? 1 : 0;
    return static_cast<double>(found) / static_cast<double>(std::min(expected.size(), k));
}

// 1-based rank of the first file of `wanted` in the answer; 0 when none is listed.
std::size_t first_rank(const std::vector<std::string>& answer,
                       const std::vector<std::string>& wanted) {
    for (std::size_t i = 0; i < answer.size(); ++i)
        if (std::ranges::count(wanted, answer[i]) > 0) return i + 1;
    return 0;
}

struct Pass {
    std::string title;
    std::map<QueryKind, Scores> by_kind;
    std::vector<std::vector<std::string>> answers;  // per query, in query order
    std::vector<std::size_t> ranks;                 // of the first expected file, per query
    std::size_t noise_answers = 0;
};

// An indexed copy of the corpus and the application that searches it.
struct IndexedCorpus {
    explicit IndexedCorpus(std::size_t text_dimension) : harness(text_dimension) {
        write_retrieval_corpus(corpus.path());
    }
    // Indexes the corpus with `text_model` in the application's slot.
    void index(semantic::embedder::EmbedderHandle text_model) {
        embedder = std::move(text_model);
        app::install_text_embedder(harness.state(), embedder);
        ASSERT_TRUE(harness.index_folder(corpus.path()));
        (*harness.state().pipeline->index_changed)();
    }
    // Queries are embedded with the indexing model from now on, or not at all.
    void use_text_model(bool use) {
        harness.search_engine->reset_query_embedder(use ? semantic::loaded_text_embedder(embedder)
                                                        : nullptr);
    }

    CommandHarness harness;
    TempDir corpus;
    semantic::embedder::EmbedderHandle embedder;
};

// The answer's paths relative to the corpus, best first.
std::vector<std::string> answer(IndexedCorpus& indexed, const std::string& query,
                                const std::string& mode) {
    auto found = indexed.harness.call(
        "search", {{"query", query}, {"topK", kOverlayTopK}, {"filters", {{"mode", mode}}}});
    EXPECT_TRUE(found) << query << ": " << found.error().message();
    std::vector<std::string> paths;
    if (!found) return paths;
    for (const auto& hit : *found)
        paths.push_back(fs::path(hit["file_path"].get<std::string>())
                            .lexically_relative(indexed.corpus.path()));
    return paths;
}

Pass run_pass(IndexedCorpus& indexed, const std::string& title, const std::string& mode) {
    Pass pass;
    pass.title = title;
    for (const LabelledQuery& query : labelled_queries()) {
        std::vector<std::string> paths = answer(indexed, query.text, mode);
        Scores& scores = pass.by_kind[query.kind];
        ++scores.queries;
        scores.recall_at_1 += recall_at(paths, query.expected, 1);
        scores.recall_at_5 += recall_at(paths, query.expected, 5);
        const std::size_t rank = first_rank(paths, query.expected);
        scores.reciprocal_rank += rank == 0 ? 0.0 : 1.0 / static_cast<double>(rank);
        pass.ranks.push_back(rank);
        pass.noise_answers += static_cast<std::size_t>(
            std::ranges::count_if(paths, [](const auto& p) { return in_noise_folder(p); }));
        pass.answers.push_back(std::move(paths));
    }
    return pass;
}

// What the hybrid pass loses of the keyword pass's right answers: the queries
// whose keyword pass answers right first and whose hybrid pass does not, and
// the right answers at keyword ranks 2 to 5 that are not in the hybrid top 5.
struct LostAnswers {
    std::size_t first = 0;
    std::size_t near = 0;
    std::vector<std::string> queries;  // the queries that lost one, with how
};

LostAnswers lost_answers(const Pass& keyword, const Pass& hybrid) {
    constexpr std::size_t kNear = 5;
    LostAnswers lost;
    const auto queries = labelled_queries();
    for (std::size_t i = 0; i < queries.size(); ++i) {
        const auto& expected = queries[i].expected;
        const auto& before = keyword.answers[i];
        const auto& after = hybrid.answers[i];
        const auto right = [&](const std::string& path) {
            return std::ranges::count(expected, path) > 0;
        };
        if (!before.empty() && right(before.front()) && (after.empty() || !right(after.front()))) {
            ++lost.first;
            lost.queries.push_back(fmt::format("{}: first {} now {}", queries[i].text,
                                               before.front(),
                                               after.empty() ? "-" : after.front()));
        }
        for (std::size_t r = 1; r < std::min(kNear, before.size()); ++r) {
            const std::size_t at = first_rank(after, {before[r]});
            if (!right(before[r]) || (at != 0 && at <= kNear)) continue;
            ++lost.near;
            lost.queries.push_back(fmt::format("{}: {} of keyword rank {} out of the top 5",
                                               queries[i].text, before[r], r + 1));
        }
    }
    return lost;
}

// One row per kind, each cell the passes' figures side by side, then the
// queries each hybrid pass answers worse than the keyword pass, and what it
// loses of the keyword pass's right answers.
void print(const std::string& title, const Pass& keyword, const std::vector<const Pass*>& hybrid) {
    std::vector<const Pass*> passes = {&keyword};
    passes.insert(passes.end(), hybrid.begin(), hybrid.end());
    fmt::print("\n{}\npasses:", title);
    for (const Pass* pass : passes) fmt::print(" {}{}", pass == &keyword ? "" : "/ ", pass->title);
    const auto cell = [&](QueryKind kind, double (Scores::*figure)() const) {
        std::string text;
        for (const Pass* pass : passes)
            text += fmt::format("{}{:.2f}", text.empty() ? "" : "/",
                                (pass->by_kind.at(kind).*figure)());
        return text;
    };
    const std::size_t width = 5 * passes.size() + 2;
    fmt::print("\n{:<13} {:>3}   {:<{}} {:<{}} {:<{}}\n", "kind", "n", "R@1", width, "R@5", width,
               "MRR", width);
    for (const QueryKind kind : kQueryKinds) {
        fmt::print("{:<13} {:>3}   {:<{}} {:<{}} {:<{}}\n", to_string(kind),
                   keyword.by_kind.at(kind).queries, cell(kind, &Scores::r1), width,
                   cell(kind, &Scores::r5), width, cell(kind, &Scores::mrr), width);
    }
    const auto queries = labelled_queries();
    for (const Pass* pass : hybrid) {
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const std::size_t k = keyword.ranks[i], h = pass->ranks[i];
            if (k != h && (h == 0 || (k != 0 && h > k)))
                fmt::print("  {} lower: [{}] {}: keyword rank {}, hybrid rank {}\n", pass->title,
                           to_string(queries[i].kind), queries[i].text, k, h);
        }
    }
    for (const Pass* pass : hybrid) {
        const LostAnswers lost = lost_answers(keyword, *pass);
        fmt::print(
            "{}: right first in the keyword pass, not in this one: {}; right at keyword "
            "ranks 2-5, out of its top 5: {}\n",
            pass->title, lost.first, lost.near);
        for (const std::string& line : lost.queries) fmt::print("  lost: {}\n", line);
    }
}

// No answer comes from a noise folder, and the hybrid pass lists every
// expected file the keyword pass listed.
void expect_no_noise_and_every_answer_listed(const Pass& keyword, const Pass& hybrid) {
    SCOPED_TRACE(hybrid.title);
    EXPECT_EQ(keyword.noise_answers, 0u);
    EXPECT_EQ(hybrid.noise_answers, 0u);
    const auto queries = labelled_queries();
    for (std::size_t i = 0; i < queries.size(); ++i)
        EXPECT_TRUE(keyword.ranks[i] == 0 || hybrid.ranks[i] != 0) << queries[i].text;
}

// The hybrid pass is at least as good as the keyword pass on every literal kind.
void expect_literal_parity(const Pass& keyword, const Pass& hybrid) {
    for (const QueryKind kind : kQueryKinds) {
        if (!is_literal(kind)) continue;
        SCOPED_TRACE(fmt::format("{}: {}", hybrid.title, to_string(kind)));
        const Scores& k = keyword.by_kind.at(kind);
        const Scores& h = hybrid.by_kind.at(kind);
        EXPECT_GE(h.r1() + 1e-9, k.r1());
        EXPECT_GE(h.r5() + 1e-9, k.r5());
        EXPECT_GE(h.mrr() + 1e-9, k.mrr());
    }
}

// The hybrid pass that replaces the keyword pass on the screen keeps its
// right answers: a right first answer stays first, and one of ranks 2 to 5
// stays among the first five.
void expect_right_answers_kept(const Pass& keyword, const Pass& hybrid) {
    const LostAnswers lost = lost_answers(keyword, hybrid);
    EXPECT_EQ(lost.first, 0u) << hybrid.title;
    EXPECT_EQ(lost.near, 0u) << hybrid.title;
}

class RetrievalEvaluation : public testing::Test {
  protected:
    static void TearDownTestSuite() {
        tiny_.reset();
        published_.reset();
        hub_.reset();
    }

    // Indexed with the tiny generated text model.
    static IndexedCorpus& tiny_model_corpus() {
        if (!tiny_) {
            tiny_ = std::make_unique<IndexedCorpus>(kTinyEmbedderDimension);
            tiny_->index(tiny_embedder());
        }
        return *tiny_;
    }

    // Indexed with the text model of the default shape from the loopback hub;
    // the cross-encoder waits there too, left out until a test allows it.
    static IndexedCorpus& published_model_corpus() {
        if (!published_) {
            hub_ = std::make_unique<PublishedModelHub>();
            published_ = std::make_unique<IndexedCorpus>(kStoreEmbedderDimension);
            auto embedder =
                hub_->load_text_embedder(published_->harness.data_dir.path() / "models");
            EXPECT_TRUE(embedder) << embedder.error().message();
            if (embedder) published_->index(*embedder);
        }
        return *published_;
    }

    static std::unique_ptr<IndexedCorpus> tiny_, published_;
    static std::unique_ptr<PublishedModelHub> hub_;
};

std::unique_ptr<IndexedCorpus> RetrievalEvaluation::tiny_;
std::unique_ptr<IndexedCorpus> RetrievalEvaluation::published_;
std::unique_ptr<PublishedModelHub> RetrievalEvaluation::hub_;

TEST_F(RetrievalEvaluation, WithoutATextModel) {
    IndexedCorpus& indexed = tiny_model_corpus();
    indexed.use_text_model(false);
    const Pass keyword = run_pass(indexed, "keyword", "keyword");
    const Pass hybrid = run_pass(indexed, "hybrid", "hybrid");
    print("No text model (hybrid = keyword + file-name channels)", keyword, {&hybrid});
    expect_no_noise_and_every_answer_listed(keyword, hybrid);
    expect_right_answers_kept(keyword, hybrid);
    expect_literal_parity(keyword, hybrid);
}

// The tiny model's weights are random, so its semantic channel is noise at
// weight 1.8: it may reorder the literal answers but must drop none of them.
TEST_F(RetrievalEvaluation, WithTheTinyTextModel) {
    IndexedCorpus& indexed = tiny_model_corpus();
    indexed.use_text_model(true);
    const Pass keyword = run_pass(indexed, "keyword", "keyword");
    const Pass hybrid = run_pass(indexed, "hybrid", "hybrid");
    print("Tiny generated text model (random weights)", keyword, {&hybrid});
    expect_no_noise_and_every_answer_listed(keyword, hybrid);
    expect_right_answers_kept(keyword, hybrid);
}

// As users run it: every chunk embedded by the model of the default shape,
// and the hybrid pass then asked without the model, with it, and with it and
// the cross-encoder, whose random judgement must bury no literal answer.
TEST_F(RetrievalEvaluation, WithTheDownloadedTextModelAndCrossEncoder) {
    IndexedCorpus& indexed = published_model_corpus();
    ASSERT_TRUE(indexed.embedder);
    app::AppState& state = indexed.harness.state();
    const Pass keyword = run_pass(indexed, "keyword", "keyword");

    indexed.use_text_model(false);
    const Pass no_model = run_pass(indexed, "no model", "hybrid");
    indexed.use_text_model(true);
    const Pass model = run_pass(indexed, "text model", "hybrid");

    semantic::reranker::set_reranker_profile(state.reranker, "balanced");
    const Status loaded = semantic::reranker::ensure_reranker_loaded(state.reranker);
    ASSERT_TRUE(loaded) << loaded.error().message();
    const Pass reranked = run_pass(indexed, "text model + cross-encoder", "hybrid");
    semantic::reranker::set_reranker_profile(state.reranker, "");

    print("Text model of the default shape and cross-encoder, from the hub (random weights)",
          keyword, {&no_model, &model, &reranked});
    for (const Pass* hybrid : {&no_model, &model, &reranked}) {
        expect_no_noise_and_every_answer_listed(keyword, *hybrid);
        expect_right_answers_kept(keyword, *hybrid);
    }
    expect_literal_parity(keyword, no_model);
}

}  // namespace
}  // namespace app_lib::test::retrieval
