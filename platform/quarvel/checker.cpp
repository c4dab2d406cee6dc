// The checker. Variables of the main program are global and seen by every
// function; a function's parameters, its `local` names and any other name
// it uses that the main program does not are its own.
#include "platform/quarvel/checker.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>

#include "platform/quarvel/builtins.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/suggestions.h"
#include "platform/quarvel/values.h"

namespace quarvel {
namespace {

// Integer and real count as one kind: the checks built on this let either stand where the other is
// expected, and turn down a number mixed with a string.
bool IsNumeric(ValueType type) { return type != ValueType::kString; }

std::string Quoted(const std::string& text) { return "'" + text + "'"; }

// `k` counts from 1, so callers with a zero-based index pass `k + 1`.
std::string Ordinal(std::size_t k) { return "argument " + std::to_string(k); }

// Any code other than the integer and real ones is described as a string.
std::string PluginType(std::int32_t type) {
  switch (type) {
    case kParamInteger:
      return "an integer";
    case kParamReal:
      return "a real";
    default:
      return "a string";
  }
}

std::string Article(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      return "an integer";
    case ValueType::kReal:
      return "a real";
    case ValueType::kString:
      return "a string";
  }
  // Reached for a value that is none of the enumerators; the switch has no default.
  return "a value";
}

// What a call yields.
enum class CallResult : std::uint8_t { kValue, kNothing, kArray };

// Works in passes, each resting on the one before: function names, then the arrays and constants
// of a body, then the binding and types of its names, then the order of its reads and writes.
// Results go straight into the program's tree, where names get a target and a slot, constants turn
// into literals and `select` cases into conditions. The main program is done before the functions,
// so that its variables are already in `globals_` when a function's names are looked up.
class Checker {
 public:
  // Both are held by reference and must outlive the checker; the program is changed in place.
  Checker(Program& program, const FunctionTable& plugins) : program_(program), plugins_(plugins) {}

  // Checks the whole program, going on after an error at the next
  // statement, so that several errors are reported at once.
  void Run() {
    // A bad function name ends the check at once, unlike later errors. The table of user functions
    // would stop at the clash, and the later passes would take calls to the remaining functions
    // for something else.
    try {
      DeclareUserFunctions();
    } catch (const CompileError& error) {
      errors_.Add(error);
      errors_.ThrowIfAny();
    }
    // The scope writes into the program's own list, so a slot added during checking is at once
    // part of the program.
    globals_.infos = &program_.globals;
    globals_.global = true;
    // The null outer scope is what marks this as the main program in the collecting pass; a
    // function passes `&globals_` there.
    CollectArrays(program_.main, globals_, nullptr);
    CheckBlock(program_.main);
    // Comes after CheckBlock because it follows the targets and slot numbers that pass writes into
    // the names. A name left unbound by an error is skipped in Access.
    VisitBlock(program_.main);
    // Done for all functions before the first is checked. If the second function declares `global
    // x` and the first merely uses x, the first must already find x among the globals, or it would
    // get a variable of its own.
    for (auto& function : program_.functions) DeclareGlobals(function->body, *function);
    for (auto& function : program_.functions) {
      try {
        CheckFunction(*function);
      } catch (const CompileError& error) {
        errors_.Add(error);
      }
    }
    // The warnings need an error-free check: a function given up at its parameters adds no entry
    // to `ownVariables_`, and the indices there would no longer match those of
    // `program_.functions`.
    errors_.ThrowIfAny();
    WarnOfSplitVariables();
    WarnOfUnassignedVariables();
  }

  // Moves the list out, so it is to be called once, after Run.
  std::vector<Diagnostic> TakeWarnings() { return std::move(warnings_); }

 private:
  // `slots` leads from a name to an index, and `infos` holds the slot at that index. Other code
  // keeps the index, not a reference to the SlotInfo, since the list grows while names are being
  // resolved.
  struct Scope {
    std::map<std::string, int> slots;
    std::vector<SlotInfo>* infos = nullptr;
    bool global = false;
  };

  // Makes a user function's name differ from those of builtins, plug-in functions and other user
  // functions, so the order in which ResolveCall tries them cannot change which one a user
  // function's name means.
  void DeclareUserFunctions() {
    for (std::size_t i = 0; i < program_.functions.size(); ++i) {
      FunctionDefinition& function = *program_.functions[i];
      if (FindBuiltin(function.name)) {
        throw CompileError(function.position, Quoted(function.written) + " is a builtin function");
      }
      if (plugins_.Find(function.name) >= 0) {
        throw CompileError(function.position, Quoted(function.written) + " is already a plug-in's function");
      }
      // The number stored is the position in `program_.functions`, which later becomes the call's
      // `callee`. `emplace` refuses a name already there, so the first definition stays and the
      // second is reported.
      if (!userFunctions_.emplace(function.name, static_cast<int>(i)).second) {
        throw CompileError(function.position, "function " + function.written + " is defined twice");
      }
      // Each parameter is compared with those before it, so the error points at the repeated one.
      // Two equal names would otherwise share one entry in the function's scope.
      for (std::size_t p = 0; p < function.parameters.size(); ++p) {
        for (std::size_t q = 0; q < p; ++q) {
          if (function.parameters[q].name == function.parameters[p].name) {
            throw CompileError(function.parameters[p].position,
                               "parameter " + function.parameters[p].written + " is named twice");
          }
        }
      }
    }
  }

  // The function or array in scope whose name is closest to a misspelt one.
  std::string SuggestCallable(const std::string& written) const {
    // Goes through all callable names and arrays on each use, which is acceptable because callers
    // come here only when about to report an error.
    Suggestion suggestion(written);
    for (const BuiltinSignature& builtin : Builtins()) suggestion.Consider(builtin.name);
    for (const auto& function : program_.functions) suggestion.Consider(function->written);
    for (const FunctionDeclaration& function : plugins_.functions()) suggestion.Consider(function.name);
    auto arrays = [&](const Scope& scope) {
      for (const SlotInfo& slot : *scope.infos) {
        if (slot.dimensions > 0) suggestion.Consider(slot.written);
      }
    };
    arrays(globals_);
    // Null while the main program is checked.
    if (locals_) arrays(*locals_);
    return suggestion.Phrase();
  }

  // A function name may not double as a variable, array or constant. ResolveVariable does not test
  // for this, so its callers ask here first or rely on the collecting pass having done so.
  bool IsFunctionName(const std::string& name) const {
    return FindBuiltin(name) || userFunctions_.count(name) || plugins_.Find(name) >= 0;
  }

  // Arrays are known before any use is checked: a name is an array in a
  // scope when it is dimensioned there or given an array function's result.
  void CollectArrays(const Block& block, Scope& scope, const Scope* outer) {
    for (const StatementPointer& statement : block) {
      try {
        CollectStatement(*statement, scope, outer);
      } catch (const CompileErrors&) {
        // A list of errors travels up through the enclosing blocks unchanged instead of being
        // added to `errors_` as the error of one statement.
        throw;
      } catch (const CompileError& error) {
        errors_.Add(error);
      }
    }
  }

