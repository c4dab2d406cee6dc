// The parser: recursive descent, one function per rule, with the usual
// precedence from `or` (lowest) to `^` (highest).
#include "platform/quarvel/parser.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace quarvel {
namespace {

// Turns the scanner's tokens into a Program: function definitions in one list, the statements
// outside them in another. Parse makes a Parser whose Run reads to the end token; statements
// descend into blocks and expressions, and each rule leaves the shared cursor just past what it
// read. A syntax error is thrown as a CompileError, kept by the nearest loop over statements or by
// ParseFunction, and parsing goes on, so one pass can report several errors. Run throws the kept
// errors at the end instead of returning a partial tree. Names are taken as written: whether they
// are declared is not checked here.
constexpr std::array<std::string_view, 35> kKeywords = {
    "and",   "or",       "not",         "mod",       "if",    "then",    "elseif",    "else",  "endif",
    "end",   "function", "endfunction", "return",    "while", "wend",    "endwhile",  "for",   "to",
    "step",  "next",     "dim",         "local",     "print", "assert",  "exit",      "do",    "loop",
    "until", "select",   "case",        "endselect", "const", "include", "randomize", "global"};

// Deeper nesting than this is refused, so that a hostile program cannot
// exhaust the host's stack while it is parsed, checked or run: blocks and
// parentheses as they are parsed, and the height of an expression's tree,
// which long chains of operators also make.
constexpr int kMaxNesting = 100;
// Kept apart from kMaxNesting because a chain such as 1 + 2 + 3 is read by a loop, not by
// recursion, yet adds a tree level for each operator.
constexpr int kMaxExpressionDepth = 1000;

// Holds a cursor into a token list that it does not own, so the list must outlive the parser. The
// list must not be empty and must end with a kEnd token: the loops stop at that token, and Advance
// never moves past the last one.
class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : tokens_(tokens) {}

  // Functions may stand between the statements of the main program; they are collected apart, so
  // main holds the remaining statements in source order.
  Program Run() {
    Program program;
    while (true) {
      SkipLineBreaks();
      if (Check(TokenKind::kEnd)) break;
      if (CheckWord("function")) {
        if (auto function = ParseFunction()) program.functions.push_back(std::move(function));
        continue;
      }
      try {
        // Checked before ParseStatement, which would take the `end` of a stray `end if` for the
        // statement that ends the program, and would report a stray `wend` as a keyword used as a
        // name.
        if (IsBlockEnd()) throw CompileError(Current().position, "'" + Current().text + "' without a matching start");
        program.main.push_back(ParseStatement());
        EndStatement();
      } catch (const CompileError& error) {
        // The statement that failed is dropped. As errors_ now holds its error, the incomplete
        // program is not returned.
        Resume(error);
      }
    }
    errors_.ThrowIfAny();
    return program;
  }

 private:
  // Keeps the error and goes on at the next line.
  void Resume(const CompileError& error) {
    // Skips to a line break and not to ':', so the other statements on the faulty line are dropped
    // too. Taking the line break guarantees progress even when the error was found right at it.
    errors_.Add(error);
    while (!Check(TokenKind::kEnd) && !Check(TokenKind::kNewline)) Advance();
    Match(TokenKind::kNewline);
  }

  const Token& Current() const { return tokens_[at_]; }
  // At the last token this gives that token again, so looking ahead never reads outside the list.
  const Token& Next() const { return tokens_[at_ + 1 < tokens_.size() ? at_ + 1 : at_]; }
  bool Check(TokenKind kind) const { return Current().kind == kind; }
  bool CheckWord(std::string_view word) const { return Check(TokenKind::kIdentifier) && Current().lower == word; }
  // Returns the token just passed, not the new current one. The reference points into tokens_ and
  // stays good however far the cursor moves on.
  const Token& Advance() {
    const Token& token = tokens_[at_];
    if (at_ + 1 < tokens_.size()) ++at_;
    return token;
  }
  bool Match(TokenKind kind) {
    if (!Check(kind)) return false;
    Advance();
    return true;
  }
  bool MatchWord(std::string_view word) {
    if (!CheckWord(word)) return false;
    Advance();
    return true;
  }

