// A BASIC program's text, positions in it, and the errors that point at them.
#pragma once

#include <istream>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel {

// A name in lower case, since names ignore case.
std::string Lower(std::string_view text);

// One-based line and column of a character in the program's text, and the
// file it is in: 0 the program's own, else the included file of that number.
struct SourcePosition {
  int line = 0;
  int column = 0;
  int file = 0;
};

// A program's file, which also keeps the files it includes, so that a
// position anywhere in the program names its file.
class SourceFile {
 public:
  SourceFile(std::string name, std::string text);

  const std::string& name() const { return name_; }
  const std::string& text() const { return text_; }
  // The text of a line, without its line break; empty past the end.
  std::string_view Line(int line) const;

  // Keeps an included file; its number is what positions in it carry.
  int Include(std::string name, std::string text);
  // The file of that number: this one for 0.
  const SourceFile& File(int file) const;
  // The name of a position's file and its line, as "name:line".
  std::string Where(SourcePosition position) const;

 private:
  std::string name_;
  std::string text_;
  std::vector<std::size_t> lineStarts_;
  std::vector<std::unique_ptr<SourceFile>> included_;
};

// Reads a program's text whole from a file or from a stream (standard
// input), refusing a directory and a text over 64 MiB; false with the
// reason, "cannot read NAME: ...", in `error`.
bool ReadProgramFile(const std::string& path, std::string& text, std::string& error);
bool ReadProgramStream(std::istream& in, const std::string& name, std::string& text, std::string& error);

// A warning, or an error among several, at its place in the program.
struct Diagnostic {
  SourcePosition position;
  std::string message;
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

// Several errors found at once, the first of them also the CompileError
// itself; `more` when there were more than were kept.
class CompileErrors : public CompileError {
 public:
  static constexpr std::size_t kMaxErrors = 20;
  CompileErrors(std::vector<Diagnostic> errors, bool more)
      : CompileError(errors.front().position, errors.front().message), errors_(std::move(errors)), more_(more) {}
  const std::vector<Diagnostic>& errors() const { return errors_; }
  bool more() const { return more_; }

 private:
  std::vector<Diagnostic> errors_;
  bool more_;
};

// Collects errors where the compiler can go on after one, up to
// CompileErrors::kMaxErrors.
class ErrorList {
 public:
  // Keeps the error; past the most kept, throws them all.
  void Add(const CompileError& error) {
    if (errors_.size() == CompileErrors::kMaxErrors) throw CompileErrors(std::move(errors_), true);
    errors_.push_back({error.position(), error.what()});
  }
  // Throws the errors kept, if any.
  void ThrowIfAny() {
    if (!errors_.empty()) throw CompileErrors(std::move(errors_), false);
  }

 private:
  std::vector<Diagnostic> errors_;
};

}  // namespace quarvel
