// The labelled retrieval evaluation: the generated home folder indexed by the
// real folder run, every labelled query sent through the `search` command as
// the overlay sends it (a keyword pass, then the hybrid pass the user sees
// last), and recall@1, recall@5 and MRR printed per kind for each pass, with
// no text model loaded and with the tiny generated one. Without a text model
// the hybrid pass must be at least as good as the keyword pass on every
// literal kind; with either, it lists every expected file the keyword pass
// listed, and no answer comes from a noise folder.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <map>

#include "app/text_model.h"
#include "evaluation/retrieval/retrieval_corpus.h"
#include "evaluation/retrieval/retrieval_queries.h"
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

// 1-based rank of the first expected file; 0 when none is listed.
std::size_t first_rank(const std::vector<std::string>& answer,
                       const std::vector<std::string>& expected) {
    for (std::size_t i = 0; i < answer.size(); ++i)
        if (std::ranges::count(expected, answer[i]) > 0) return i + 1;
    return 0;
}

struct Pass {
    std::map<QueryKind, Scores> by_kind;
    std::vector<std::size_t> ranks;  // per query, in query order
    std::size_t noise_answers = 0;
};

class RetrievalEvaluation : public testing::Test {
  protected:
    static void SetUpTestSuite() {
        harness_ = new CommandHarness(kTinyEmbedderDimension);
        corpus_ = new TempDir;
        write_retrieval_corpus(corpus_->path());
        app::install_text_embedder(harness_->state(), tiny_embedder());
        ASSERT_TRUE(harness_->index_folder(corpus_->path()));
        (*harness_->state().index_changed)();
    }
    static void TearDownTestSuite() {
        delete harness_;
        delete corpus_;
    }

    // The answer's paths relative to the corpus, best first.
    static std::vector<std::string> answer(const std::string& query, const std::string& mode) {
        auto found = harness_->call(
            "search", {{"query", query}, {"topK", kOverlayTopK}, {"filters", {{"mode", mode}}}});
        EXPECT_TRUE(found) << query << ": " << found.error().message();
        std::vector<std::string> paths;
        if (!found) return paths;
        for (const auto& hit : *found)
            paths.push_back(
                fs::path(hit["file_path"].get<std::string>()).lexically_relative(corpus_->path()));
        return paths;
    }

    static Pass run_pass(const std::string& mode) {
        Pass pass;
        for (const LabelledQuery& query : labelled_queries()) {
            const std::vector<std::string> paths = answer(query.text, mode);
            Scores& scores = pass.by_kind[query.kind];
            ++scores.queries;
            scores.recall_at_1 += recall_at(paths, query.expected, 1);
            scores.recall_at_5 += recall_at(paths, query.expected, 5);
            const std::size_t rank = first_rank(paths, query.expected);
            scores.reciprocal_rank += rank == 0 ? 0.0 : 1.0 / static_cast<double>(rank);
            pass.ranks.push_back(rank);
            pass.noise_answers += static_cast<std::size_t>(
                std::ranges::count_if(paths, [](const auto& p) { return in_noise_folder(p); }));
        }
        return pass;
    }

    static void print(const std::string& title, const Pass& keyword, const Pass& hybrid) {
        fmt::print("\n{}\n{:<13} {:>3}   {:>13} {:>13} {:>13}\n", title, "kind", "n", "R@1 kw/hyb",
                   "R@5 kw/hyb", "MRR kw/hyb");
        for (const QueryKind kind : kQueryKinds) {
            const Scores& k = keyword.by_kind.at(kind);
            const Scores& h = hybrid.by_kind.at(kind);
            fmt::print("{:<13} {:>3}   {:>6.2f}/{:<6.2f} {:>6.2f}/{:<6.2f} {:>6.2f}/{:<6.2f}\n",
                       to_string(kind), k.queries, k.r1(), h.r1(), k.r5(), h.r5(), k.mrr(),
                       h.mrr());
        }
        const auto queries = labelled_queries();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            const std::size_t k = keyword.ranks[i], h = hybrid.ranks[i];
            if (k != h && (h == 0 || (k != 0 && h > k)))
                fmt::print("  hybrid lower: [{}] {}: keyword rank {}, hybrid rank {}\n",
                           to_string(queries[i].kind), queries[i].text, k, h);
        }
    }

    // Runs both passes and prints them. No answer comes from a noise folder,
    // and the hybrid pass lists every expected file the keyword pass listed;
    // with `literal_parity` it is also at least as good as the keyword pass on
    // every literal kind.
    static void evaluate(const std::string& title, bool literal_parity) {
        const Pass keyword = run_pass("keyword");
        const Pass hybrid = run_pass("hybrid");
        print(title, keyword, hybrid);
        EXPECT_EQ(keyword.noise_answers, 0u);
        EXPECT_EQ(hybrid.noise_answers, 0u);
        const auto queries = labelled_queries();
        for (std::size_t i = 0; i < queries.size(); ++i) {
            EXPECT_TRUE(keyword.ranks[i] == 0 || hybrid.ranks[i] != 0) << queries[i].text;
        }
        if (!literal_parity) return;
        for (const QueryKind kind : kQueryKinds) {
            if (!is_literal(kind)) continue;
            SCOPED_TRACE(std::string(to_string(kind)));
            const Scores& k = keyword.by_kind.at(kind);
            const Scores& h = hybrid.by_kind.at(kind);
            EXPECT_GE(h.r1() + 1e-9, k.r1());
            EXPECT_GE(h.r5() + 1e-9, k.r5());
            EXPECT_GE(h.mrr() + 1e-9, k.mrr());
        }
    }

    static CommandHarness* harness_;
    static TempDir* corpus_;
};

CommandHarness* RetrievalEvaluation::harness_ = nullptr;
TempDir* RetrievalEvaluation::corpus_ = nullptr;

TEST_F(RetrievalEvaluation, WithoutATextModel) {
    harness_->search_engine->reset_query_embedder(nullptr);
    evaluate("No text model (hybrid = keyword + file-name channels)", true);
}

// The tiny model's weights are random, so its semantic channel is noise at
// weight 1.8: it may reorder the literal answers but must drop none of them.
TEST_F(RetrievalEvaluation, WithTheTinyTextModel) {
    harness_->search_engine->reset_query_embedder(semantic::loaded_text_embedder(tiny_embedder()));
    evaluate("Tiny generated text model (random weights)", false);
}

}  // namespace
}  // namespace app_lib::test::retrieval