  // Quotes the word found when it is an identifier, keywords included, and names the kind of any
  // other token. The cursor stays where it was, so Resume starts from the unexpected token.
  [[noreturn]] void Fail(const std::string& expected) const {
    const Token& token = Current();
    std::string found = token.kind == TokenKind::kIdentifier ? "'" + token.text + "'" : Describe(token.kind);
    throw CompileError(token.position, "expected " + expected + ", found " + found);
  }
  const Token& Expect(TokenKind kind, const std::string& expected) {
    if (!Check(kind)) Fail(expected);
    return Advance();
  }
  void ExpectWord(std::string_view word) {
    if (!MatchWord(word)) Fail("'" + std::string(word) + "'");
  }

  // Keywords arrive as identifier tokens, so a name needs this second test; without it `dim
  // next(5)` would declare an array called next.
  const Token& ExpectName(const std::string& what) {
    if (!Check(TokenKind::kIdentifier)) Fail(what);
    if (IsKeyword(Current().lower)) {
      throw CompileError(Current().position, "'" + Current().text + "' is a keyword and cannot be used as a name");
    }
    return Advance();
  }

  // Passes blank lines and empty statements such as `: :` as well as single breaks.
  void SkipLineBreaks() {
    while (Match(TokenKind::kNewline) || Match(TokenKind::kColon)) {
    }
  }

  // A statement ends at ':', a line break or the end of the program.
  void EndStatement() {
    // The end token is tested but not consumed, since the calling loops look for it themselves.
    if (Check(TokenKind::kEnd) || Match(TokenKind::kColon) || Match(TokenKind::kNewline)) return;
    Fail("the end of the statement");
  }

  // The words that close a block: endif, end if, elseif, else, wend,
  // endwhile, end while, next, loop, case, endselect, end select,
  // endfunction, end function.
  bool IsBlockEnd() const {
    if (!Check(TokenKind::kIdentifier)) return false;
    const std::string& word = Current().lower;
    if (word == "endif" || word == "elseif" || word == "else" || word == "wend" || word == "endwhile" ||
        word == "next" || word == "endfunction" || word == "loop" || word == "case" || word == "endselect") {
      return true;
    }
    // `end` alone is a statement. It closes a block only when the next token is one of the four
    // words below; a line break between them keeps them apart.
    if (word != "end" || Next().kind != TokenKind::kIdentifier) return false;
    const std::string& second = Next().lower;
    return second == "if" || second == "while" || second == "function" || second == "select";
  }

  // Matches `single` or `end second`.
  bool MatchEnd(std::string_view single, std::string_view second) {
    if (MatchWord(single)) return true;
    if (CheckWord("end") && Next().kind == TokenKind::kIdentifier && Next().lower == second) {
      Advance();
      Advance();
      return true;
    }
    return false;
  }

  // Counts one level while a statement, an expression, a `not`, a sign or the right side of a `^`
  // is being read. In `print (1)` the statement is level 1, the printed expression 2 and the one
  // in parentheses 3.
  struct NestingGuard {
    NestingGuard(Parser& parser, SourcePosition position) : parser_(parser) {
      if (++parser_.nesting_ > kMaxNesting) throw CompileError(position, "nested too deeply");
    }
    ~NestingGuard() { --parser_.nesting_; }
    Parser& parser_;
  };

  // Stops in front of the closing word without consuming or judging it, so the caller decides
  // whether it fits. An `if` body that meets `wend` ends here, and ParseIf then reports that it
  // expected 'endif'.
  Block ParseBlock() {
    Block block;
    while (true) {
      SkipLineBreaks();
      if (Check(TokenKind::kEnd) || IsBlockEnd()) return block;
      // Thrown outside the try below, so it gives up the whole construct this block belongs to.
      // The error is kept one level further out: by the enclosing block, by Run or by
      // ParseFunction.
      if (CheckWord("function")) throw CompileError(Current().position, "a function cannot be defined inside a block");
      try {
        block.push_back(ParseStatement());
        EndStatement();
      } catch (const CompileError& error) {
        Resume(error);
      }
    }
  }

