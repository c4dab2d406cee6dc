// The program's text and the formatting of errors that point into it.
#include "platform/quarvel/source.h"

#include <cctype>

namespace quarvel {

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

SourceFile::SourceFile(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {
  lineStarts_.push_back(0);
  for (std::size_t i = 0; i < text_.size(); ++i) {
    if (text_[i] == '\n') lineStarts_.push_back(i + 1);
  }
}

std::string_view SourceFile::Line(int line) const {
  if (line < 1 || static_cast<std::size_t>(line) > lineStarts_.size()) return {};
  std::size_t start = lineStarts_[static_cast<std::size_t>(line - 1)];
  std::size_t end = text_.find('\n', start);
  if (end == std::string::npos) end = text_.size();
  if (end > start && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(start, end - start);
}

std::string FormatDiagnostic(const SourceFile& source, SourcePosition position, std::string_view kind,
                             std::string_view message) {
  std::string text = source.name() + ":" + std::to_string(position.line) + ":" + std::to_string(position.column) +
                     ": " + std::string(kind) + ": " + std::string(message) + "\n";
  std::string_view line = source.Line(position.line);
  text += "    " + std::string(line) + "\n    ";
  // Tabs stay tabs, so that the caret lines up under the character.
  for (int i = 1; i < position.column && static_cast<std::size_t>(i - 1) < line.size(); ++i) {
    text += line[static_cast<std::size_t>(i - 1)] == '\t' ? '\t' : ' ';
  }
  return text + "^\n";
}

}  // namespace quarvel
