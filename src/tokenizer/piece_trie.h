// A byte trie over a fixed set of strings, for finding every string that starts a text.
#pragma once
#include <algorithm>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace app_lib::tokenizer {

// Children of a node stored contiguously and sorted by label.
class PieceTrie {
public:
    void build(std::vector<std::pair<std::string_view, uint32_t>> entries) {
        std::sort(entries.begin(), entries.end());
        nodes_.clear();
        nodes_.push_back({});
        build_node(0, entries, 0, entries.size(), 0);
    }

    // Calls on_match(length, id) for every piece that is a prefix of `text`, shortest first.
    template <typename OnMatch>
    void common_prefixes(std::string_view text, OnMatch&& on_match) const {
        uint32_t node = 0;
        for (size_t i = 0; i < text.size(); ++i) {
            const Node& n = nodes_[node];
            auto label = static_cast<unsigned char>(text[i]);
            auto first = labels_.begin() + n.first_edge;
            auto last = first + n.edge_count;
            auto it = std::lower_bound(first, last, label);
            if (it == last || *it != label) return;
            node = children_[static_cast<size_t>(it - labels_.begin())];
            if (nodes_[node].id >= 0) on_match(i + 1, static_cast<uint32_t>(nodes_[node].id));
        }
    }

private:
    struct Node {
        uint32_t first_edge = 0;
        uint32_t edge_count = 0;
        int64_t id = -1;
    };
    std::vector<Node> nodes_;
    std::vector<unsigned char> labels_;
    std::vector<uint32_t> children_;

    void build_node(uint32_t node, const std::vector<std::pair<std::string_view, uint32_t>>& entries,
                    size_t lo, size_t hi, size_t depth) {
        // A piece equal to the prefix itself; the last of duplicates wins.
        while (lo < hi && entries[lo].first.size() == depth) {
            nodes_[node].id = entries[lo].second;
            ++lo;
        }
        if (lo == hi) return;
        // Group the rest by their byte at `depth`; edges of one node must be contiguous.
        std::vector<std::pair<size_t, size_t>> groups;
        for (size_t i = lo; i < hi;) {
            size_t j = i;
            while (j < hi && entries[j].first[depth] == entries[i].first[depth]) ++j;
            groups.emplace_back(i, j);
            i = j;
        }
        nodes_[node].first_edge = static_cast<uint32_t>(labels_.size());
        nodes_[node].edge_count = static_cast<uint32_t>(groups.size());
        std::vector<uint32_t> group_nodes;
        for (auto [i, j] : groups) {
            (void)j;
            labels_.push_back(static_cast<unsigned char>(entries[i].first[depth]));
            children_.push_back(static_cast<uint32_t>(nodes_.size()));
            group_nodes.push_back(static_cast<uint32_t>(nodes_.size()));
            nodes_.push_back({});
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            build_node(group_nodes[g], entries, groups[g].first, groups[g].second, depth + 1);
        }
    }
};

}  // namespace app_lib::tokenizer