  // A function, or null after an error in its first line, which skips it
  // to its end.
  std::unique_ptr<FunctionDefinition> ParseFunction() {
    try {
      return ParseFunctionUnguarded();
    } catch (const CompileError& error) {
      // Errors in the body's own statements were already kept by ParseBlock. Besides a bad first
      // line, what arrives here is a body that ends at the wrong closing word, at a nested
      // `function` or at the end of the program.
      errors_.Add(error);
      while (!Check(TokenKind::kEnd) && !MatchEnd("endfunction", "function")) Advance();
      return nullptr;
    }
  }

  std::unique_ptr<FunctionDefinition> ParseFunctionUnguarded() {
    auto function = std::make_unique<FunctionDefinition>();
    function->position = Advance().position;
    const Token& name = ExpectName("a function name");
    function->name = name.lower;
    function->written = name.text;
    function->resultType = TypeOfName(name.lower);
    Expect(TokenKind::kLeftParen, "'(' after the function name");
    if (!Check(TokenKind::kRightParen)) {
      do {
        const Token& parameter = ExpectName("a parameter name");
        // The final 0 is the number of dimensions and marks a plain value. Parentheses after the
        // name change it to 1 for `values#()` or 2 for `m#(,)`, one more than the commas counted.
        function->parameters.push_back(
            {parameter.lower, parameter.text, TypeOfName(parameter.lower), parameter.position, 0});
        if (Match(TokenKind::kLeftParen)) {
          // An array parameter: `values#()` or `m#(,)`.
          int dimensions = 1;
          while (Match(TokenKind::kComma)) ++dimensions;
          Expect(TokenKind::kRightParen, "')' after an array parameter, as values#() or m#(,)");
          if (dimensions > 2) throw CompileError(parameter.position, "an array has one or two dimensions");
          function->parameters.back().dimensions = dimensions;
        }
      } while (Match(TokenKind::kComma));
    }
    Expect(TokenKind::kRightParen, "')' after the parameters");
    function->body = ParseBlock();
    if (!MatchEnd("endfunction", "function")) {
      if (Check(TokenKind::kEnd)) {
        // Reported at the `function` line, because the end of the program says nothing about which
        // function was left open.
        throw CompileError(function->position, "function " + function->written + " has no 'endfunction'");
      }
      Fail("'endfunction'");
    }
    return function;
  }

