// A BASIC program's text, positions in it, and the errors that point at them.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// A name in lower case, since names ignore case.
std::string Lower(std::string_view text);

// One-based line and column of a character in the program's text.
struct SourcePosition {
  int line = 0;
  int column = 0;
};

class SourceFile {
 public:
  SourceFile(std::string name, std::string text);

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  // The text of a line, without its line break; empty past the end.
  std::string_view Line(int line) const;

 private:
  std::string name_;
  std::string text_;
  std::vector<std::size_t> lineStarts_;
};

// "file:line:column: KIND: message", the line, and a caret under the column.
std::string FormatDiagnostic(const SourceFile& source, SourcePosition position, std::string_view kind,
                             std::string_view message);

// An error found while the program is read and checked; it ends the run
// before any of the program runs.
class CompileError : public std::runtime_error {
 public:
  CompileError(SourcePosition position, const std::string& message)
      : std::runtime_error(message), position_(position) {}
  SourcePosition position() const { return position_; }

 private:
  SourcePosition position_;
};

}  // namespace quarvel
