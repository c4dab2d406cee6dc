// The scanner: turns a program's text into tokens, each with its position.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/quarvel/source.h"

namespace quarvel {

enum class TokenKind {
  kIdentifier,  // a name or keyword, with its type suffix (# real, $ string)
  kInteger,
  kReal,
  kString,
  kPlus,
  kMinus,
  kStar,
  kSlash,
  kBackslash,
  kCaret,
  kEqual,
  kNotEqual,
  kLess,
  kLessEqual,
  kGreater,
  kGreaterEqual,
  kLeftParen,
  kRightParen,
  kComma,
  kSemicolon,
  kColon,
  kNewline,
  kEnd,
  // The word operators; the scanner gives them as names, and the parser
  // marks its operator nodes with these.
  kAnd,
  kOr,
  kNot,
  kMod,
};

struct Token {
  TokenKind kind = TokenKind::kEnd;
  SourcePosition position;
  std::string text;   // as written
  std::string lower;  // identifiers: lower case, since names ignore case
  std::int32_t integer = 0;
  float real = 0.0f;
};

// Scans the whole text; a character that starts no token, an unterminated
// string or a number out of range is a CompileError. Positions carry the
// file's number (0 for the program's own file).
std::vector<Token> Scan(const SourceFile& source, int file = 0);

const char* Describe(TokenKind kind);

}  // namespace quarvel