  // Chooses the rule by the first word. It does not consume the line break or ':' after the
  // statement: EndStatement does that in blocks and in Run, while a one-line `if` must still see a
  // following ':' or `else`.
  StatementPointer ParseStatement() {
    NestingGuard guard(*this, Current().position);
    if (!Check(TokenKind::kIdentifier)) Fail("a statement");
    auto statement = std::make_unique<Statement>();
    statement->position = Current().position;
    // Refers to the statement's first token, not to the cursor, so it still reads the same after
    // Advance.
    const std::string& word = Current().lower;
    if (word == "if") return ParseIf(std::move(statement));
    if (word == "while") return ParseWhile(std::move(statement));
    if (word == "for") return ParseFor(std::move(statement));
    if (word == "do") return ParseDo(std::move(statement));
    if (word == "select") return ParseSelect(std::move(statement));
    if (word == "exit") {
      Advance();
      statement->kind = Statement::Kind::kExit;
      if (MatchWord("for")) {
        statement->exits = LoopKind::kFor;
      } else if (MatchWord("while")) {
        statement->exits = LoopKind::kWhile;
      } else if (MatchWord("do")) {
        statement->exits = LoopKind::kDo;
      } else if (MatchWord("function")) {
        statement->exits = LoopKind::kFunction;
      } else {
        Fail("'for', 'while', 'do' or 'function' after 'exit'");
      }
      return statement;
    }
    if (word == "const") {
      Advance();
      statement->kind = Statement::Kind::kConst;
      statement->target = MakeName(ExpectName("a constant's name"));
      Expect(TokenKind::kEqual, "'=' and the constant's value");
      statement->value = ParseExpression();
      return statement;
    }
    if (word == "dim" || word == "local") {
      statement->kind = word == "dim" ? Statement::Kind::kDim : Statement::Kind::kLocal;
      Advance();
      // `local dim a(5)` declares arrays with bounds and is kept as kDim with localArrays set;
      // `local x` stays kLocal and takes no bounds.
      if (statement->kind == Statement::Kind::kLocal && MatchWord("dim")) {
        statement->kind = Statement::Kind::kDim;
        statement->localArrays = true;
      }
      do {
        statement->items.push_back(ParseDeclaration(statement->kind == Statement::Kind::kDim));
      } while (Match(TokenKind::kComma));
      return statement;
    }
    if (word == "global") {
      Advance();
      statement->kind = Statement::Kind::kGlobal;
      do {
        // No bounds are read here, so `global a(5)` fails at the parenthesis when EndStatement
        // looks for the end of the statement.
        statement->items.push_back(ParseDeclaration(false));
      } while (Match(TokenKind::kComma));
      return statement;
    }
    if (word == "print") return ParsePrint(std::move(statement));
    if (word == "include") {
      // ScanProgram has already replaced each include that starts a statement with the tokens of
      // its file, so one that gets this far stands in some other place.
      throw CompileError(statement->position, "'include' must start a statement of its own, as include \"file.bas\"");
    }
    if (word == "assert") {
      Advance();
      statement->kind = Statement::Kind::kAssert;
      statement->value = ParseExpression();
      Expect(TokenKind::kComma, "',' and a message after the condition");
      // The message goes into limit, the field that holds the upper bound in a `for`; the
      // condition is in value.
      statement->limit = ParseExpression();
      return statement;
    }
    if (word == "randomize") {
      Advance();
      statement->kind = Statement::Kind::kRandomize;
      statement->value = ParseExpression();
      return statement;
    }
    if (word == "return") {
      Advance();
      statement->kind = Statement::Kind::kReturn;
      // value stays null for a bare `return`. The test also stops at `else`, so `if a then return
      // else print 1` does not try to read `else` as a value.
      if (!AtStatementEnd()) statement->value = ParseExpression();
      return statement;
    }
    if (word == "end") {
      Advance();
      statement->kind = Statement::Kind::kEnd;
      return statement;
    }
    return ParseAssignmentOrCall(std::move(statement));
  }

  // `else` counts as an end because in a one-line `if` it follows a statement with no separator
  // between them.
  bool AtStatementEnd() const {
    return Check(TokenKind::kNewline) || Check(TokenKind::kColon) || Check(TokenKind::kEnd) || CheckWord("else");
  }

  ExpressionPointer ParseDeclaration(bool withBounds) {
    auto name = MakeName(ExpectName("a variable name"));
    if (withBounds) {
      Expect(TokenKind::kLeftParen, "'(' and the array's bounds");
      name->hasParentheses = true;
      name->operands = ParseArguments();
      // Refuses `dim a()` as well as three or more bounds. The bounds may be any expressions;
      // their values are not looked at here.
      if (name->operands.empty() || name->operands.size() > 2) {
        throw CompileError(name->position, "an array has one or two dimensions");
      }
    }
    return name;
  }

  StatementPointer ParseAssignmentOrCall(StatementPointer statement) {
    // Reads a primary and not an expression, which would take the `=` for a comparison. Only the
    // first `=` assigns: `a = b = c` stores the result of comparing b with c.
    ExpressionPointer target = ParsePrimary();
    if (target->kind != Expression::Kind::kName) {
      throw CompileError(target->position, "expected a statement");
    }
    if (Match(TokenKind::kEqual)) {
      statement->kind = Statement::Kind::kAssign;
      statement->target = std::move(target);
      statement->value = ParseExpression();
      return statement;
    }
    // Without `=`, the name alone or with arguments is a call, so `f` and `f(1)` both end up here.
    statement->kind = Statement::Kind::kCall;
    statement->value = std::move(target);
    return statement;
  }

