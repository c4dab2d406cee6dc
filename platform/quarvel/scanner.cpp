// The scanner. Comments (`'` or `rem` to the end of the line) are dropped;
// line breaks are tokens, since they end statements.
#include "platform/quarvel/scanner.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

namespace quarvel {
namespace {

// The casts keep bytes from 0x80 up from reaching <cctype> as negative values, which would be
// undefined. In the default C locale such bytes are not letters, so names are ASCII.
bool IsNameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool IsDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// Makes one pass over the text, with `at_` as the next unread byte. Run alternates between
// skipping what yields no token and scanning one token, which is appended to `tokens_`. The text
// is held by reference, so the source must outlive the scanner.
class Scanner {
 public:
  Scanner(const SourceFile& source, int file) : text_(source.text()), file_(file) {}

  std::vector<Token> Run() {
    // The whole text is checked before any token is made, so a bad byte on the last line is
    // reported ahead of a stray character on the first.
    CheckEncoding();
    while (true) {
      SkipSpaceAndComments();
      // Skipping may have reached the end, and ScanToken reads a byte without testing for one.
      if (at_ >= text_.size()) break;
      ScanToken();
    }
    // The end token gives errors at the end of the program a position, and means the list is not
    // empty even for an empty text.
    Token end;
    end.kind = TokenKind::kEnd;
    end.position = Position();
    tokens_.push_back(end);
    // `tokens_` is a member, so it would be copied without the move. The scanner is left without
    // its tokens and serves for one run.
    return std::move(tokens_);
  }

 private:
  // The text is UTF-8 without NUL bytes: a program that is not (a binary
  // file, another encoding) is refused at its first such byte.
  void CheckEncoding() const {
    // Lines are counted separately here, because `line_` and `lineStart_` must still be at the
    // start when scanning begins.
    int line = 1;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i < text_.size();) {
      auto byte = static_cast<unsigned char>(text_[i]);
      SourcePosition position{line, static_cast<int>(i - lineStart) + 1, file_};
      if (byte == 0) throw CompileError(position, "the program holds a NUL byte");
      // The high bits of the first byte give the length of the sequence: 0xC3 >> 5 is 6, so two
      // bytes. A continuation byte such as 0x80 matches no pattern and gets 0, which is invalid at
      // the start of a character.
      std::size_t length = byte < 0x80           ? 1
                           : (byte >> 5) == 0x6  ? 2
                           : (byte >> 4) == 0xE  ? 3
                           : (byte >> 3) == 0x1E ? 4
                                                 : 0;
      // Tested before the following bytes are read, so a sequence cut off by the end of the text
      // is refused without reading past it.
      bool valid = length > 0 && i + length <= text_.size();
      std::uint32_t code = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
      for (std::size_t k = 1; valid && k < length; ++k) {
        auto next = static_cast<unsigned char>(text_[i + k]);
        valid = (next & 0xC0) == 0x80;
        // Each continuation byte adds six bits. For 0xC3 0xA9 the first byte leaves 3, and 3 << 6
        // | 0x29 gives 0xE9.
        code = (code << 6) | (next & 0x3F);
      }
      // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
      static constexpr std::uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
      // The table is indexed by length. The bytes 0xC0 0x80 decode to 0, below the 0x80 that needs
      // two bytes, so they are refused.
      if (valid && (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))) valid = false;
      if (!valid) {
        char shown[8];
        std::snprintf(shown, sizeof shown, "0x%02X", byte);
        throw CompileError(position, std::string("the program is not valid UTF-8 (byte ") + shown + ")");
      }
      if (byte == '\n') {
        ++line;
        lineStart = i + 1;
      }
      // The length is at least 1 here, since an invalid sequence has thrown, so the loop moves on.
      i += length;
    }
  }

  // Columns count bytes from 1, not characters: after a two-byte letter at the start of a line,
  // the next column is 3.
  SourcePosition Position() const { return {line_, static_cast<int>(at_ - lineStart_) + 1, file_}; }
  // Past the end it gives NUL. CheckEncoding has refused real NUL bytes, so callers can take NUL
  // to mean the end.
  char Peek(std::size_t ahead = 0) const { return at_ + ahead < text_.size() ? text_[at_ + ahead] : '\0'; }

  void SkipSpaceAndComments() {
    while (at_ < text_.size()) {
      char c = text_[at_];
      // A carriage return counts as space, so a CR LF pair yields one newline token. The line feed
      // itself is left for ScanToken.
      if (c == ' ' || c == '\t' || c == '\r') {
        ++at_;
      } else if (c == '\'') {
        SkipToLineEnd();
      } else if (c == '_' && IsContinuation()) {
        // The statement goes on on the next line; positions stay those of
        // the lines as written.
        SkipToLineEnd();
        // The line break is consumed without a token, which is what joins the lines. The loop then
        // goes on, so the next line may be continued too. At the end of the text there is no break
        // to consume.
        if (at_ < text_.size()) {
          ++at_;
          ++line_;
          lineStart_ = at_;
        }
      } else {
        return;
      }
    }
  }