  // `outer` is null for the main program and the global scope for a function; that alone decides
  // whether `local` and `global` are allowed and where a constant goes.
  void CollectStatement(Statement& statement, Scope& scope, const Scope* outer) {
    switch (statement.kind) {
      case Statement::Kind::kDim:
        if (statement.localArrays) {
          // In the main program there is no enclosing scope to be local against.
          if (!outer) throw CompileError(statement.position, "'local dim' is only for arrays inside a function");
          for (const ExpressionPointer& item : statement.items) {
            if (IsFunctionName(item->name)) {
              throw CompileError(item->position, Quoted(item->text) + " is the name of a function");
            }
            if (scope.slots.count(item->name)) {
              throw CompileError(item->position, Quoted(item->text) + " is already a variable of this function");
            }
            // Adds the slot without looking at the main program, so the function gets its own
            // array even when a global one has that name. ResolveVariable searches the function's
            // slots first, which makes this one win.
            AddSlot(scope, *item, static_cast<int>(item->operands.size()));
          }
          break;
        }
        for (const ExpressionPointer& item : statement.items) {
          // The number of bounds is the number of dimensions: `dim a(3, 4)` declares a with 2.
          DeclareArray(*item, static_cast<int>(item->operands.size()), scope, outer);
        }
        break;
      case Statement::Kind::kLocal:
        if (!outer) throw CompileError(statement.position, "'local' is only for variables inside a function");
        for (const ExpressionPointer& item : statement.items) {
          if (IsFunctionName(item->name)) {
            throw CompileError(item->position, Quoted(item->text) + " is the name of a function");
          }
          auto found = scope.slots.find(item->name);
          // The function's slots hold its parameters, arrays and earlier locals at this point. A
          // name already declared `global` has no slot here, so it needs the second test.
          if (found != scope.slots.end() || declaredGlobal_.count(item->name)) {
            throw CompileError(item->position, Quoted(item->text) + " is already a variable of this function");
          }
          AddSlot(scope, *item, 0);
          // Keeps the variable out of the warning about split variables, since its being separate
          // was stated outright.
          declaredLocal_.insert(item->name);
        }
        break;
      case Statement::Kind::kGlobal:
        if (!outer) throw CompileError(statement.position, "'global' is only for variables inside a function");
        for (const ExpressionPointer& item : statement.items) {
          // A parameter or an own array or local of that name is refused, because its slot would
          // hide the global one.
          if (scope.slots.count(item->name)) {
            throw CompileError(item->position, Quoted(item->text) + " is already a variable of this function");
          }
          // The name is just noted here; its slot among the globals was made by DeclareGlobals
          // earlier. Declaring the same name `global` twice in a function is accepted.
          declaredGlobal_.insert(item->name);
        }
        break;
      case Statement::Kind::kAssign: {
        const Expression& target = *statement.target;
        const Expression& value = *statement.value;
        // An assignment such as `a = f(...)` dimensions a when f is a plug-in's array function.
        // The target must be a bare name, since `a(i) = ...` sets one element.
        if (!target.hasParentheses && value.kind == Expression::Kind::kName && value.hasParentheses) {
          int index = plugins_.Find(value.name);
          // A negative index means the plug-ins have no such function.
          if (index >= 0 &&
              plugins_.functions()[static_cast<std::size_t>(index)].kind == DeclarationKind::kArrayFunction) {
            // The array takes the number of dimensions the function declares, and must agree with
            // any other `dim` of the same name in that scope.
            DeclareArray(target, plugins_.functions()[static_cast<std::size_t>(index)].resultDimensions, scope, outer);
          }
        }
        break;
      }
      case Statement::Kind::kIf:
        // All branches are searched, whether or not they would run: an array dimensioned inside
        // one branch is an array in the whole scope, lines above it included.
        for (const Branch& branch : statement.branches) CollectArrays(branch.body, scope, outer);
        CollectArrays(statement.elseBody, scope, outer);
        break;
      case Statement::Kind::kWhile:
      case Statement::Kind::kFor:
      case Statement::Kind::kDo:
        CollectArrays(statement.body, scope, outer);
        break;
      case Statement::Kind::kSelect:
        for (const SelectCase& selectCase : statement.cases) CollectArrays(selectCase.body, scope, outer);
        CollectArrays(statement.elseBody, scope, outer);
        break;
      case Statement::Kind::kConst:
        // Constants are collected in program order, which is what lets one use another defined
        // before it and not one defined after.
        DefineConstant(statement, outer ? localConstants_ : constants_);
        break;
      default:
        break;
    }
  }

  // A constant's value is worked out here, from literals and the constants
  // defined before it, and each use of its name becomes that literal.
  void DefineConstant(Statement& statement, std::map<std::string, Expression>& constants) {
    const Expression& name = *statement.target;
    if (IsFunctionName(name.name)) {
      throw CompileError(name.position, Quoted(name.text) + " is the name of a function");
    }
    // Looks in one map alone, so a function may define a constant with the name of a main
    // program's constant; FindConstant then prefers the function's.
    if (constants.count(name.name)) throw CompileError(name.position, "constant " + name.text + " is defined twice");
    // Must come before CheckValue, which would resolve an unknown name as a variable and create a
    // slot for it. Once this has passed, CheckValue turns the constants left in the expression
    // into literals, so FoldConstant meets no names.
    RequireConstantExpression(*statement.value, name.text);
    CheckValue(*statement.value);
    CheckAssignable(TypeOfName(name.name), *statement.value, name.text);
    Value value = FoldConstant(*statement.value);
    // The constant has the type its own name calls for, not that of the expression. With `const x#
    // = 1` the fold gives the integer 1, and the conversion makes it the real 1.0.
    Convert(value, TypeOfName(name.name));
    // The entry is made after the checks and the fold have passed, so a refused constant is not
    // left half defined.
    Expression& literal = constants[name.name];
    literal.type = value.type;
    // Follows the converted value's type, so that the node's kind and its type agree wherever the
    // constant is put in.
    literal.kind = value.type == ValueType::kInteger ? Expression::Kind::kInteger
                   : value.type == ValueType::kReal  ? Expression::Kind::kReal
                                                     : Expression::Kind::kString;
    literal.integer = value.integer;
    literal.real = value.real;
    literal.text = value.text();
    literal.literal = value.characters;
  }

  // The pointer leads into a map entry. It survives later insertions but not the clearing of
  // `localConstants_` at the next function.
  const Expression* FindConstant(const std::string& name) {
    // Local constants count while a function is being checked; its own definition hides the main
    // program's.
    if (function_) {
      auto local = localConstants_.find(name);
      if (local != localConstants_.end()) return &local->second;
    }
    auto global = constants_.find(name);
    return global == constants_.end() ? nullptr : &global->second;
  }

  void RequireConstantExpression(const Expression& expression, const std::string& constant) {
    // A name with parentheses is a call or an array element and is refused, even for a builtin:
    // `const r# = sqrt(2)` would be an error.
    bool isConstant =
        expression.kind != Expression::Kind::kName || (!expression.hasParentheses && FindConstant(expression.name));
    if (!isConstant) {
      throw CompileError(expression.position, "the value of constant " + constant +
                                                  " may use only literals and constants defined before it, not " +
                                                  Quoted(expression.text));
    }
    // Goes down into the operands, so one variable deep inside an expression is enough to refuse
    // it and is the name the message quotes.
    for (const ExpressionPointer& operand : expression.operands) RequireConstantExpression(*operand, constant);
  }

  // Works out a checked expression of literals as the VM would.
  Value FoldConstant(const Expression& expression) {
    // Needs an expression that CheckValue has accepted: the operand types are then known to suit
    // the operator, and constants have become literals. Kinds not handled by the switch are taken
    // as binary.
    switch (expression.kind) {
      case Expression::Kind::kInteger:
        return Value::Integer(expression.integer);
      case Expression::Kind::kReal:
        return Value::Real(expression.real);
      case Expression::Kind::kString:
        return Value::Text(expression.text);
      case Expression::Kind::kUnary: {
        Value operand = FoldConstant(*expression.operands[0]);
        // Truth is a test against zero, and the result is the integer 1 or 0.
        if (expression.op == TokenKind::kNot) return Value::Integer(operand.AsReal() == 0.0f);
        if (expression.op != TokenKind::kMinus) return operand;
        // Negates in unsigned arithmetic, where overflow is defined. The negative of -2147483648
        // wraps round to -2147483648 itself, where a signed negation would be undefined.
        return operand.type == ValueType::kReal
                   ? Value::Real(-operand.real)
                   : Value::Integer(static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(operand.integer)));
      }
      default:
        break;
    }
    Value left = FoldConstant(*expression.operands[0]);
    Value right = FoldConstant(*expression.operands[1]);
    TokenKind op = expression.op;
    if (op == TokenKind::kAnd) return Value::Integer(left.AsReal() != 0.0f && right.AsReal() != 0.0f);
    if (op == TokenKind::kOr) return Value::Integer(left.AsReal() != 0.0f || right.AsReal() != 0.0f);
    if (left.type == ValueType::kString) {
      if (op == TokenKind::kPlus) return Value::Text(left.text() + right.text());
      // `compare` may return any positive or negative number. It is narrowed to -1, 0 or 1 because
      // CompareOrder takes 1 as greater and 2 as unordered; a raw 5 would make `>` false.
      int order = left.text().compare(right.text());
      return Value::Integer(CompareOrder(op, order < 0 ? -1 : order > 0 ? 1 : 0));
    }
    bool integer =
        op == TokenKind::kBackslash || (left.type == ValueType::kInteger && right.type == ValueType::kInteger &&
                                        op != TokenKind::kSlash && op != TokenKind::kCaret);
    if (integer) {
      // In 64 bits no sum, difference or product of two 32-bit numbers can overflow. `wrap` then
      // keeps the low 32 bits, so 2147483647 + 1 becomes 2147483648 and folds to -2147483648.
      auto a = static_cast<std::int64_t>(left.AsInteger());
      auto b = static_cast<std::int64_t>(right.AsInteger());
      auto wrap = [](std::int64_t v) { return static_cast<std::int32_t>(static_cast<std::uint32_t>(v)); };
      switch (op) {
        case TokenKind::kPlus:
          return Value::Integer(wrap(a + b));
        case TokenKind::kMinus:
          return Value::Integer(wrap(a - b));
        case TokenKind::kStar:
          return Value::Integer(wrap(a * b));
        case TokenKind::kBackslash:
        case TokenKind::kMod:
          if (b == 0) throw CompileError(expression.position, "division by zero");
          return Value::Integer(wrap(op == TokenKind::kMod ? a % b : a / b));
        default:
          return Value::Integer(CompareOrder(op, a < b ? -1 : a > b ? 1 : 0));
      }
    }
    // An integer next to a real becomes a float, which holds whole numbers exactly only up to
    // 16777216.
    float a = left.AsReal();
    float b = right.AsReal();
    switch (op) {
      case TokenKind::kPlus:
        return Value::Real(a + b);
      case TokenKind::kMinus:
        return Value::Real(a - b);
      case TokenKind::kStar:
        return Value::Real(a * b);
      case TokenKind::kSlash:
      case TokenKind::kMod:
        // Negative zero equals 0.0f too, so it is refused as well.
        if (b == 0.0f) throw CompileError(expression.position, "division by zero");
        return Value::Real(op == TokenKind::kMod ? std::fmod(a, b) : a / b);
      case TokenKind::kCaret:
        // No error is raised here: a negative base with a fractional exponent folds to a NaN,
        // which the comparison below has to allow for.
        return Value::Real(std::pow(a, b));
      default:
        // With a NaN on either side all three tests are false, and the order comes out as 2.
        return Value::Integer(CompareOrder(op, a < b ? -1 : a > b ? 1 : a == b ? 0 : 2));
    }
  }