  StatementPointer ParsePrint(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kPrint;
    // separators runs parallel to items: entry i is what follows item i, with kNewline standing
    // for nothing. `print a; b` gives `;` and kNewline and ends the line; `print a;` gives only
    // `;` and does not; a bare `print` has no items and ends the line.
    while (!AtStatementEnd()) {
      statement->items.push_back(ParseExpression());
      if (!Check(TokenKind::kSemicolon) && !Check(TokenKind::kComma)) {
        statement->separators.push_back(TokenKind::kNewline);
        break;
      }
      statement->separators.push_back(Advance().kind);
    }
    // A `;` or `,` at the end keeps the next print on the same line.
    statement->printNewline = statement->separators.empty() || statement->separators.back() == TokenKind::kNewline;
    return statement;
  }

  StatementPointer ParseIf(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kIf;
    Branch first;
    first.condition = ParseExpression();
    ExpectWord("then");
    // What follows `then` decides the form. A ':' counts like a line break, so `if a then: print
    // 1` is the block form and needs an `endif`.
    if (!Check(TokenKind::kNewline) && !Check(TokenKind::kColon)) {
      // The one-line form: if c then statement [: statement] [else statement].
      first.body = ParseLineStatements();
      statement->branches.push_back(std::move(first));
      // An inner one-line `if` looks for `else` first, so in `if a then if b then x else y` the
      // `else` belongs to `if b`.
      if (MatchWord("else")) statement->elseBody = ParseLineStatements();
      return statement;
    }
    first.body = ParseBlock();
    statement->branches.push_back(std::move(first));
    while (MatchWord("elseif")) {
      Branch branch;
      branch.condition = ParseExpression();
      ExpectWord("then");
      branch.body = ParseBlock();
      statement->branches.push_back(std::move(branch));
    }
    if (MatchWord("else")) statement->elseBody = ParseBlock();
    if (!MatchEnd("endif", "if")) ExpectBlockEnd(statement->position, "if", "'endif'");
    return statement;
  }

  // Has no try of its own: an error in any of these statements drops the whole one-line `if`.
  Block ParseLineStatements() {
    Block block;
    while (true) {
      block.push_back(ParseStatement());
      if (!Match(TokenKind::kColon)) return block;
      // Allows a ':' before `else` or at the end of the line without asking for another statement
      // after it.
      if (AtStatementEnd()) return block;
    }
  }

  // Called after the closing word failed to match. At the end of the program the error points at
  // the opening statement, which may be far above; otherwise at the word found in its place.
  void ExpectBlockEnd(SourcePosition start, const std::string& what, const std::string& closing) {
    if (Check(TokenKind::kEnd)) throw CompileError(start, "'" + what + "' without " + closing);
    Fail(closing);
  }

  StatementPointer ParseWhile(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kWhile;
    statement->value = ParseExpression();
    statement->body = ParseBlock();
    if (!MatchWord("wend") && !MatchEnd("endwhile", "while")) ExpectBlockEnd(statement->position, "while", "'wend'");
    return statement;
  }

  StatementPointer ParseFor(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kFor;
    statement->target = MakeName(ExpectName("the loop variable"));
    Expect(TokenKind::kEqual, "'='");
    statement->value = ParseExpression();
    ExpectWord("to");
    statement->limit = ParseExpression();
    if (MatchWord("step")) statement->step = ParseExpression();
    statement->body = ParseBlock();
    if (!MatchWord("next")) ExpectBlockEnd(statement->position, "for", "'next'");
    // The name after `next` is optional. A keyword is left alone, so that the `else` in `if a then
    // for i = 1 to 3: print i: next else print 0` goes back to the `if`.
    if (Check(TokenKind::kIdentifier) && !IsKeyword(Current().lower)) {
      const Token& name = Advance();
      // Compares the lower-case forms, so `next I` closes a loop over i.
      if (name.lower != statement->target->name) {
        throw CompileError(name.position, "'next " + name.text + "' closes the loop over " + statement->target->text);
      }
    }
    return statement;
  }

