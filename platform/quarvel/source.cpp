// The program's text and the formatting of errors that point into it.
#include "platform/quarvel/source.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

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

int SourceFile::Include(std::string name, std::string text) {
  included_.push_back(std::make_unique<SourceFile>(std::move(name), std::move(text)));
  return static_cast<int>(included_.size());
}

const SourceFile& SourceFile::File(int file) const {
  if (file <= 0 || static_cast<std::size_t>(file) > included_.size()) return *this;
  return *included_[static_cast<std::size_t>(file - 1)];
}

std::string SourceFile::Where(SourcePosition position) const {
  return File(position.file).name() + ":" + std::to_string(position.line);
}

namespace {

// A program larger than this is refused before it is read; a file whose
// size is not known in advance (a device, a pipe) is read up to it.
constexpr std::uintmax_t kMaxProgramBytes = std::uintmax_t{64} << 20;

std::string TooLarge(const std::string& name) {
  return "cannot read " + name + ": it is larger than 64 MiB, the most a program may be";
}

}  // namespace

bool ReadProgramStream(std::istream& in, const std::string& name, std::string& text, std::string& error) {
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxProgramBytes) {
      error = TooLarge(name);
      return false;
    }
  }
  return true;
}

bool ReadProgramFile(const std::string& path, std::string& text, std::string& error) {
  std::error_code ignored;
  // A directory opens as a stream that reads nothing: refuse it, rather than
  // run it as an empty program.
  if (std::filesystem::is_directory(path, ignored)) {
    error = "cannot read " + path + ": it is a directory";
    return false;
  }
  if (std::filesystem::is_regular_file(path, ignored) && std::filesystem::file_size(path, ignored) > kMaxProgramBytes) {
    error = TooLarge(path);
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path + ": " + std::strerror(errno);
    return false;
  }
  return ReadProgramStream(file, path, text, error);
}

std::string_view SourceFile::Line(int line) const {
  if (line < 1 || static_cast<std::size_t>(line) > lineStarts_.size()) return {};
  std::size_t start = lineStarts_[static_cast<std::size_t>(line - 1)];
  std::size_t end = text_.find('\n', start);
  if (end == std::string::npos) end = text_.size();
  if (end > start && text_[end - 1] == '\r') --end;
  return std::string_view(text_).substr(start, end - start);
}

std::string FormatDiagnostic(const SourceFile& program, SourcePosition position, std::string_view kind,
                             std::string_view message) {
  const SourceFile& source = program.File(position.file);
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
