// Decoding and running random script programs (see script_program.h).
#include "tests/fuzz/script_program.h"

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

#include "bindings/handles.h"
#include "plugin/declarations.h"
#include "plugin/state.h"
#include "tests/support/fake_host.h"
#ifdef SCRIPT_PROGRAM_FAKE_PHYSICS
#include "tests/support/fake_newton.h"
#endif

namespace script_program {
namespace {

using kinetarium::ParamKind;
using testing_support::Matrix;
using testing_support::Value;

// Decode turns the bytes into a complete Program, a main sequence and four handler bodies, before
// any script call is made. A Runner then plays the main sequence through a loaded plug-in, and
// handlers re-enter the same Runner from inside those calls. Main sequence and handlers share one
// nesting depth, one call budget, one list of returned integers and one failure text. Integer
// arguments are settled only as each call is made, because they may name results of earlier calls.
// The closing checks run after the main sequence, and the first failure recorded is what the
// caller gets.
constexpr int kUserFunctionCount = 4;
constexpr const char* kUserFunctionNames[kUserFunctionCount] = {"F0", "F1", "F2", "F3"};

class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool Done() const { return position_ >= size_; }
  // Reading past the end yields 0 and leaves the position alone, so a call cut off by the end of
  // the input still decodes completely.
  std::uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }
  std::uint32_t Word() {
    std::uint32_t word = 0;
    // The lowest byte comes first on every machine: bytes 1, 2, 0, 0 give 1 + 2 * 256 = 513.
    for (int i = 0; i < 4; ++i) word |= std::uint32_t{Byte()} << (8 * i);
    return word;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

// Takes one byte for a special value or -1e30, two for a small real and five for a raw bit
// pattern.
float DecodeReal(Reader& reader) {
  static constexpr std::array<float, 12> kSpecial = {0.0f,
                                                     1.0f,
                                                     -1.0f,
                                                     1.0f / 60.0f,
                                                     0.5f,
                                                     10.0f,
                                                     std::numeric_limits<float>::quiet_NaN(),
                                                     std::numeric_limits<float>::infinity(),
                                                     -std::numeric_limits<float>::infinity(),
                                                     -0.0f,
                                                     1e-40f,
                                                     1e30f};
  std::uint8_t selector = reader.Byte() % 16;
  if (selector < kSpecial.size()) return kSpecial[selector];
  // The bits are taken as they come, so this may also yield a NaN, an infinity or a denormal.
  if (selector < 14) return std::bit_cast<float>(reader.Word());
  if (selector == 14) return -1e30f;
  // Steps of an eighth are exact in a float: byte 0 gives -16, 128 gives 0 and 255 gives 15.875.
  return static_cast<float>(reader.Byte()) / 8.0f - 16.0f;
}

// An integer argument keeps its choice until the call runs, since the ids
// it may draw from are only known then.
struct IntegerChoice {
  std::uint8_t selector;
  std::int32_t value;
};

// For an integer parameter only the integer field counts, and Resolve turns it into a value; for
// the other kinds the value is final once decoded.
struct Argument {
  ParamKind kind;
  IntegerChoice integer{};
  Value value;
};

struct Call {
  // Points into the declaration table and owns nothing, so the table must outlive the program.
  const kinetarium::ScriptFunction* function;
  std::vector<Argument> arguments;
};

Argument DecodeArgument(Reader& reader, ParamKind kind) {
  Argument argument{kind, {}, std::int32_t{0}};
  switch (kind) {
    case ParamKind::kInteger: {
      std::uint8_t selector = reader.Byte() % 4;
      // Selector 1 reads no further byte and keeps this zero.
      std::int32_t value = 0;
      // This is an index from 0 to 255, not an id; Resolve reduces it to the number of integers
      // seen by then.
      if (selector == 0) value = reader.Byte();
      if (selector == 2) value = static_cast<std::int32_t>(reader.Word());
      // The cast through a signed byte gives negative numbers too: byte 255 becomes -1.
      if (selector == 3) value = static_cast<std::int8_t>(reader.Byte());
      argument.integer = {selector, value};
      break;
    }
    case ParamKind::kReal:
      argument.value = DecodeReal(reader);
      break;
    case ParamKind::kRealByReference:
      // No input is read, but the placeholder must be there to keep the later arguments in their
      // positions.
      argument.value = 0.0f;
      break;
    case ParamKind::kString: {
      std::uint8_t selector = reader.Byte() % 6;
      argument.value = std::string(selector < kUserFunctionCount ? kUserFunctionNames[selector]
                                   : selector == 4               ? ""
                                                                 : "Nobody");
      break;
    }
    case ParamKind::kVector:
      // Elements of a braced list are evaluated left to right, so the first real read is x;
      // ordinary call arguments would not guarantee that order.
      argument.value = Matrix{DecodeReal(reader), DecodeReal(reader), DecodeReal(reader)};
      break;
    case ParamKind::kMatrix: {
      Matrix matrix = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
      switch (reader.Byte() % 4) {
        case 1:
          // The translation sits in elements 12 to 14, and the rest stays the identity.
          for (int axis = 0; axis < 3; ++axis) matrix[static_cast<std::size_t>(12 + axis)] = DecodeReal(reader);
          break;
        case 2:
          for (float& element : matrix) element = DecodeReal(reader);
          break;
        case 3:
          // Steps of five hit the diagonal elements 0, 5 and 10; element 15 stays 1.
          for (int axis = 0; axis < 3; ++axis) matrix[static_cast<std::size_t>(axis * 5)] = DecodeReal(reader);
          break;
        default:
          break;
      }
      argument.value = std::move(matrix);
      break;
    }
  }
  return argument;
}

struct Program {
  std::array<std::vector<Call>, kUserFunctionCount> userFunctions;
  std::vector<Call> main;
};

Program Decode(const std::uint8_t* data, std::size_t size) {
  Program program;
  Reader reader(data, size);
  std::span<const kinetarium::ScriptFunction> functions = kinetarium::ScriptFunctions();
  // The end of the input is tested only between calls, so a call begun on the last byte is still
  // added, with zeros for what is missing.
  for (std::size_t count = 0; count < kMaxCalls && !reader.Done(); ++count) {
    std::uint8_t target = reader.Byte() % 8;
    Call call{&functions[reader.Byte() % functions.size()], {}};
    kinetarium::ParameterList parameters = kinetarium::ParseParameters(call.function->parameters);
    // Arguments are read in parameter order, which makes the meaning of each later byte depend on
    // the function chosen before it.
    for (int i = 0; i < parameters.count; ++i) {
      call.arguments.push_back(DecodeArgument(reader, parameters.items[static_cast<std::size_t>(i)].kind));
    }
    (target < kUserFunctionCount ? program.userFunctions[target] : program.main).push_back(std::move(call));
  }
  return program;
}

// A call as a line of the trace that SCRIPT_PROGRAM_TRACE asks for.
std::string Describe(const kinetarium::ScriptFunction& function, const std::vector<Value>& arguments, int depth) {
  std::string line(static_cast<std::size_t>(depth) * 2, ' ');
  line += std::string(function.name) + "(";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const Value& value = arguments[i];
    line += i ? ", " : "";
    // A value holds one alternative at a time, so at most one of these four tests adds text.
    if (auto* integer = std::get_if<std::int32_t>(&value)) line += std::to_string(*integer);
    if (auto* real = std::get_if<float>(&value)) line += testing_support::FormatReal(*real);
    if (auto* text = std::get_if<std::string>(&value)) line += '"' + *text + '"';
    if (auto* array = std::get_if<Matrix>(&value)) line += testing_support::FormatReals(array->data(), array->size());
  }
  return line + ")";
}

#ifndef SCRIPT_PROGRAM_FAKE_PHYSICS
bool AllFinite(const std::vector<float>& values) {
  for (float value : values) {
    if (!std::isfinite(value)) return false;
  }
  return true;
}
#endif

// Plays one program once: the budget, the seen integers and the failure are not reset between
// runs. The handlers it registers hold its address, so it must stay in place while the plug-in can
// call them.
class Runner {
 public:
  explicit Runner(const Program& program) : program_(program) {
    for (int i = 0; i < kUserFunctionCount; ++i) {
      // The index is captured by value, so each handler keeps its own number after the loop has
      // moved on.
      plugin_.service.Add(kUserFunctionNames[i], [this, i] { RunUserFunction(i); });
    }
  }