  // do [while c | until c] ... loop [while c | until c], with a condition
  // at one end at most.
  StatementPointer ParseDo(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kDo;
    // With no condition at either end value stays null, and the loop has no condition of its own
    // to stop it.
    if (CheckWord("while") || CheckWord("until")) {
      statement->conditionFirst = true;
      statement->untilCondition = Advance().lower == "until";
      statement->value = ParseExpression();
    }
    statement->body = ParseBlock();
    if (!MatchWord("loop")) ExpectBlockEnd(statement->position, "do", "'loop'");
    if (CheckWord("while") || CheckWord("until")) {
      if (statement->conditionFirst) {
        throw CompileError(Current().position, "a do loop has its condition at its start or at its end, not both");
      }
      statement->untilCondition = Advance().lower == "until";
      statement->value = ParseExpression();
    }
    return statement;
  }

  StatementPointer ParseSelect(StatementPointer statement) {
    Advance();
    statement->kind = Statement::Kind::kSelect;
    ExpectWord("case");
    statement->value = ParseExpression();
    bool hasElse = false;
    while (true) {
      SkipLineBreaks();
      if (!CheckWord("case")) break;
      SourcePosition position = Advance().position;
      // Refuses a second `case else` as well as an ordinary case after the first.
      if (hasElse) throw CompileError(position, "'case else' must be the last case");
      if (MatchWord("else")) {
        hasElse = true;
        statement->elseBody = ParseBlock();
        continue;
      }
      SelectCase selectCase;
      do {
        // One case may mix all the forms, as in `case 1, 5 to 9, is > 20`.
        selectCase.items.push_back(ParseCaseItem());
      } while (Match(TokenKind::kComma));
      selectCase.body = ParseBlock();
      statement->cases.push_back(std::move(selectCase));
    }
    if (!MatchEnd("endselect", "select")) ExpectBlockEnd(statement->position, "select", "'end select'");
    return statement;
  }

  // A value, a range `low to high`, or `is` and a comparison.
  CaseItem ParseCaseItem() {
    CaseItem item;
    item.position = Current().position;
    // `is` is not a keyword, so it may also be a variable. Only a comparison sign right after it
    // makes the special form: `case is > 5` compares, while `case is + 1` is a plain value.
    if (CheckWord("is") && IsComparison(Next().kind)) {
      Advance();
      item.comparison = Advance().kind;
      item.value = ParseExpression();
      return item;
    }
    item.value = ParseExpression();
    if (MatchWord("to")) item.high = ParseExpression();
    return item;
  }

  ExpressionPointer MakeName(const Token& token) {
    auto name = std::make_unique<Expression>();
    name->kind = Expression::Kind::kName;
    name->position = token.position;
    name->text = token.text;
    name->name = token.lower;
    return name;
  }

  // One operand makes a unary node, two a binary one. The word operators arrive as identifiers and
  // get their own kinds here; callers pass only `and`, `or`, `not` and `mod`, so the last choice
  // is `mod`.
  ExpressionPointer MakeOperator(const Token& token, std::vector<ExpressionPointer> operands) {
    auto expression = std::make_unique<Expression>();
    expression->kind = operands.size() == 1 ? Expression::Kind::kUnary : Expression::Kind::kBinary;
    expression->position = token.position;
    expression->op = token.kind;
    if (token.kind == TokenKind::kIdentifier) {
      expression->op = token.lower == "and"   ? TokenKind::kAnd
                       : token.lower == "or"  ? TokenKind::kOr
                       : token.lower == "not" ? TokenKind::kNot
                                              : TokenKind::kMod;
    }
    expression->text = token.text;
    expression->name = token.lower;
    expression->operands = std::move(operands);
    for (const ExpressionPointer& operand : expression->operands) {
      // A node is one level higher than its highest operand. In 1 + 2 + 3 the second `+` stands
      // above the first, which stands above the numbers.
      expression->depth = std::max(expression->depth, operand->depth + 1);
    }
    if (expression->depth > kMaxExpressionDepth)
      throw CompileError(token.position, "expression too long or nested too deeply");
    return expression;
  }