  // A comparison from the order of its operands: -1, 0, 1, or 2 when they
  // are unordered (a NaN), which only `<>` holds for.
  static bool CompareOrder(TokenKind op, int order) {
    // The value 2 decides how the tests are written: `>` asks for exactly 1 rather than for more
    // than 0, or an unordered pair would count as greater. `<` and `<=` already fail for 2.
    switch (op) {
      case TokenKind::kEqual:
        return order == 0;
      case TokenKind::kNotEqual:
        return order != 0;
      case TokenKind::kLess:
        return order < 0;
      case TokenKind::kLessEqual:
        return order <= 0;
      case TokenKind::kGreater:
        return order == 1;
      // The remaining comparison is `>=`, which also has to leave out 2.
      default:
        return order == 0 || order == 1;
    }
  }

  // Serves both `dim` and the assignment of an array function's result. The main program passes a
  // null `outer`, and then just its own scope counts.
  void DeclareArray(const Expression& name, int dimensions, Scope& scope, const Scope* outer) {
    if (IsFunctionName(name.name)) {
      throw CompileError(name.position, Quoted(name.text) + " is the name of a function");
    }
    if (outer && declaredGlobal_.count(name.name)) {
      auto global = outer->slots.find(name.name);
      // A name declared `global` that the main program does not dimension has a scalar slot among
      // the globals, made by DeclareGlobals, so zero dimensions there means that no shared array
      // exists.
      if (global == outer->slots.end() || (*outer->infos)[static_cast<std::size_t>(global->second)].dimensions == 0) {
        throw CompileError(name.position, Quoted(name.text) +
                                              " is declared global as a variable; to share an array, dim it in the "
                                              "main program");
      }
    }
    // A function that dimensions an array of the main program resizes it.
    if (outer) {
      auto global = outer->slots.find(name.name);
      // Applies as long as the function has no slot of that name: a parameter or a `local dim`
      // array is its own and is handled below.
      if (global != outer->slots.end() && (*outer->infos)[static_cast<std::size_t>(global->second)].dimensions > 0 &&
          !scope.slots.count(name.name)) {
        CheckDimensions(name, (*outer->infos)[static_cast<std::size_t>(global->second)].dimensions, dimensions);
        // No local slot is added, so later uses in this function find none and fall through to the
        // global array.
        return;
      }
    }
    auto found = scope.slots.find(name.name);
    if (found == scope.slots.end()) {
      AddSlot(scope, name, dimensions);
      return;
    }
    // The scope already has the name. Dimensioning an array again is allowed and may change its
    // sizes but not its number of dimensions.
    const SlotInfo& info = (*scope.infos)[static_cast<std::size_t>(found->second)];
    // Zero dimensions marks a scalar, such as a parameter or a `local` variable.
    if (info.dimensions == 0) {
      throw CompileError(name.position, Quoted(name.text) + " is already a variable, not an array");
    }
    CheckDimensions(name, info.dimensions, dimensions);
  }

  static void CheckDimensions(const Expression& name, int known, int given) {
    if (known != given) {
      throw CompileError(name.position, "array " + name.text + " has " + std::to_string(known) +
                                            (known == 1 ? " dimension" : " dimensions") + ", not " +
                                            std::to_string(given));
    }
  }

  // The index is the slot's place in the list, so list and map must grow together. `emplace` would
  // keep an older entry and leave the new slot unreachable, so callers first make sure the name is
  // not in the scope. The type comes from the name alone, never from its first use.
  int AddSlot(Scope& scope, const Expression& name, int dimensions) {
    int index = static_cast<int>(scope.infos->size());
    scope.infos->push_back({name.text, TypeOfName(name.name), dimensions});
    scope.slots.emplace(name.name, index);
    return index;
  }

  // `global x` in a function makes x a variable of the main program, as if
  // the main program used it, so every function sees it.
  void DeclareGlobals(const Block& block, const FunctionDefinition& function) {
    ForEachBlock(block, [&](const Statement& statement) {
      if (statement.kind != Statement::Kind::kGlobal) return;
      for (const ExpressionPointer& item : statement.items) {
        // Caught per name, so one bad name does not keep the others of the same statement from
        // being declared.
        try {
          DeclareGlobal(*item, function);
        } catch (const CompileErrors&) {
          throw;
        } catch (const CompileError& error) {
          errors_.Add(error);
        }
      }
    });
  }

  void DeclareGlobal(const Expression& item, const FunctionDefinition& function) {
    if (IsFunctionName(item.name)) throw CompileError(item.position, Quoted(item.text) + " is the name of a function");
    // Looks at the main program's constants, which have all been collected by now; a function's
    // own constants are not yet known.
    if (constants_.count(item.name)) {
      throw CompileError(item.position, Quoted(item.text) + " is a constant, which cannot be changed");
    }
    for (const Parameter& parameter : function.parameters) {
      if (parameter.name == item.name) {
        throw CompileError(item.position, Quoted(item.text) + " is a parameter of " + function.written);
      }
    }
    // An existing slot is kept, be it a scalar or an array. Two functions that both declare
    // `global x` therefore share one slot even if the main program never mentions x.
    if (!globals_.slots.count(item.name)) AddSlot(globals_, item, 0);
  }

  // Runs `visit` on every statement of the block and of the blocks inside it.
  template <typename Visit>
  static void ForEachBlock(const Block& block, const Visit& visit) {
    // A statement is visited before the blocks it contains. Block fields that a kind of statement
    // does not use are empty, so no switch on the kind is needed.
    for (const StatementPointer& statement : block) {
      visit(*statement);
      for (const Branch& branch : statement->branches) ForEachBlock(branch.body, visit);
      for (const SelectCase& selectCase : statement->cases) ForEachBlock(selectCase.body, visit);
      ForEachBlock(statement->elseBody, visit);
      ForEachBlock(statement->body, visit);
    }
  }

  void CheckFunction(FunctionDefinition& function) {
    Scope scope;
    scope.infos = &function.locals;
    // Parameters take the first slots, so parameter k is slot k. The loop that marks them assigned
    // below and the parameter test in Access depend on it; no other slot may be added earlier.
    for (const Parameter& parameter : function.parameters) {
      if (IsFunctionName(parameter.name)) {
        throw CompileError(parameter.position, Quoted(parameter.written) + " is the name of a function");
      }
      scope.slots.emplace(parameter.name, static_cast<int>(function.locals.size()));
      function.locals.push_back({parameter.written, parameter.type, parameter.dimensions});
    }
    // These three hold the names of one function. Left over from the previous one, they would make
    // its constants and declarations count here.
    localConstants_.clear();
    declaredGlobal_.clear();
    declaredLocal_.clear();
    // Set before the collecting pass, because FindConstant looks at local constants only while
    // `function_` is set, and that pass folds constants that may use earlier ones.
    function_ = &function;
    CollectArrays(function.body, scope, &globals_);
    locals_ = &scope;
    CheckBlock(function.body);
    // Must be added before VisitBlock: Access writes into the last entry, and RecordUsage takes
    // the function's number from the list's size.
    ownVariables_.emplace_back();
    for (std::size_t k = 0; k < function.parameters.size(); ++k) {
      // The caller gives each parameter its value, so one that the body merely reads is not to be
      // reported as never assigned.
      usages_[{static_cast<int>(ownVariables_.size()) - 1, static_cast<int>(k)}].assigned = true;
    }
    VisitBlock(function.body);
    // `locals_` points at the `scope` of this call, which ends on return.
    locals_ = nullptr;
    function_ = nullptr;
  }

