#include "expr/suggestions.h"

#include <algorithm>

#include "expr/builtins.h"

namespace mensurex {

namespace {

constexpr size_t MAX_SUGGESTIONS = 3;

bool close_enough(long distance, const std::string &word, const std::string &candidate) {
    // Multiplying avoids a truncating division: for "sni" and "sin", 1 * 6 <= 9 passes, while two
    // edits (12) would not.
    return distance * 6 <= static_cast<long>(word.size() + candidate.size() + 3);
}

}  // namespace

long edit_distance(const std::string &a, const std::string &b) {
    const size_t n = a.size(), m = b.size();
    // Three rows: the one before the previous is needed for a swap.
    std::vector<long> before(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = static_cast<long>(j);
    for (size_t i = 1; i <= n; ++i) {
        current[0] = static_cast<long>(i);
        for (size_t j = 1; j <= m; ++j) {
            const long substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
            long best = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
            // A swap extends the result from two rows up, so "sni" to "sin" costs 1, not 2. At i
            // == 1 before holds only its initial zeros, which the guard keeps out.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                best = std::min(best, before[j - 2] + 1);
            current[j] = best;
        }
        // The two swaps, in this order, shift the rows by one without copying; current receives
        // the oldest row, which the next pass overwrites.
        before.swap(previous);
        previous.swap(current);
    }
    return previous[m];
}

std::vector<std::string> nearest_names(const std::string &word, const std::vector<std::string> &candidates) {
    struct Near {
        long distance;
        bool other_start;
        std::string name;
        bool operator<(const Near &o) const {
            if (distance != o.distance) return distance < o.distance;
            if (other_start != o.other_start) return !other_start;
            return name < o.name;
        }
    };
    std::vector<Near> near;
    for (const std::string &candidate : candidates) {
        if (candidate.empty() || candidate == word) continue;
        const long distance = edit_distance(word, candidate);
        if (!close_enough(distance, word, candidate)) continue;
        const bool other_start = word.empty() || candidate[0] != word[0];
        near.push_back({distance, other_start, candidate});
    }
    std::sort(near.begin(), near.end());
    std::vector<std::string> names;
    for (const Near &n : near) {
        if (names.size() == MAX_SUGGESTIONS) break;
        // Repeated candidates are skipped here, before they count towards the limit, so they take
        // no other name's place.
        if (std::find(names.begin(), names.end(), n.name) == names.end()) names.push_back(n.name);
    }
    return names;
}

std::vector<std::string> builtin_words() {
    std::vector<std::string> words;
    for (int32_t kind = 0; kind < builtin_count(); ++kind)
        if (builtin(kind)->form == Form::NAMED)
            for (const char *keyword : builtin(kind)->keywords)
                if (keyword) words.emplace_back(keyword);
    for (const char *pi : {"pi", "PI", "Pi"}) words.emplace_back(pi);
    return words;
}

std::string quoted_alternatives(const std::vector<std::string> &names) {
    std::string text;
    for (size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
        text += "'" + names[i] + "'";
    }
    return text;
}

}  // namespace mensurex
