// Suggestions for misspelt names, by edit distance.
#include "platform/quarvel/suggestions.h"

#include <algorithm>
#include <cctype>

namespace quarvel {

std::size_t NameDistance(std::string_view a, std::string_view b) {
  // Levenshtein distance with swaps of two neighbours as one edit, since
  // those are the commonest slips.
  auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  std::size_t width = b.size() + 1;
  std::vector<std::size_t> d((a.size() + 1) * width);
  auto at = [&](std::size_t i, std::size_t j) -> std::size_t& { return d[i * width + j]; };
  for (std::size_t i = 0; i <= a.size(); ++i) at(i, 0) = i;
  for (std::size_t j = 0; j <= b.size(); ++j) at(0, j) = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      std::size_t change = lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1;
      at(i, j) = std::min({at(i - 1, j) + 1, at(i, j - 1) + 1, at(i - 1, j - 1) + change});
      if (i > 1 && j > 1 && lower(a[i - 1]) == lower(b[j - 2]) && lower(a[i - 2]) == lower(b[j - 1])) {
        at(i, j) = std::min(at(i, j), at(i - 2, j - 2) + 1);
      }
    }
  }
  return at(a.size(), b.size());
}

void Suggestion::Consider(std::string_view candidate) {
  if (candidate.empty() || NameDistance(candidate, name_) == 0) return;
  std::size_t distance = NameDistance(candidate, name_);
  std::size_t longer = std::max(candidate.size(), name_.size());
  std::size_t shorter = std::min(candidate.size(), name_.size());
  if (distance > 1 + longer / 6 || distance >= shorter) return;
  if (best_.empty() || distance < distance_) {
    best_ = std::string(candidate);
    distance_ = distance;
  }
}

}  // namespace quarvel