  // The order in which a function's statements read and assign its own
  // variables, as they run when no branch is skipped.
  void VisitBlock(const Block& block) {
    for (const StatementPointer& statement : block) VisitStatement(*statement);
  }

  void VisitStatement(const Statement& statement) {
    // Optional parts, such as a loop's step or the condition of a `do`, may be null.
    auto value = [&](const ExpressionPointer& expression) {
      if (expression) VisitValue(*expression);
    };
    switch (statement.kind) {
      case Statement::Kind::kAssign:
        // The value is read before the target is written, so `n = n + 1` as the first use of n
        // counts as a read before assignment.
        value(statement.value);
        for (const ExpressionPointer& index : statement.target->operands) value(index);
        Access(*statement.target, true);
        return;
      case Statement::Kind::kFor:
        value(statement.value);
        value(statement.limit);
        value(statement.step);
        // The start, limit and step are read before the loop variable is set, so `for i = i to 10`
        // reads the old i first.
        Access(*statement.target, true);
        return VisitBlock(statement.body);
      case Statement::Kind::kIf:
        for (const Branch& branch : statement.branches) {
          value(branch.condition);
          // Branches are followed one after another as if each ran. An assignment in one branch
          // thus counts for reads in later branches and after the `if`, which leads to fewer
          // warnings rather than to unfounded ones.
          VisitBlock(branch.body);
        }
        return VisitBlock(statement.elseBody);
      case Statement::Kind::kDo:
        // A condition written at the end is read after the body, so variables the body assigns are
        // not taken for read too early.
        if (statement.conditionFirst) value(statement.value);
        VisitBlock(statement.body);
        if (!statement.conditionFirst) value(statement.value);
        return;
      case Statement::Kind::kSelect:
        value(statement.value);
        for (const SelectCase& selectCase : statement.cases) {
          // By this pass CheckSelect has joined the case's items into `condition`. That expression
          // also reads the hidden variable, which the recording functions skip by its name.
          value(selectCase.condition);
          VisitBlock(selectCase.body);
        }
        return VisitBlock(statement.elseBody);
      case Statement::Kind::kDim:
        for (const ExpressionPointer& item : statement.items) {
          for (const ExpressionPointer& bound : item->operands) value(bound);
          // Dimensioning counts as assignment, so an array that is dimensioned and then read draws
          // no warning. Its bounds are read first.
          Access(*item, true);
        }
        return;
      case Statement::Kind::kWhile:
      case Statement::Kind::kCall:
      case Statement::Kind::kPrint:
      case Statement::Kind::kAssert:
      case Statement::Kind::kReturn:
      case Statement::Kind::kRandomize:
        // These kinds share one path: whichever of the fields a kind leaves null or empty is
        // passed over.
        value(statement.value);
        value(statement.limit);
        for (const ExpressionPointer& item : statement.items) value(item);
        return VisitBlock(statement.body);
      default:
        return;
    }
  }

  void VisitValue(const Expression& expression) {
    if (expression.kind != Expression::Kind::kName) {
      for (const ExpressionPointer& operand : expression.operands) VisitValue(*operand);
      return;
    }
    // The target is set once the number of arguments has been checked, so `parameters[k]` exists
    // for each operand here.
    if (expression.target == Expression::Target::kPluginFunction) {
      const FunctionDeclaration& function = plugins_.functions()[static_cast<std::size_t>(expression.callee)];
      for (std::size_t k = 0; k < expression.operands.size(); ++k) {
        // A by-reference argument is written by the plug-in, and so may be
        // an array passed to it.
        if (function.parameters[k].byReference || function.parameters[k].dimensions > 0) {
          // A by-reference variable counts as written and not as read, so passing one that has no
          // value yet is no early read. An array passed otherwise counts as both, the read first.
          if (!function.parameters[k].byReference) Access(*expression.operands[k], false);
          Access(*expression.operands[k], true);
        } else {
          VisitValue(*expression.operands[k]);
        }
      }
      return;
    }
    // Arguments and indices are read before the name itself. For a call, Access then does nothing,
    // as the name stands for no variable.
    for (const ExpressionPointer& operand : expression.operands) VisitValue(*operand);
    Access(expression, false);
  }

  void Access(const Expression& name, bool write) {
    // Passes over calls and any name not bound to a variable or an array element.
    if (name.target != Expression::Target::kVariable && name.target != Expression::Target::kElement) return;
    // Recorded for all variables, before the narrower conditions below that concern the warning
    // about split variables.
    RecordUsage(name, write);
    if (!function_ || name.variable.global || name.target != Expression::Target::kVariable) return;
    auto index = static_cast<std::size_t>(name.variable.index);
    const SlotInfo& slot = function_->locals[index];
    std::string lower = Lower(slot.written);
    // What remains is a scalar the function uses without declaring it. Parameters, arrays, names
    // declared `local` and the hidden variables of `select`, whose names begin with a parenthesis,
    // are left out. The test for an empty name must precede the look at its first character.
    if (index < function_->parameters.size() || slot.dimensions > 0 || lower.empty() || lower[0] == '(' ||
        declaredLocal_.count(lower)) {
      return;
    }
    OwnVariable& own = ownVariables_.back()[lower];
    // The flag is set by a read that no assignment precedes, and a later assignment does not clear
    // it. A function whose only statement on n is `n = n + 1` ends with both flags set.
    if (!write && !own.assigned && !own.readFirst) {
      own.readFirst = true;
      own.firstRead = name.position;
      own.written = name.text;
    }
    if (write) own.assigned = true;
  }

  // Whether each variable is assigned anywhere, and where it is first read.
  struct Usage {
    bool assigned = false;
    bool read = false;
    SourcePosition firstRead;
    std::string written;
  };
  // Globals under -1, a function's own variables under its index.
  using UsageKey = std::pair<int, int>;

  void RecordUsage(const Expression& name, bool write) {
    // Variables of the main program share the key -1. For the others the entry of the current
    // function is already the last in `ownVariables_`, so its index is the size less one.
    int owner = name.variable.global ? -1 : static_cast<int>(ownVariables_.size()) - 1;
    // `function_` may be null while the main program is visited, but there all variables are
    // global and it is not touched.
    const std::vector<SlotInfo>& slots = name.variable.global ? program_.globals : function_->locals;
    const SlotInfo& slot = slots[static_cast<std::size_t>(name.variable.index)];
    // The hidden variable of a `select` is left out, as the user cannot see or assign it.
    if (slot.written.empty() || slot.written[0] == '(') return;
    Usage& usage = usages_[{owner, name.variable.index}];
    usage.written = slot.written;
    if (write) {
      usage.assigned = true;
    } else if (!usage.read) {
      usage.read = true;
      usage.firstRead = name.position;
    }
  }

  // A variable that is read but assigned nowhere is always 0; when a
  // variable of a similar name is assigned, it is most likely a misspelling.
  // The names weighed are bounded, so that a program of very many variables
  // still compiles at once; past the bound, no more such warnings.
  void WarnOfUnassignedVariables() {
    // This is 4,194,304. With 2,048 variables, all read and none assigned, the loops make 2,048
    // times 2,048 comparisons, which just fits.
    constexpr std::size_t kMostComparisons = std::size_t{1} << 22;
    std::size_t comparisons = 0;
    for (const auto& [key, usage] : usages_) {
      if (!usage.read || usage.assigned) continue;
      Suggestion suggestion(usage.written);
      for (const auto& [otherKey, other] : usages_) {
        // A global can be suggested anywhere, an own variable only within its function. For a
        // global that is never assigned, only other globals come into question.
        bool visible = otherKey.first == -1 || otherKey.first == key.first;
        if (visible && other.assigned) suggestion.Consider(other.written);
        // Counts the names passed over as well, since walking them costs time too. Warnings
        // already found are kept.
        if (++comparisons > kMostComparisons) return;
      }
      // Without a similar assigned name there is no warning: the program may well rely on the
      // starting value.
      if (!suggestion.found()) continue;
      warnings_.push_back(
          {usage.firstRead, usage.written + " is read but never assigned, so it is always " +
                                (TypeOfName(Lower(usage.written)) == ValueType::kString ? "\"\"" : "0") +
                                suggestion.Phrase()});
    }
  }