  std::string Run() {
    RunSequence(program_.main);
    // A failure inside a handler is only recorded and does not stop the sequence, so it is picked
    // up here, before further checks build on a bad state.
    if (!failure_.empty()) return failure_;
    CheckLiveWorldsWork();
    if (!failure_.empty()) return failure_;
    DestroyEverything();
    return failure_;
  }

 private:
  // Every user function runs as the handler of an event, whose body the
  // context names: it must be a body whose id still works.
  void RunUserFunction(int index) {
    std::int32_t body = plugin_.CallInt("NewtonGetCallbackBody", {});
    // Checked ahead of the depth limit, so events nested too deep to run a body are still
    // verified.
    if (!IsLive(body, kinetarium::ObjectKind::kBody)) Fail("an event reached body " + std::to_string(body));
    // The main sequence runs at depth 0 and handler bodies at 1 to 4; an event raised at depth 4
    // returns here.
    if (depth_ >= kMaxDepth) return;
    ++depth_;
    RunSequence(program_.userFunctions[static_cast<std::size_t>(index)]);
    --depth_;
  }

  void RunSequence(const std::vector<Call>& calls) {
    for (const Call& call : calls) {
      // Tested before every call, since handlers run by the previous one may have used up the
      // shared budget.
      if (budget_ <= 0) return;
      // Charged before the call is made, so nested sequences already see it spent; a skipped world
      // creation costs one as well.
      --budget_;
      // The counter moves only when the name matches. Attempts 1 to 6 see counts 0 to 5 and go
      // through; the seventh sees 6 and is skipped.
      if (call.function->name == "NewtonCreate" && worldsCreated_++ >= kMaxWorlds) continue;
      std::vector<Value> arguments;
      for (const Argument& argument : call.arguments) arguments.push_back(Resolve(argument));
      // Printed before the call, so that if the process dies the last line names the call it died
      // in, and before the arguments are moved away.
      if (trace_) std::fprintf(stderr, "%s\n", Describe(*call.function, arguments, depth_).c_str());
      testing_support::TestFrame frame = plugin_.Call(std::string(call.function->name), std::move(arguments));
      // Zero stands for no object and is not kept. Ids returned inside handlers during this call
      // have already joined the list by now.
      if (call.function->kind == kinetarium::FunctionKind::kFunction && frame.intResult != 0) Remember(frame.intResult);
      if (trace_ && call.function->kind == kinetarium::FunctionKind::kFunction) {
        std::fprintf(stderr, "%*s= %d\n", depth_ * 2, "", frame.intResult);
      }
    }
  }