  // A `_` after a space, with nothing after it on its line but spaces and
  // a comment, continues the line.
  bool IsContinuation() const {
    // Without the space before it, `_` is the start of a name, as it is in the first column of a
    // line.
    if (at_ == 0 || (text_[at_ - 1] != ' ' && text_[at_ - 1] != '\t')) return false;
    std::size_t at = at_ + 1;
    while (at < text_.size() && (text_[at] == ' ' || text_[at] == '\t' || text_[at] == '\r')) ++at;
    if (at >= text_.size() || text_[at] == '\n' || text_[at] == '\'') return true;
    if (text_.size() - at < 3 || Lower(std::string_view(text_).substr(at, 3)) != "rem") return false;
    // The word has to end after `rem`: `_ rem note` continues the line, but `_ remark` does not.
    return at + 3 == text_.size() || !IsNameChar(text_[at + 3]);
  }

  void SkipToLineEnd() {
    while (at_ < text_.size() && text_[at_] != '\n') ++at_;
  }

  // The text runs from `start` to `at_`, so the caller must have moved past the whole token first.
  void Add(TokenKind kind, SourcePosition position, std::size_t start) {
    Token token;
    token.kind = kind;
    token.position = position;
    token.text = text_.substr(start, at_ - start);
    tokens_.push_back(std::move(token));
  }

  void ScanToken() {
    // Taken before the first character is consumed, so the token is placed at its beginning.
    SourcePosition position = Position();
    std::size_t start = at_;
    char c = text_[at_++];
    switch (c) {
      case '\n':
        Add(TokenKind::kNewline, position, start);
        // Counted after the token is added: a newline belongs to the line it ends.
        ++line_;
        lineStart_ = at_;
        return;
      case '+':
        return Add(TokenKind::kPlus, position, start);
      case '-':
        return Add(TokenKind::kMinus, position, start);
      case '*':
        return Add(TokenKind::kStar, position, start);
      case '/':
        return Add(TokenKind::kSlash, position, start);
      case '\\':
        return Add(TokenKind::kBackslash, position, start);
      case '^':
        return Add(TokenKind::kCaret, position, start);
      case '(':
        return Add(TokenKind::kLeftParen, position, start);
      case ')':
        return Add(TokenKind::kRightParen, position, start);
      case ',':
        return Add(TokenKind::kComma, position, start);
      case ';':
        return Add(TokenKind::kSemicolon, position, start);
      case ':':
        return Add(TokenKind::kColon, position, start);
      case '=':
        return Add(TokenKind::kEqual, position, start);
      case '<':
        // The longer operators are tried first. The two characters must touch and be in this
        // order: `=<` becomes an equal sign and a less-than sign.
        if (Peek() == '=') {
          ++at_;
          return Add(TokenKind::kLessEqual, position, start);
        }
        if (Peek() == '>') {
          ++at_;
          return Add(TokenKind::kNotEqual, position, start);
        }
        return Add(TokenKind::kLess, position, start);
      case '>':
        if (Peek() == '=') {
          ++at_;
          return Add(TokenKind::kGreaterEqual, position, start);
        }
        return Add(TokenKind::kGreater, position, start);
      case '"':
        return ScanString(position, start);
      default:
        break;
    }
    if (IsDigit(c) || (c == '.' && IsDigit(Peek()))) return ScanNumber(position, start);
    if (IsNameStart(c)) return ScanName(position, start);
    // Bytes that cannot be printed are shown by number. A letter such as 0xC3 0xA9 outside strings
    // and comments is reported as byte 195, its first byte.
    std::string shown = std::isprint(static_cast<unsigned char>(c))
                            ? std::string("'") + c + "'"
                            : "byte " + std::to_string(static_cast<unsigned char>(c));
    throw CompileError(position, "unexpected character " + shown);
  }

  // The value is collected apart from the source text because the two differ: `"a""b"` yields a"b.
  // An empty pair of quotes ends at once with an empty value. Errors point to the opening quote,
  // which has already been consumed.
  void ScanString(SourcePosition position, std::size_t start) {
    std::string value;
    while (true) {
      if (at_ >= text_.size() || text_[at_] == '\n') throw CompileError(position, "string without closing quote");
      char c = text_[at_++];
      if (c == '"') {
        // A doubled quote stands for one quote inside the string.
        if (Peek() != '"') break;
        ++at_;
      }
      value += c;
    }
    Add(TokenKind::kString, position, start);
    tokens_.back().text = std::move(value);
  }