  // A variable that one function reads before assigning it, while another
  // assigns a variable of the same name, is most likely meant to be one
  // variable that the main program never happens to use.
  void WarnOfSplitVariables() {
    // For each name, the first two functions that assign an own variable of
    // that name, so that each reader finds another quickly.
    std::map<std::string, std::pair<std::size_t, std::size_t>> assigners;
    // Stands for no second function; no index can reach it.
    constexpr std::size_t kNone = SIZE_MAX;
    for (std::size_t g = 0; g < ownVariables_.size(); ++g) {
      for (const auto& [name, own] : ownVariables_[g]) {
        if (!own.assigned) continue;
        auto [entry, added] = assigners.emplace(name, std::pair{g, kNone});
        // Two are enough: whichever function reads the name, at least one of two different
        // assigners is another function. Third and later ones are dropped.
        if (!added && entry->second.second == kNone) entry->second.second = g;
      }
    }
    for (std::size_t f = 0; f < ownVariables_.size(); ++f) {
      for (const auto& [name, own] : ownVariables_[f]) {
        if (!own.readFirst) continue;
        auto found = assigners.find(name);
        if (found == assigners.end()) continue;
        // If functions 0 and 2 both assign n, a reader in function 0 is paired with 2, and a
        // reader in function 1 with 0. A function that is the sole assigner finds no partner and
        // is skipped.
        std::size_t g = found->second.first != f ? found->second.first : found->second.second;
        if (g == kNone) continue;
        const std::string& reader = program_.functions[f]->written;
        const std::string& writer = program_.functions[g]->written;
        warnings_.push_back({own.firstRead, reader + " reads " + own.written +
                                                " before assigning it, so it starts as " +
                                                (TypeOfName(name) == ValueType::kString ? "\"\"" : "0") +
                                                " at every call of " + reader + ", while " + writer + " assigns a " +
                                                own.written + " of its own; to share one variable, declare 'global " +
                                                own.written + "' in both functions"});
      }
    }
  }

  // Finds or creates the variable of that name, as the scopes say.
  void ResolveVariable(Expression& name) {
    // Readers of a value go through CheckValue, which replaces a constant before getting here. A
    // constant that does arrive is being assigned, declared or passed as a variable, hence the
    // message.
    if (FindConstant(name.name)) {
      throw CompileError(name.position, Quoted(name.text) + " is a constant, which cannot be changed");
    }
    if (locals_) {
      auto local = locals_->slots.find(name.name);
      // The function's own slots come first, so a parameter or local hides a global of the same
      // name.
      if (local != locals_->slots.end()) return Bind(name, false, local->second, *locals_->infos);
    }
    auto global = globals_.slots.find(name.name);
    if (global != globals_.slots.end()) return Bind(name, true, global->second, *globals_.infos);
    // A name found nowhere is created in the innermost scope. In a function it becomes the
    // function's own, since the names of the main program and the `global` ones are already among
    // the globals.
    Scope& scope = locals_ ? *locals_ : globals_;
    // The list itself is passed by reference, not one of its slots, so it does not matter whether
    // AddSlot enlarges it before or after that argument is evaluated.
    Bind(name, scope.global, AddSlot(scope, name, 0), *scope.infos);
  }

  // Leaves a whole array marked as a variable with its number of dimensions. Callers that need a
  // scalar test that number, and ResolveName sets it back to 0 for an element.
  static void Bind(Expression& name, bool global, int index, const std::vector<SlotInfo>& infos) {
    name.variable = {global, index};
    const SlotInfo& info = infos[static_cast<std::size_t>(index)];
    name.type = info.type;
    name.arrayDimensions = info.dimensions;
    name.target = Expression::Target::kVariable;
  }

  void CheckBlock(Block& block) {
    for (StatementPointer& statement : block) {
      // Caught per statement, so checking continues with the next one, in nested blocks too.
      try {
        CheckStatement(*statement);
      } catch (const CompileErrors&) {
        throw;
      } catch (const CompileError& error) {
        errors_.Add(error);
      }
    }
  }

  void CheckStatement(Statement& statement) {
    switch (statement.kind) {
      case Statement::Kind::kAssign:
        return CheckAssignment(statement);
      case Statement::Kind::kCall: {
        Expression& call = *statement.value;
        if (!IsFunctionName(call.name)) {
          // Called for its errors: a constant, a name that is no array or a wrong number of
          // indices gets its own, more exact message. If it returns, the name was a plain variable
          // or element, and the general message follows.
          ResolveName(call);
          std::string suggestion = SuggestCallable(call.text);
          throw CompileError(call.position, Quoted(call.text) + " alone is not a statement" +
                                                (suggestion.empty() ? std::string("; assign with '='") : suggestion));
        }
        // A call statement may leave out the parentheses; from here on it looks like any other
        // call.
        call.hasParentheses = true;
        // The result is ignored, so a procedure is allowed here and a function's value may be
        // dropped.
        ResolveCall(call);
        return;
      }
      case Statement::Kind::kIf:
        for (Branch& branch : statement.branches) {
          CheckCondition(*branch.condition);
          CheckBlock(branch.body);
        }
        return CheckBlock(statement.elseBody);
      case Statement::Kind::kWhile:
        CheckCondition(*statement.value);
        return CheckLoopBody(statement.body, LoopKind::kWhile);
      case Statement::Kind::kDo:
        // A `do` may have no condition. It is checked before the body wherever it is written; the
        // position matters only to VisitStatement.
        if (statement.value) CheckCondition(*statement.value);
        return CheckLoopBody(statement.body, LoopKind::kDo);
      case Statement::Kind::kSelect:
        return CheckSelect(statement);
      case Statement::Kind::kExit:
        return CheckExit(statement);
      case Statement::Kind::kConst:
        // Already worked out in the collecting pass.
        return;
      case Statement::Kind::kRandomize:
        return CheckNumber(*statement.value, "the seed");
      case Statement::Kind::kFor: {
        Expression& variable = *statement.target;
        if (IsFunctionName(variable.name)) {
          throw CompileError(variable.position, Quoted(variable.text) + " is the name of a function");
        }
        ResolveVariable(variable);
        // An element such as `a(i)` is no loop variable, and neither is a whole array: the name
        // must be bound to a scalar.
        if (variable.arrayDimensions > 0 || !IsNumeric(variable.type)) {
          throw CompileError(variable.position, "the loop variable must be an integer or real variable");
        }
        CheckNumber(*statement.value, "the loop's start");
        CheckNumber(*statement.limit, "the loop's limit");
        if (statement.step) CheckNumber(*statement.step, "the loop's step");
        return CheckLoopBody(statement.body, LoopKind::kFor);
      }
      case Statement::Kind::kDim:
        for (ExpressionPointer& item : statement.items) {
          // The collecting pass gave the array its slot; this binds the name to it so that the
          // later passes know which one is meant.
          ResolveVariable(*item);
          for (ExpressionPointer& bound : item->operands) CheckNumber(*bound, "an array bound");
        }
        return;
      case Statement::Kind::kLocal:
      case Statement::Kind::kGlobal:
        for (ExpressionPointer& item : statement.items) ResolveVariable(*item);
        return;
      case Statement::Kind::kPrint:
        for (ExpressionPointer& item : statement.items) {
          // A whole array prints row by row.
          if (item->kind == Expression::Kind::kName && !item->hasParentheses && !IsFunctionName(item->name) &&
              !FindConstant(item->name)) {
            // CheckValue refuses a whole array, so a bare variable is looked at first. For a
            // scalar the check below resolves the name again and arrives at the same slot.
            ResolveVariable(*item);
            if (item->arrayDimensions > 0) continue;
          }
          CheckValue(*item);
        }
        return;
      case Statement::Kind::kAssert:
        CheckCondition(*statement.value);
        // The second operand may be a number or a string, unlike the condition.
        CheckValue(*statement.limit);
        return;
      case Statement::Kind::kReturn:
        if (!function_) throw CompileError(statement.position, "'return' outside a function");
        // A bare `return` is accepted whatever the function's result type.
        if (statement.value) {
          CheckValue(*statement.value);
          CheckAssignable(function_->resultType, *statement.value, "the result of " + function_->written);
        }
        return;
      case Statement::Kind::kEnd:
        return;
    }
  }

  void CheckLoopBody(Block& body, LoopKind kind) {
    loops_.push_back(kind);
    // CheckBlock takes in the errors of single statements, so after one of them the loop is still
    // taken off the list.
    CheckBlock(body);
    loops_.pop_back();
  }

