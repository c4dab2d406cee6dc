// Suggestions for misspelt names, by edit distance.
#include "platform/quarvel/suggestions.h"

#include <algorithm>
#include <cctype>

namespace quarvel {

std::size_t NameDistance(std::string_view a, std::string_view b) {
  // Levenshtein distance with swaps of two neighbours as one edit, since
  // those are the commonest slips; three rows of the table at a time.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::vector<std::size_t> twoBack(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        row[j] = std::min(row[j], twoBack[j - 2] + 1);
      }
    }
    std::swap(twoBack, previous);
    std::swap(previous, row);
  }
  return previous[b.size()];
}

void Suggestion::Consider(std::string_view candidate) {
  std::size_t longer = std::max(candidate.size(), name_.size());
  std::size_t shorter = std::min(candidate.size(), name_.size());
  std::size_t allowed = 1 + longer / 6;
  // The lengths alone may rule it out, and long names are never near.
  if (candidate.empty() || longer - shorter > allowed || longer > 256) return;
  std::size_t distance = NameDistance(candidate, name_);
  if (distance == 0 || distance > allowed || distance >= shorter) return;
  if (best_.empty() || distance < distance_) {
    best_ = std::string(candidate);
    distance_ = distance;
  }
}

}  // namespace quarvel