  std::vector<ExpressionPointer> Pair(ExpressionPointer left, ExpressionPointer right) {
    std::vector<ExpressionPointer> operands;
    operands.push_back(std::move(left));
    operands.push_back(std::move(right));
    return operands;
  }

  // The entry for every full expression, including those in parentheses and argument lists, so
  // each of these counts as a nesting level.
  ExpressionPointer ParseExpression() {
    NestingGuard guard(*this, Current().position);
    return ParseOr();
  }

  // The pattern of the left-grouping levels: read an operand of the next higher level, then fold
  // each further one into left. So 10 - 4 - 3 is (10 - 4) - 3, which is 3.
  ExpressionPointer ParseOr() {
    ExpressionPointer left = ParseAnd();
    while (CheckWord("or")) {
      // The operator is passed in a statement of its own because C++ does not fix the order in
      // which a call's arguments are evaluated; the right operand must be read after it.
      const Token& op = Advance();
      left = MakeOperator(op, Pair(std::move(left), ParseAnd()));
    }
    return left;
  }

  ExpressionPointer ParseAnd() {
    ExpressionPointer left = ParseNot();
    while (CheckWord("and")) {
      const Token& op = Advance();
      left = MakeOperator(op, Pair(std::move(left), ParseNot()));
    }
    return left;
  }

  // Binds more loosely than comparison: `not a = b` is not (a = b). It calls itself for `not not
  // a` without passing through ParseExpression, so it needs its own nesting guard.
  ExpressionPointer ParseNot() {
    if (CheckWord("not")) {
      NestingGuard guard(*this, Current().position);
      const Token& op = Advance();
      std::vector<ExpressionPointer> operand;
      operand.push_back(ParseNot());
      return MakeOperator(op, std::move(operand));
    }
    return ParseComparison();
  }

  static bool IsComparison(TokenKind kind) {
    return kind == TokenKind::kEqual || kind == TokenKind::kNotEqual || kind == TokenKind::kLess ||
           kind == TokenKind::kLessEqual || kind == TokenKind::kGreater || kind == TokenKind::kGreaterEqual;
  }

  ExpressionPointer ParseComparison() {
    ExpressionPointer left = ParseAdditive();
    // Comparisons chain to the left like the other operators: 1 < 2 < 3 compares the result of 1 <
    // 2 with 3.
    while (IsComparison(Current().kind)) {
      const Token& op = Advance();
      left = MakeOperator(op, Pair(std::move(left), ParseAdditive()));
    }
    return left;
  }

  ExpressionPointer ParseAdditive() {
    ExpressionPointer left = ParseMultiplicative();
    while (Check(TokenKind::kPlus) || Check(TokenKind::kMinus)) {
      const Token& op = Advance();
      left = MakeOperator(op, Pair(std::move(left), ParseMultiplicative()));
    }
    return left;
  }

  ExpressionPointer ParseMultiplicative() {
    ExpressionPointer left = ParseUnary();
    // `mod` has the same rank as `*`, so 7 mod 4 * 2 is (7 mod 4) * 2, which is 6.
    while (Check(TokenKind::kStar) || Check(TokenKind::kSlash) || Check(TokenKind::kBackslash) || CheckWord("mod")) {
      const Token& op = Advance();
      left = MakeOperator(op, Pair(std::move(left), ParseUnary()));
    }
    return left;
  }

