// "Did you mean ...": the name among those in scope that a misspelt one
// most likely meant.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// Edit distance of two names, ignoring case.
std::size_t NameDistance(std::string_view a, std::string_view b);

// Gathers candidates and keeps the closest one near enough to `name` to be
// a slip of the keyboard: at most one edit per six characters, and fewer
// edits than the shorter name has characters.
class Suggestion {
 public:
  explicit Suggestion(std::string_view name) : name_(name) {}
  void Consider(std::string_view candidate);
  bool found() const { return !best_.empty(); }
  const std::string& best() const { return best_; }
  // "; did you mean X?" or nothing.
  std::string Phrase() const { return found() ? "; did you mean " + best_ + "?" : std::string(); }

 private:
  std::string name_;
  std::string best_;
  std::size_t distance_ = 0;
};

}  // namespace quarvel