  void CheckExit(const Statement& statement) {
    static const char* const kNames[] = {"for", "while", "do", "function"};
    // The names are picked by the number of the LoopKind, so their order has to follow that of the
    // enumerators.
    const char* name = kNames[static_cast<int>(statement.exits)];
    if (statement.exits == LoopKind::kFunction) {
      if (!function_) throw CompileError(statement.position, "'exit function' outside a function");
      return;
    }
    // Any loop around the statement will do, not just the innermost: `exit for` is fine inside a
    // `while` that is itself inside a `for`.
    for (LoopKind kind : loops_) {
      if (kind == statement.exits) return;
    }
    throw CompileError(statement.position, std::string("'exit ") + name + "' outside a " + name + " loop");
  }

  // The selected value goes into a hidden variable, and each case becomes
  // one condition on it: its values and ranges joined by `or`.
  void CheckSelect(Statement& statement) {
    Expression& selector = *statement.value;
    CheckValue(selector);
    // AddSlot takes the type from the name, so the ending is chosen to match the selector: the
    // third `select`, on a real, gets `(select 3)#`. The running number keeps nested and
    // neighbouring ones apart, and the opening parenthesis is how the usage records know to skip
    // them.
    std::string hidden = "(select " + std::to_string(++selects_) + ")" +
                         (selector.type == ValueType::kReal     ? "#"
                          : selector.type == ValueType::kString ? "$"
                                                                : "");
    // Each use needs a node of its own, because an expression owns its operands.
    auto makeSelector = [&](SourcePosition position) {
      auto name = std::make_unique<Expression>();
      name->kind = Expression::Kind::kName;
      name->position = position;
      name->text = hidden;
      name->name = hidden;
      return name;
    };
    // The target is where the selected value is kept, so the selector is a single expression and
    // the cases refer to the variable.
    statement.target = makeSelector(selector.position);
    ResolveVariable(*statement.target);
    for (SelectCase& selectCase : statement.cases) {
      // Items are joined from left to right. A case of 1 and of 3 to 5 becomes `s = 1 or (s >= 3
      // and s <= 5)`, with s the hidden variable.
      ExpressionPointer condition;
      for (CaseItem& item : selectCase.items) {
        ExpressionPointer test;
        if (item.high) {
          // Both positions are copied out before the calls below move the expressions away.
          // Arguments are evaluated in no fixed order, so reading them from the items there could
          // follow a null pointer.
          SourcePosition low = item.value->position;
          SourcePosition high = item.high->position;
          test = MakeBinary(TokenKind::kAnd, "and", low,
                            MakeBinary(TokenKind::kGreaterEqual, ">=", low, makeSelector(low), std::move(item.value)),
                            MakeBinary(TokenKind::kLessEqual, "<=", high, makeSelector(high), std::move(item.high)));
        } else {
          SourcePosition position = item.value->position;
          test = MakeBinary(item.comparison, Describe(item.comparison), position, makeSelector(position),
                            std::move(item.value));
        }
        condition = condition ? MakeBinary(TokenKind::kOr, "or", item.position, std::move(condition), std::move(test))
                              : std::move(test);
      }
      // Relies on the case having at least one item; without one there would be no condition to
      // check.
      CheckCase(*condition, selector.type);
      // The items have given up their expressions to this condition, so it is what later passes
      // must read, and a `select` can be checked just once.
      selectCase.condition = std::move(condition);
      CheckBlock(selectCase.body);
    }
    CheckBlock(statement.elseBody);
  }

  // A case's values are of the selected value's kind: numbers for a
  // number, strings for a string.
  void CheckCase(Expression& condition, ValueType selected) {
    // The nodes met here are those CheckSelect built. An `or` written by the user in a case value
    // sits below a comparison, where CheckValue handles it, and is not mistaken for a joint
    // between items.
    if (condition.op == TokenKind::kAnd || condition.op == TokenKind::kOr) {
      CheckCase(*condition.operands[0], selected);
      CheckCase(*condition.operands[1], selected);
      condition.type = ValueType::kInteger;
      return;
    }
    // The hidden variable is on the left and the case's value on the right, as CheckSelect builds
    // them.
    Expression& value = *condition.operands[1];
    CheckValue(*condition.operands[0]);
    CheckValue(value);
    // An integer case for a real selector, or the reverse, is accepted.
    if (IsNumeric(value.type) != IsNumeric(selected)) {
      throw CompileError(value.position, "a case of " + Article(selected) + " must be " +
                                             (IsNumeric(selected) ? "a number" : "a string") + ", not " +
                                             Article(value.type));
    }
    condition.type = ValueType::kInteger;
  }

  // Takes over both operands and sets no type; the result has to be checked before its type is
  // used.
  static ExpressionPointer MakeBinary(TokenKind op, const std::string& text, SourcePosition position,
                                      ExpressionPointer left, ExpressionPointer right) {
    auto expression = std::make_unique<Expression>();
    expression->kind = Expression::Kind::kBinary;
    expression->op = op;
    expression->text = text;
    expression->position = position;
    expression->operands.push_back(std::move(left));
    expression->operands.push_back(std::move(right));
    return expression;
  }

  void CheckAssignment(Statement& statement) {
    Expression& target = *statement.target;
    Expression& value = *statement.value;
    if (IsFunctionName(target.name)) {
      throw CompileError(target.position, "cannot assign to the function " + target.text);
    }
    ResolveName(target);
    // An element has had its dimensions set to 0 by ResolveName, so `a(i) = ...` takes the scalar
    // path below.
    if (target.target == Expression::Target::kVariable && target.arrayDimensions > 0) {
      // A whole array from an array function or from another array.
      if (value.kind == Expression::Kind::kName) ResolveName(value);
      // Arrays must agree in type exactly: an integer array is not converted to a real one, as a
      // scalar would be. The sizes are not compared, only the number of dimensions.
      if (value.arrayDimensions != target.arrayDimensions || value.type != target.type) {
        throw CompileError(value.position, "array " + target.text + " can only be given " + Article(target.type) +
                                               " array with " + std::to_string(target.arrayDimensions) +
                                               (target.arrayDimensions == 1 ? " dimension" : " dimensions"));
      }
      return;
    }
    CheckValue(value);
    CheckAssignable(target.type, value, target.text);
  }

  // An integer may be given to a real and a real to an integer; what is refused is a number for a
  // string or the reverse.
  static void CheckAssignable(ValueType to, const Expression& value, const std::string& what) {
    if (IsNumeric(to) != IsNumeric(value.type)) {
      throw CompileError(value.position,
                         "cannot give " + Article(value.type) + " to " + what + ", which is " + Article(to));
    }
  }

  void CheckCondition(Expression& condition) { CheckNumber(condition, "a condition"); }

  void CheckNumber(Expression& expression, const std::string& what) {
    CheckValue(expression);
    if (!IsNumeric(expression.type)) throw CompileError(expression.position, what + " must be a number");
  }

  // An expression that yields one scalar value.
  void CheckValue(Expression& expression) {
    // On return the expression has a type and stands for a single value; anything else has thrown.
    switch (expression.kind) {
      case Expression::Kind::kInteger:
        expression.type = ValueType::kInteger;
        return;
      case Expression::Kind::kReal:
        expression.type = ValueType::kReal;
        return;
      case Expression::Kind::kString:
        expression.type = ValueType::kString;
        return;
      case Expression::Kind::kUnary:
        return CheckUnary(expression);
      case Expression::Kind::kBinary:
        return CheckBinary(expression);
      case Expression::Kind::kName:
        break;
    }
    // With parentheses the name is a call or an element, so constants are not considered.
    if (const Expression* constant = expression.hasParentheses ? nullptr : FindConstant(expression.name)) {
      SourcePosition position = expression.position;
      // The node itself turns into the literal but keeps its own position, so later errors point
      // at this use and not at the definition. From here on no pass can tell it from a literal
      // written in place.
      expression.kind = constant->kind;
      expression.type = constant->type;
      expression.integer = constant->integer;
      expression.real = constant->real;
      expression.text = constant->text;
      expression.literal = constant->literal;
      expression.position = position;
      return;
    }
    CallResult result = ResolveName(expression);
    // This is the result of a plug-in's procedure, which is fine as a statement but has no value
    // to use.
    if (result == CallResult::kNothing) {
      throw CompileError(expression.position, expression.text + " does not return a value");
    }
    if (result == CallResult::kArray) {
      throw CompileError(expression.position,
                         expression.text + " returns an array; assign it to an array variable on its own");
    }
    // ResolveName accepts a whole array, because assignment needs it; here a single value is
    // wanted.
    if (expression.arrayDimensions > 0) {
      throw CompileError(expression.position, expression.text + " is an array; give " +
                                                  (expression.arrayDimensions == 1 ? "an index" : "two indices") +
                                                  ", as " + expression.text +
                                                  (expression.arrayDimensions == 1 ? "(i)" : "(i, j)"));
    }
  }