  Value Resolve(const Argument& argument) const {
    if (argument.kind != ParamKind::kInteger) return argument.value;
    switch (argument.integer.selector) {
      case 0:
        // With three integers seen, index 7 picks 7 % 3 = 1, the second one; with none seen the
        // argument is 0.
        return seen_.empty() ? 0 : seen_[static_cast<std::size_t>(argument.integer.value) % seen_.size()];
      case 1:
        return std::int32_t{0};
      default:
        return argument.integer.value;
    }
  }

  // Every integer a function returned: the ids of what the program made,
  // which stay here after they are withdrawn, so that stale ids are used too.
  void Remember(std::int32_t value) {
    for (std::int32_t known : seen_) {
      // Repeats are dropped, so each integer is equally likely to be picked by index and the
      // closing checks visit it once.
      if (known == value) return;
    }
    seen_.push_back(value);
  }

  // The kind must match as well, which matters because the seen list also holds integers that are
  // not ids of the wanted kind.
  bool IsLive(std::int32_t id, kinetarium::ObjectKind kind) const { return kinetarium::FindSlot(id, kind) != nullptr; }

  // Every world the program did not destroy still steps, takes new bodies,
  // and (with the real library) keeps every body's matrix finite.
  void CheckLiveWorldsWork() {
    // The ids are copied first because handlers and Remember may grow the seen list during the
    // steps, which would invalidate a loop over it.
    std::vector<std::int32_t> worlds;
    for (std::int32_t id : seen_) {
      if (IsLive(id, kinetarium::ObjectKind::kWorld)) worlds.push_back(id);
    }
    for (std::int32_t world : worlds) {
      // These calls go straight to the plug-in and cost no budget, so the check works even after
      // the program has spent it all; handlers they set off still pay.
      std::int32_t shape = plugin_.CallInt("NewtonCreateSphere", {world, 0.5f, 0.5f, 0.5f});
      std::int32_t body = plugin_.CallInt("NewtonCreateBody", {world, shape});
      plugin_.Call("NewtonBodySetMassMatrix", {body, 1.0f, 1.0f, 1.0f, 1.0f});
      // The program's handlers may run here; they are part of the program.
      plugin_.Call("NewtonUpdate", {world, 1.0f / 60.0f});
      // A handler may have destroyed this world, in this step or in an earlier world's, so missing
      // objects count as a failure only while it is live.
      if (!IsLive(world, kinetarium::ObjectKind::kWorld)) continue;
      if (!shape || !body) return Fail("a live world took no new shape or body");
      Remember(shape);
      Remember(body);
    }
#ifndef SCRIPT_PROGRAM_FAKE_PHYSICS
    // This loop walks the seen list itself, so nothing in it may add to that list.
    for (std::int32_t id : seen_) {
      if (!IsLive(id, kinetarium::ObjectKind::kBody)) continue;
      testing_support::TestFrame frame = plugin_.Call("NewtonBodyGetMatrix2", {id});
      if (!AllFinite(frame.arrayResult)) return Fail("body " + std::to_string(id) + " has a non-finite matrix");
    }
#endif
  }