  void ScanNumber(SourcePosition position, std::size_t start) {
    bool isReal = false;
    while (IsDigit(Peek())) ++at_;
    if (Peek() == '.') {
      isReal = true;
      ++at_;
      while (IsDigit(Peek())) ++at_;
    }
    // The `e` is taken only if digits follow, with or without a sign. `1e5` is a real, while in
    // `2e` the letter stays unread and is refused just below.
    if ((Peek() == 'e' || Peek() == 'E') &&
        (IsDigit(Peek(1)) || ((Peek(1) == '+' || Peek(1) == '-') && IsDigit(Peek(2))))) {
      isReal = true;
      at_ += 2;
      while (IsDigit(Peek())) ++at_;
    }
    if (IsNameChar(Peek()))
      throw CompileError(Position(), "unexpected character '" + std::string(1, Peek()) + "' after a number");
    const char* first = text_.data() + start;
    const char* last = text_.data() + at_;
    if (isReal) {
      // Converted straight to float, the type the token stores. A literal such as 1e39 is too
      // large for it and is an error, not infinity.
      float value = 0.0f;
      auto result = std::from_chars(first, last, value);
      if (result.ec != std::errc() || !std::isfinite(value)) throw CompileError(position, "real number out of range");
      Add(TokenKind::kReal, position, start);
      tokens_.back().real = value;
    } else {
      // Literals up to 2^32 - 1 are taken and wrap, as integer arithmetic does.
      std::uint64_t value = 0;
      auto result = std::from_chars(first, last, value);
      // The 64-bit value leaves room to see that the limit is passed; still longer digit strings
      // fail in from_chars.
      if (result.ec != std::errc() || value > 0xFFFFFFFFull) throw CompileError(position, "integer out of range");
      Add(TokenKind::kInteger, position, start);
      // 4294967295 becomes -1 and 2147483648 becomes -2147483648. A minus sign in the source is a
      // token of its own, not part of the literal.
      tokens_.back().integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    }
  }

  void ScanName(SourcePosition position, std::size_t start) {
    while (IsNameChar(Peek())) ++at_;
    // One suffix character belongs to the name, so `a$b` scans as `a$` followed by `b`.
    if (Peek() == '#' || Peek() == '$') ++at_;
    // Words such as `and` or `mod` also leave here as plain identifiers; the scanner does not
    // assign their own token kinds.
    Add(TokenKind::kIdentifier, position, start);
    Token& token = tokens_.back();
    token.lower = Lower(token.text);
    // Only the whole word starts a comment; `remark` stays a name. The token is withdrawn and the
    // line break is left unread, so the statement before it still ends.
    if (token.lower == "rem") {
      tokens_.pop_back();
      SkipToLineEnd();
    }
  }

  const std::string& text_;
  int file_;
  std::size_t at_ = 0;
  // Index of the first byte of the current line. It must change together with `line_`, or columns
  // would be measured from the wrong line.
  std::size_t lineStart_ = 0;
  int line_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

std::vector<Token> Scan(const SourceFile& source, int file) { return Scanner(source, file).Run(); }

// Phrases that fit into an error message. The switch has no default label, so a compiler that
// checks switches can point out a token kind left without one; the final return covers values
// outside the enumeration.
const char* Describe(TokenKind kind) {
  switch (kind) {
    case TokenKind::kIdentifier:
      return "a name";
    case TokenKind::kInteger:
      return "an integer";
    case TokenKind::kReal:
      return "a real number";
    case TokenKind::kString:
      return "a string";
    case TokenKind::kPlus:
      return "'+'";
    case TokenKind::kMinus:
      return "'-'";
    case TokenKind::kStar:
      return "'*'";
    case TokenKind::kSlash:
      return "'/'";
    case TokenKind::kBackslash:
      return "'\\'";
    case TokenKind::kCaret:
      return "'^'";
    case TokenKind::kEqual:
      return "'='";
    case TokenKind::kNotEqual:
      return "'<>'";
    case TokenKind::kLess:
      return "'<'";
    case TokenKind::kLessEqual:
      return "'<='";
    case TokenKind::kGreater:
      return "'>'";
    case TokenKind::kGreaterEqual:
      return "'>='";
    case TokenKind::kLeftParen:
      return "'('";
    case TokenKind::kRightParen:
      return "')'";
    case TokenKind::kComma:
      return "','";
    case TokenKind::kSemicolon:
      return "';'";
    case TokenKind::kColon:
      return "':'";
    case TokenKind::kNewline:
      return "the end of the line";
    case TokenKind::kEnd:
      return "the end of the program";
    case TokenKind::kAnd:
      return "'and'";
    case TokenKind::kOr:
      return "'or'";
    case TokenKind::kNot:
      return "'not'";
    case TokenKind::kMod:
      return "'mod'";
  }
  return "a token";
}

}  // namespace quarvel