  // Unary minus binds more loosely than `^`: -2 ^ 2 is -4.
  ExpressionPointer ParseUnary() {
    if (Check(TokenKind::kMinus) || Check(TokenKind::kPlus)) {
      NestingGuard guard(*this, Current().position);
      const Token& op = Advance();
      std::vector<ExpressionPointer> operand;
      operand.push_back(ParseUnary());
      return MakeOperator(op, std::move(operand));
    }
    return ParsePower();
  }

  // `^` groups to the right: 2 ^ 3 ^ 2 is 2 ^ 9.
  ExpressionPointer ParsePower() {
    ExpressionPointer base = ParsePrimary();
    if (Check(TokenKind::kCaret)) {
      NestingGuard guard(*this, Current().position);
      const Token& op = Advance();
      // The right side is read by ParseUnary, which allows a sign, as in 2 ^ -1, and leads back to
      // ParsePower for another `^`, which makes the grouping run to the right.
      return MakeOperator(op, Pair(std::move(base), ParseUnary()));
    }
    return base;
  }

  // Expects the '(' to be consumed already and consumes the ')'. An empty list is allowed, but
  // after a comma a value must follow.
  std::vector<ExpressionPointer> ParseArguments() {
    std::vector<ExpressionPointer> arguments;
    if (!Check(TokenKind::kRightParen)) {
      do {
        arguments.push_back(ParseExpression());
      } while (Match(TokenKind::kComma));
    }
    Expect(TokenKind::kRightParen, "')' or ','");
    return arguments;
  }

  ExpressionPointer ParsePrimary() {
    const Token& token = Current();
    auto expression = std::make_unique<Expression>();
    expression->position = token.position;
    switch (token.kind) {
      case TokenKind::kInteger:
        expression->kind = Expression::Kind::kInteger;
        expression->integer = Advance().integer;
        return expression;
      case TokenKind::kReal:
        expression->kind = Expression::Kind::kReal;
        expression->real = Advance().real;
        return expression;
      case TokenKind::kString:
        expression->kind = Expression::Kind::kString;
        expression->text = Advance().text;
        if (!expression->text.empty()) expression->literal = std::make_shared<const std::string>(expression->text);
        return expression;
      case TokenKind::kLeftParen: {
        Advance();
        ExpressionPointer inner = ParseExpression();
        Expect(TokenKind::kRightParen, "')'");
        // Parentheses leave no node of their own: the inner expression is returned, and its place
        // in the tree alone keeps the grouping.
        return inner;
      }
      case TokenKind::kIdentifier: {
        ExpressionPointer name = MakeName(ExpectName("a value"));
        if (Match(TokenKind::kLeftParen)) {
          // Tells `f()` from `f`, which would otherwise look the same with no operands. A call and
          // an array element have the same form here.
          name->hasParentheses = true;
          name->operands = ParseArguments();
          for (const ExpressionPointer& operand : name->operands) {
            // Arguments add height as operators do: f(f(1)) is two levels above its number.
            name->depth = std::max(name->depth, operand->depth + 1);
          }
          if (name->depth > kMaxExpressionDepth) {
            throw CompileError(name->position, "expression too long or nested too deeply");
          }
        }
        return name;
      }
      default:
        Fail("a value");
    }
  }

  const std::vector<Token>& tokens_;
  std::size_t at_ = 0;
  int nesting_ = 0;
  ErrorList errors_;
};

}  // namespace

// Expects the name in lower case. As CheckWord compares the whole word, `print#` does not start a
// print statement, and as it counts as a keyword here, it cannot be a name either.
bool IsKeyword(std::string_view lowerName) {
  // A type suffix does not make a keyword a name: print# and end$ are not.
  if (!lowerName.empty() && (lowerName.back() == '#' || lowerName.back() == '$')) lowerName.remove_suffix(1);
  for (std::string_view keyword : kKeywords) {
    if (keyword == lowerName) return true;
  }
  return false;
}

// A new Parser for each call, so that the cursor, the nesting count and the kept errors start
// afresh.
Program Parse(const std::vector<Token>& tokens) { return Parser(tokens).Run(); }

}  // namespace quarvel
