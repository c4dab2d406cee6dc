// Inserting included files into the program's tokens.
#include "platform/quarvel/includes.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace quarvel {
namespace {

namespace fs = std::filesystem;

// Deeper chains of includes than this are refused, so that the expansion's
// recursion stays small.
constexpr std::size_t kMaxIncludeDepth = 50;

class Includer {
 public:
  explicit Includer(SourceFile& program) : program_(program) {}

  std::vector<Token> Run() {
    fs::path path(program_.name());
    std::string key = Key(path);
    seen_.insert(key);
    chain_.push_back({key, program_.name()});
    std::vector<Token> tokens = Scan(program_, 0);
    Expand(tokens, path.parent_path());
    output_.push_back(tokens.back());
    return std::move(output_);
  }

 private:
  struct Open {
    std::string key;
    std::string name;
  };

  // The same file, however its path is written, has one key.
  static std::string Key(const fs::path& path) {
    std::error_code ignored;
    fs::path canonical = fs::weakly_canonical(path, ignored);
    return (canonical.empty() ? fs::absolute(path, ignored) : canonical).lexically_normal().string();
  }

  bool AtStatementStart() const {
    return output_.empty() || output_.back().kind == TokenKind::kNewline || output_.back().kind == TokenKind::kColon;
  }

  // Appends the tokens but the last (the end of the file's text).
  void Expand(const std::vector<Token>& tokens, const fs::path& directory) {
    for (std::size_t i = 0; i + 1 < tokens.size(); ++i) {
      const Token& token = tokens[i];
      if (token.kind != TokenKind::kIdentifier || token.lower != "include" || !AtStatementStart()) {
        output_.push_back(token);
        continue;
      }
      const Token& file = tokens[i + 1];
      if (file.kind != TokenKind::kString || file.text.empty()) {
        throw CompileError(file.position, "expected the file to include in quotes, as include \"file.bas\"");
      }
      const Token& after = tokens[i + 2];
      if (after.kind != TokenKind::kNewline && after.kind != TokenKind::kColon && after.kind != TokenKind::kEnd) {
        throw CompileError(after.position, "expected the end of the statement after the included file");
      }
      Include(file, directory);
      ++i;
    }
  }

  void Include(const Token& file, const fs::path& directory) {
    fs::path path = fs::path(file.text);
    if (path.is_relative()) path = directory / path;
    path = path.lexically_normal();
    std::string key = Key(path);
    auto open = std::find_if(chain_.begin(), chain_.end(), [&](const Open& entry) { return entry.key == key; });
    if (open != chain_.end()) {
      std::string cycle;
      for (auto entry = open; entry != chain_.end(); ++entry) cycle += entry->name + " includes ";
      throw CompileError(file.position, "the includes form a cycle: " + cycle + open->name);
    }
    if (!seen_.insert(key).second) return;
    if (chain_.size() >= kMaxIncludeDepth) {
      throw CompileError(file.position, "includes nested more than " + std::to_string(kMaxIncludeDepth) + " deep");
    }
    std::string text;
    std::string error;
    if (!ReadProgramFile(path.string(), text, error)) throw CompileError(file.position, error);
    int index = program_.Include(path.string(), std::move(text));
    chain_.push_back({key, path.string()});
    Expand(Scan(program_.File(index), index), path.parent_path());
    chain_.pop_back();
  }

  SourceFile& program_;
  std::set<std::string> seen_;
  std::vector<Open> chain_;  // the files being expanded, outermost first
  std::vector<Token> output_;
};

}  // namespace

std::vector<Token> ScanProgram(SourceFile& program) { return Includer(program).Run(); }

}  // namespace quarvel