  void CheckUnary(Expression& expression) {
    Expression& operand = *expression.operands[0];
    CheckValue(operand);
    if (!IsNumeric(operand.type)) {
      throw CompileError(expression.position, Quoted(expression.text) + " needs a number, not a string");
    }
    // `not` yields 0 or 1 as an integer even for a real, while a sign keeps the type of its
    // operand.
    expression.type = expression.op == TokenKind::kNot ? ValueType::kInteger : operand.type;
  }

  void CheckBinary(Expression& expression) {
    Expression& left = *expression.operands[0];
    Expression& right = *expression.operands[1];
    CheckValue(left);
    CheckValue(right);
    bool strings = left.type == ValueType::kString && right.type == ValueType::kString;
    bool numbers = IsNumeric(left.type) && IsNumeric(right.type);
    // One real operand makes the result real. This means something only once both are known to be
    // numbers, so it is used after that test.
    ValueType arithmetic =
        left.type == ValueType::kReal || right.type == ValueType::kReal ? ValueType::kReal : ValueType::kInteger;
    std::string op = Quoted(expression.text);
    switch (expression.op) {
      case TokenKind::kPlus:
        // Two strings are joined. A string with a number falls through and fails the test for
        // numbers.
        if (strings) {
          expression.type = ValueType::kString;
          return;
        }
        [[fallthrough]];
      case TokenKind::kMinus:
      case TokenKind::kStar:
      case TokenKind::kSlash:
      case TokenKind::kBackslash:
        if (!numbers)
          throw CompileError(expression.position,
                             op + " needs two numbers" +
                                 (expression.op == TokenKind::kPlus ? std::string(" or two strings") : std::string()));
        // `/` divides exactly; `\` divides integers, its operands made
        // integers first.
        expression.type = expression.op == TokenKind::kSlash       ? ValueType::kReal
                          : expression.op == TokenKind::kBackslash ? ValueType::kInteger
                                                                   : arithmetic;
        return;
      case TokenKind::kCaret:
        if (!numbers) throw CompileError(expression.position, op + " needs two numbers");
        // Real even for two integers: 2 ^ 3 is 8.0.
        expression.type = ValueType::kReal;
        return;
      case TokenKind::kEqual:
      case TokenKind::kNotEqual:
      case TokenKind::kLess:
      case TokenKind::kLessEqual:
      case TokenKind::kGreater:
      case TokenKind::kGreaterEqual:
        // An integer may be compared with a real, but a number never with a string.
        if (!strings && !numbers) {
          throw CompileError(expression.position,
                             op + " compares two numbers or two strings, not a number with a string");
        }
        expression.type = ValueType::kInteger;
        return;
      default:
        break;
    }
    // and, or, mod.
    if (!numbers) throw CompileError(expression.position, op + " needs two numbers");
    // `mod` keeps the type of its operands, real if either is; `and` and `or` give the integers 0
    // and 1.
    expression.type = expression.op == TokenKind::kMod ? arithmetic : ValueType::kInteger;
  }

  // Resolves a name with or without arguments: a variable, an array
  // element, a whole array or a call.
  CallResult ResolveName(Expression& name) {
    if (name.hasParentheses && IsFunctionName(name.name)) return ResolveCall(name);
    if (!name.hasParentheses) {
      if (IsFunctionName(name.name)) {
        // Leaving out the parentheses is allowed only where the call is a statement of its own.
        throw CompileError(name.position, "call " + name.text + " with parentheses: " + name.text + "(...)");
      }
      ResolveVariable(name);
      // The name may be a whole array; it is for the caller to look at `arrayDimensions` and
      // decide whether that is acceptable.
      return CallResult::kValue;
    }
    ResolveVariable(name);
    // A name seen for the first time has just been created as a scalar, so an unknown or misspelt
    // function ends up here as well.
    if (name.arrayDimensions == 0) {
      throw CompileError(name.position, Quoted(name.text) + " is neither an array (dim it first) nor a function" +
                                            SuggestCallable(name.text));
    }
    if (static_cast<int>(name.operands.size()) != name.arrayDimensions) {
      throw CompileError(name.position, "array " + name.text + " has " + std::to_string(name.arrayDimensions) +
                                            (name.arrayDimensions == 1 ? " dimension" : " dimensions") + ", but " +
                                            std::to_string(name.operands.size()) +
                                            (name.operands.size() == 1 ? " index is given" : " indices are given"));
    }
    for (ExpressionPointer& index : name.operands) CheckNumber(*index, "an index");
    name.target = Expression::Target::kElement;
    // An element is a scalar, and clearing the number is what lets CheckValue accept it. Resolving
    // the same name again is harmless, since Bind restores the number first.
    name.arrayDimensions = 0;
    return CallResult::kValue;
  }

  // Callers have made sure that IsFunctionName holds, so if neither of the first two lookups
  // succeeds the plug-in index is not negative.
  CallResult ResolveCall(Expression& call) {
    if (const BuiltinSignature* builtin = FindBuiltin(call.name)) return ResolveBuiltin(call, *builtin);
    auto user = userFunctions_.find(call.name);
    if (user != userFunctions_.end()) return ResolveUserCall(call, user->second);
    return ResolvePluginCall(call, plugins_.Find(call.name));
  }

  // `signature` is added to the message as it stands and may be empty.
  void CheckArgumentCount(const Expression& call, std::size_t expected, const std::string& signature) {
    if (call.operands.size() == expected) return;
    throw CompileError(call.position, call.text + " takes " + std::to_string(expected) +
                                          (expected == 1 ? " argument" : " arguments") + signature + ", but " +
                                          std::to_string(call.operands.size()) +
                                          (call.operands.size() == 1 ? " is given" : " are given"));
  }

  CallResult ResolveBuiltin(Expression& call, const BuiltinSignature& signature) {
    // The form is chosen by the number of arguments alone, and holds one letter for each: `s` for
    // a string, anything else for a number.
    const std::string_view* form = FormFor(signature, call.operands.size());
    if (!form) {
      // The message relies on the forms being ordered from fewest to most arguments. Forms with 1
      // and 2 give `1 or 2`; a single form gives just its number, or `no` for none.
      std::size_t fewest = signature.forms.front().size();
      std::size_t most = signature.forms.back().size();
      std::string counts = fewest == most ? (fewest == 0 ? std::string("no") : std::to_string(fewest))
                                          : std::to_string(fewest) + " or " + std::to_string(most);
      throw CompileError(call.position, call.text + " takes " + counts + (most == 1 ? " argument" : " arguments") +
                                            ", but " + std::to_string(call.operands.size()) +
                                            (call.operands.size() == 1 ? " is given" : " are given"));
    }
    call.target = Expression::Target::kBuiltin;
    call.builtin = signature.builtin;
    bool anyReal = false;
    for (std::size_t k = 0; k < call.operands.size(); ++k) {
      Expression& argument = *call.operands[k];
      CheckValue(argument);
      bool wantsString = (*form)[k] == 's';
      if (wantsString != (argument.type == ValueType::kString)) {
        throw CompileError(argument.position, Ordinal(k + 1) + " of " + call.text + " must be " +
                                                  (wantsString ? "a string" : "a number") + ", not " +
                                                  Article(argument.type));
      }
      anyReal = anyReal || argument.type == ValueType::kReal;
    }
    switch (signature.result) {
      case 'i':
        call.type = ValueType::kInteger;
        break;
      case 'r':
        call.type = ValueType::kReal;
        break;
      case 's':
        call.type = ValueType::kString;
        break;
      default:
        // For these builtins the result follows the arguments: real as soon as one of them is
        // real, otherwise integer.
        call.type = anyReal ? ValueType::kReal : ValueType::kInteger;
        break;
    }
    return CallResult::kValue;
  }

  CallResult ResolveUserCall(Expression& call, int index) {
    const FunctionDefinition& function = *program_.functions[static_cast<std::size_t>(index)];
    CheckArgumentCount(call, function.parameters.size(), "");
    for (std::size_t k = 0; k < call.operands.size(); ++k) {
      Expression& argument = *call.operands[k];
      const Parameter& parameter = function.parameters[k];
      if (parameter.dimensions > 0) {
        // An array is passed as its variable, so its type and number of dimensions must match
        // exactly; scalars below may still differ as integer and real.
        CheckArrayArgument(argument, parameter.dimensions, parameter.type,
                           Ordinal(k + 1) + " of " + function.written + " (" + parameter.written + ")", "");
        continue;
      }
      CheckValue(argument);
      if (IsNumeric(parameter.type) != IsNumeric(argument.type)) {
        throw CompileError(argument.position, Ordinal(k + 1) + " of " + function.written + " (" + parameter.written +
                                                  ") must be " + Article(parameter.type) + ", not " +
                                                  Article(argument.type));
      }
    }
    // Set after the arguments have passed, so a call with this target has as many operands as the
    // function has parameters.
    call.target = Expression::Target::kUserFunction;
    call.callee = index;
    call.type = function.resultType;
    return CallResult::kValue;
  }