  // Destroying every world withdraws every id the program was given. The
  // program's destructor handlers run here and may make new worlds, which
  // join the list; the call budget bounds them.
  void DestroyEverything() {
    // The size is read again on each pass and the id copied out, because destructor handlers may
    // append to the list and move its storage.
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      std::int32_t id = seen_[i];
      if (IsLive(id, kinetarium::ObjectKind::kWorld)) plugin_.Call("NewtonDestroy", {id});
    }
    if (kinetarium::LiveIdCount() != 0) {
      return Fail(std::to_string(kinetarium::LiveIdCount()) + " ids live after every world was destroyed");
    }
#ifdef SCRIPT_PROGRAM_FAKE_PHYSICS
    // The handle table can be empty while the library still holds objects, so the fake library's
    // own counts are checked too.
    if (fake_newton::LiveWorlds() || fake_newton::LiveBodies() || fake_newton::LiveCollisions()) {
      return Fail("the physics library kept objects after every world was destroyed");
    }
#endif
  }

  void Fail(std::string what) {
    // The first failure wins, since later ones may only be its consequences.
    if (failure_.empty()) failure_ = std::move(what);
  }

  // Only a reference is kept, so the program must outlive the runner.
  const Program& program_;
  testing_support::LoadedPlugin plugin_;
  std::vector<std::int32_t> seen_;
  int depth_ = 0;
  int budget_ = kCallBudget;
  int worldsCreated_ = 0;
  // The variable only has to be set; its value is not looked at.
  bool trace_ = std::getenv("SCRIPT_PROGRAM_TRACE") != nullptr;
  std::string failure_;
};

}  // namespace

std::string Run(const std::uint8_t* data, std::size_t size) {
  // Each program starts from the plug-in as a freshly loaded library has it.
  kinetarium::Reset();
#ifdef SCRIPT_PROGRAM_FAKE_PHYSICS
  fake_newton::Reset();
#endif
  Program program = Decode(data, size);
  return Runner(program).Run();
}

}  // namespace script_program