  CallResult ResolvePluginCall(Expression& call, int index) {
    const FunctionDeclaration& function = plugins_.functions()[static_cast<std::size_t>(index)];
    // Cuts the name and its opening parenthesis off the signature and puts the parenthesis back
    // after a space; the next line drops what follows the first closing one. Should the signature
    // read `move(x, y) as real`, the message gets ` (x, y)`.
    std::string signature = " (" + Signature(function).substr(function.name.size() + 1);
    signature = signature.substr(0, signature.find(')') + 1);
    CheckArgumentCount(call, function.parameters.size(), signature);
    for (std::size_t k = 0; k < call.operands.size(); ++k) {
      CheckPluginArgument(call, function, k);
    }
    // VisitValue pairs operands with parameters for this target without testing the count, so it
    // must not be set before the arguments are checked.
    call.target = Expression::Target::kPluginFunction;
    call.callee = index;
    switch (function.kind) {
      case DeclarationKind::kProcedure:
        return CallResult::kNothing;
      case DeclarationKind::kFunction:
        call.type = FromParamType(function.resultType);
        return CallResult::kValue;
      case DeclarationKind::kArrayFunction:
        call.type = FromParamType(function.resultType);
        // Type and dimensions go onto the call itself, where CheckAssignment compares them with
        // those of the target array.
        call.arrayDimensions = function.resultDimensions;
        return CallResult::kArray;
    }
    return CallResult::kNothing;
  }

  // An argument passed as its variable: an array of that type and shape,
  // or for 0 dimensions a scalar variable of that type, by its bare name.
  void CheckArrayArgument(Expression& argument, int dimensions, ValueType type, const std::string& where,
                          const std::string& why) {
    std::string wanted = dimensions > 0
                             ? std::string("an array variable of ") + Describe(type) + "s with " +
                                   std::to_string(dimensions) + (dimensions == 1 ? " dimension" : " dimensions")
                             : std::string("a ") + Describe(type) + " variable";
    // A literal, an expression, an element or a call has no variable that could be handed over.
    if (argument.kind != Expression::Kind::kName || argument.hasParentheses || IsFunctionName(argument.name)) {
      throw CompileError(argument.position, where + " must be " + wanted + why);
    }
    ResolveVariable(argument);
    // No conversion between integer and real here: the callee works on the variable itself, so the
    // type must be the same.
    if (argument.arrayDimensions != dimensions || argument.type != type) {
      std::string found = argument.arrayDimensions > 0
                              ? std::string("an array of ") + Describe(argument.type) + "s with " +
                                    std::to_string(argument.arrayDimensions) +
                                    (argument.arrayDimensions == 1 ? " dimension" : " dimensions")
                              : Article(argument.type) + " variable";
      throw CompileError(argument.position, where + " must be " + wanted + ", but " + argument.text + " is " + found);
    }
  }

  void CheckPluginArgument(const Expression& call, const FunctionDeclaration& function, std::size_t k) {
    Expression& argument = *call.operands[k];
    const ParameterDeclaration& parameter = function.parameters[k];
    std::string where = Ordinal(k + 1) + " of " + function.name;
    // A by-reference scalar has 0 dimensions and takes the same path, as it too needs a variable.
    // The reason is added to the message for by-reference parameters.
    if (parameter.dimensions > 0 || parameter.byReference) {
      CheckArrayArgument(argument, parameter.dimensions, FromParamType(parameter.type), where,
                         parameter.byReference ? ", since it is by-reference" : "");
      return;
    }
    CheckValue(argument);
    ValueType wanted = FromParamType(parameter.type);
    if (IsNumeric(wanted) != IsNumeric(argument.type)) {
      throw CompileError(argument.position,
                         where + " must be " + PluginType(parameter.type) + ", not " + Article(argument.type));
    }
    // CheckValue has already turned a constant into its literal, so a handler named through a
    // constant is checked too. A string worked out while the program runs is not.
    if (wanted == ValueType::kString && argument.kind == Expression::Kind::kString) {
      CheckHandlerName(argument, function);
    }
  }

  // A plug-in's string parameter names a user function that handles an
  // event; a literal there that names none is most likely misspelt. The
  // empty string removes a handler.
  void CheckHandlerName(const Expression& literal, const FunctionDeclaration& function) {
    if (literal.text.empty()) return;
    // User functions are looked up by their names in lower case, so the spelling in the literal
    // may differ in case.
    std::string lower = Lower(literal.text);
    auto found = userFunctions_.find(lower);
    // A handler must exist and take no parameters; the two ways to fail get different messages
    // below.
    if (found != userFunctions_.end() &&
        program_.functions[static_cast<std::size_t>(found->second)]->parameters.empty()) {
      return;
    }
    // Once per name, as the run would.
    if (!handlersWarned_.insert(lower).second) return;
    std::string message;
    if (found == userFunctions_.end()) {
      Suggestion suggestion(literal.text);
      // Bounded, so that very many names and functions still compile at once.
      for (std::size_t k = 0; k < program_.functions.size() && handlerComparisons_ < (std::size_t{1} << 22); ++k) {
        // The count runs on over all warnings of the check. Once it is used up, a warning is still
        // given but has no further names to suggest.
        ++handlerComparisons_;
        // A function with parameters could not be the handler, so it is not suggested.
        if (program_.functions[k]->parameters.empty()) suggestion.Consider(program_.functions[k]->written);
      }
      message = function.name + " is given \"" + literal.text + "\", but no user function has that name, so the " +
                "event will run nothing" + suggestion.Phrase();
    } else {
      message = function.name + " is given \"" + literal.text + "\", but user function " +
                program_.functions[static_cast<std::size_t>(found->second)]->written +
                " takes parameters, so it cannot handle an event";
    }
    warnings_.push_back({literal.position, message});
    // Handed on with the program, in lower case and once per name, since a repeated name has
    // returned above.
    program_.warnedHandlers.push_back(lower);
  }

  Program& program_;
  const FunctionTable& plugins_;
  // From the name in lower case to the position in `program_.functions`.
  std::map<std::string, int> userFunctions_;
  // The main program's constants, seen everywhere, and those of the
  // function being checked; each is the literal its name stands for.
  std::map<std::string, Expression> constants_;
  std::map<std::string, Expression> localConstants_;
  // The loops around the statement being checked, innermost last.
  std::vector<LoopKind> loops_;
  // The names the function being checked declares `global` and `local`.
  std::set<std::string> declaredGlobal_;
  std::set<std::string> declaredLocal_;
  // Per function, its own variables that nothing declares: for each, the
  // place it is first read at when that comes before any assignment, and
  // whether it is assigned at all.
  struct OwnVariable {
    bool readFirst = false;
    bool assigned = false;
    SourcePosition firstRead;
    std::string written;
  };
  // Indexed like `program_.functions`, as long as no function was given up before its entry was
  // added.
  std::vector<std::map<std::string, OwnVariable>> ownVariables_;
  std::map<UsageKey, Usage> usages_;
  std::set<std::string> handlersWarned_;
  // Shared by all handler warnings, so the limit holds for the whole program and not for each
  // name.
  std::size_t handlerComparisons_ = 0;
  std::vector<Diagnostic> warnings_;
  ErrorList errors_;
  // Never reset, so the hidden variables of all `select` statements have different names.
  int selects_ = 0;
  Scope globals_;
  // Null while the main program is checked; otherwise the scope inside CheckFunction.
  Scope* locals_ = nullptr;
  const FunctionDefinition* function_ = nullptr;
};

}  // namespace

// The name must already be in lower case.
bool IsBuiltinName(const std::string& lowerName) { return FindBuiltin(lowerName) != nullptr; }

const char* Describe(ValueType type) {
  switch (type) {
    case ValueType::kInteger:
      return "integer";
    case ValueType::kReal:
      return "real";
    case ValueType::kString:
      return "string";
  }
  return "value";
}

// Changes the program as it checks it, adding slots and rewriting constants and cases, so a
// program is to be passed here once. Errors leave as an exception; the value returned is the
// warnings of a program that has none.
std::vector<Diagnostic> Check(Program& program, const FunctionTable& plugins) {
  Checker checker(program, plugins);
  checker.Run();
  return checker.TakeWarnings();
}

}  // namespace quarvel
