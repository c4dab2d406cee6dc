// The call frame. It checks every request of the handler against the
// declaration and the variables passed, so that a faulty plug-in gets a
// clear error and never reads or writes past an array's end.
#include "platform/quarvel/call_frame.h"

#include <algorithm>

namespace quarvel {
namespace {

// More reals than this in one request are refused as a plug-in's fault.
constexpr std::int64_t kMaxTransferredReals = 1 << 24;

// The number of reals of a shape, or -1 for a shape that is not valid.
std::int64_t ShapeCount(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  // The limit is tested on the 64-bit product, which two 32-bit sizes cannot overflow: 4096 by
  // 4096 is exactly the limit and passes, 4096 by 4097 gives -1. Zero sizes are valid and count 0.
  if (dimensionCount == 1 && size0 >= 0 && size0 <= kMaxTransferredReals) return size0;
  if (dimensionCount == 2 && size0 >= 0 && size1 >= 0) {
    std::int64_t count = std::int64_t{size0} * size1;
    if (count <= kMaxTransferredReals) return count;
  }
  return -1;
}

std::string DescribeShape(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  if (dimensionCount == 1) return std::to_string(size0);
  return std::to_string(size0) + " by " + std::to_string(size1);
}

// Whether the array holds the shape asked for. An array of the same number
// of dimensions must be at least as large in each; otherwise it is taken as
// its elements in row order.
bool Holds(const Array& array, std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  // Equal totals are not enough between two-dimensional shapes: 2 by 3 does not fit an array of 3
  // by 2, though both have 6 elements.
  if (dimensionCount == array.dimensions) {
    return array.sizes[0] >= size0 && (dimensionCount == 1 || array.sizes[1] >= size1);
  }
  // An invalid shape counts as -1 and would pass this test, so callers check the shape with
  // ShapeCount first.
  return static_cast<std::int64_t>(array.Count()) >= ShapeCount(dimensionCount, size0, size1);
}

// Calls copy(k, element) for the k-th real of the shape and the element of
// the array it maps to: row by row into the array's own rows when both
// have two dimensions, else element by element.
template <typename Copy>
void ForEachElement(const Array& array, std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1,
                    Copy copy) {
  if (dimensionCount == 2 && array.dimensions == 2) {
    // The plug-in's rows are packed at its own width and the array's at the array's width. For a
    // shape of 2 by 3 in an array of 4 by 5, k = 3 starts the second row and maps to element 5;
    // columns 3 and 4 are skipped.
    for (std::int32_t row = 0; row < size0; ++row) {
      std::size_t from = static_cast<std::size_t>(row) * static_cast<std::size_t>(size1);
      std::size_t to = static_cast<std::size_t>(row) * static_cast<std::size_t>(array.sizes[1]);
      for (std::int32_t column = 0; column < size1; ++column) copy(from + column, to + column);
    }
    return;
  }
  std::size_t count = static_cast<std::size_t>(ShapeCount(dimensionCount, size0, size1));
  for (std::size_t k = 0; k < count; ++k) copy(k, k);
}

}  // namespace

void ScriptCall::Fail(const std::string& message) const { errors_.ReportCallError(function_.name + ": " + message); }

// Indices run from the last argument back: with three arguments, index 1 is "argument 3" and index
// 3 is "argument 1". The index must have passed At, since it picks the source without a check.
std::string ScriptCall::Name(std::int32_t index) const {
  auto count = static_cast<std::int32_t>(sources_.size());
  std::string text = "argument " + std::to_string(count - index + 1);
  const std::string& name = sources_[static_cast<std::size_t>(count - index)].name;
  return name.empty() ? text : text + " (" + name + ")";
}

// Turns the plug-in's index into an argument, and is the range check on which the later lookups in
// sources_ and function_.parameters rely. On a bad index it reports the error, leaves argument
// unset and returns false, so the caller must stop there.
bool ScriptCall::At(std::int32_t index, const char* operation, CallArgument& argument) const {
  auto count = static_cast<std::int32_t>(sources_.size());
  if (index < 1 || index > count) {
    RefuseIndex(index, operation);
    return false;
  }
  auto k = static_cast<std::size_t>(count - index);
  // Without arguments_, the arguments are plain values in a row at scalars_, and the variable is
  // null. With it, an entry may name a variable instead, so readers test which pointer is set.
  argument = arguments_ ? arguments_[k] : CallArgument{scalars_ + k, nullptr};
  return true;
}

void ScriptCall::RefuseIndex(std::int32_t index, const char* operation) const {
  auto count = static_cast<std::int32_t>(sources_.size());
  Fail(std::string("the plug-in's ") + operation + " asked for argument index " + std::to_string(index) +
       ", but the call has " + std::to_string(count) + (count == 1 ? " argument" : " arguments"));
}

// Looks up the declaration by the same reversed index, so it may be called only after At has
// accepted that index.
void ScriptCall::RefuseRead(std::int32_t index, const char* asWhat) {
  const ParameterDeclaration& parameter =
      function_.parameters[static_cast<std::size_t>(static_cast<std::int32_t>(sources_.size()) - index)];
  Fail("the plug-in read " + Name(index) + " as " + asWhat + ", but it is declared " + DescribeParameter(parameter));
}

// Refuses arrays and strings only; a real argument is converted by AsInteger. After an error it
// returns 0, so the plug-in still gets a defined value.
std::int32_t ScriptCall::IntArg(std::int32_t index) {
  CallArgument argument;
  if (!At(index, "IntArg", argument)) return 0;
  const ParameterDeclaration& parameter =
      function_.parameters[static_cast<std::size_t>(static_cast<std::int32_t>(sources_.size()) - index)];
  if (parameter.dimensions > 0 || parameter.type == kParamString) {
    RefuseRead(index, "an integer");
    return 0;
  }
  // A by-reference argument comes as its variable, whose current value is read, so an earlier
  // WriteOutArg to it in the same call shows here.
  return argument.variable ? argument.variable->scalar.AsInteger() : argument.value->AsInteger();
}

// The counterpart of IntArg: an integer argument is accepted and converted by AsReal.
float ScriptCall::RealArg(std::int32_t index) {
  CallArgument argument;
  if (!At(index, "RealArg", argument)) return 0.0f;
  const ParameterDeclaration& parameter =
      function_.parameters[static_cast<std::size_t>(static_cast<std::int32_t>(sources_.size()) - index)];
  if (parameter.dimensions > 0 || parameter.type == kParamString) {
    RefuseRead(index, "a real");
    return 0.0f;
  }
  return argument.variable ? argument.variable->scalar.AsReal() : argument.value->AsReal();
}

// The pointer is into the argument's own text, not a copy, so it is good only while that value is
// unchanged.
const char* ScriptCall::TextArg(std::int32_t index) {
  CallArgument argument;
  if (!At(index, "TextArg", argument)) return "";
  const ParameterDeclaration& parameter =
      function_.parameters[static_cast<std::size_t>(static_cast<std::int32_t>(sources_.size()) - index)];
  if (parameter.dimensions > 0 || parameter.type != kParamString) {
    RefuseRead(index, "a string");
    return "";
  }
  return argument.value ? argument.value->text().c_str() : "";
}

void ScriptCall::RefuseScalarResult(const char* what) const {
  Fail(std::string("the plug-in returned ") + what + " from a function declared without a scalar result");
}

// The declared result type decides which field is set, not the method the plug-in chose. An
// integer stored as a real is exact up to 16777216; 16777217 becomes 16777216.
void ScriptCall::ReturnInt(std::int32_t value) {
  if (function_.kind != DeclarationKind::kFunction) return RefuseScalarResult("an integer");
  if (function_.resultType == kParamReal) {
    result_.real = static_cast<float>(value);
  } else {
    result_.integer = value;
  }
}

void ScriptCall::ReturnReal(float value) {
  if (function_.kind != DeclarationKind::kFunction) return RefuseScalarResult("a real");
  if (function_.resultType == kParamReal) {
    result_.real = value;
  } else {
    // A real returned from a function declared with another type goes through TruncateToInteger
    // rather than being refused.
    result_.integer = TruncateToInteger(value);
  }
}

void ScriptCall::ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount,
                                  std::int32_t size0, std::int32_t size1) {
  // In one dimension the second size means nothing, so whatever the plug-in passed is replaced
  // before it is used.
  if (dimensionCount == 1) size1 = 1;
  std::int64_t count = ShapeCount(dimensionCount, size0, size1);
  if (count < 0) {
    return Fail("the plug-in asked to read an array of " + std::to_string(dimensionCount) + " dimensions sized " +
                std::to_string(size0) + " by " + std::to_string(size1));
  }
  if (!destination) return Fail("the plug-in asked to read an array into no memory");
  // Once the shape and the pointer are known to be valid, later errors zero the buffer, so that a
  // plug-in that goes on reads zeros and not leftover memory. An invalid shape has no count to
  // clear by, so those first errors leave it alone.
  auto clear = [&] { std::fill_n(destination, count, 0.0f); };
  CallArgument argument;
  if (!At(index, "ReadRealArrayArg", argument)) return clear();
  // A by-reference real also comes as a variable, so having one does not prove an array; the
  // declared dimensions are checked as well.
  if (!argument.variable || argument.variable->array.type != ValueType::kReal ||
      function_.parameters[sources_.size() - static_cast<std::size_t>(index)].dimensions == 0) {
    clear();
    return Fail("the plug-in read " + Name(index) + " as a real array, but it is not one");
  }
  const Array& array = argument.variable->array;
  if (!Holds(array, dimensionCount, size0, size1)) {
    clear();
    return Fail(Name(index) + " holds " + DescribeShape(array.dimensions, array.sizes[0], array.sizes[1]) +
                " reals, but " + function_.name + " reads " + DescribeShape(dimensionCount, size0, size1));
  }
  ForEachElement(array, dimensionCount, size0, size1,
                 [&](std::size_t k, std::size_t element) { destination[k] = array.reals[element]; });
}

// Gives an array function its result. The shape may be of any valid size, but must have the
// declared number of dimensions.
void ScriptCall::ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                                 std::int32_t size1) {
  if (function_.kind != DeclarationKind::kArrayFunction) {
    return Fail("the plug-in returned an array from a function not declared to return one");
  }
  if (dimensionCount == 1) size1 = 1;
  std::int64_t count = ShapeCount(dimensionCount, size0, size1);
  if (count < 0 || dimensionCount != function_.resultDimensions) {
    return Fail("the plug-in returned an array of " + std::to_string(dimensionCount) + " dimensions sized " +
                DescribeShape(dimensionCount, size0, size1) + ", but the result is declared " + "with " +
                std::to_string(function_.resultDimensions));
  }
  // A null pointer is accepted for an empty result, as nothing is copied from it.
  if (!values && count > 0) return Fail("the plug-in returned an array from no memory");
  // Set before the test of the target, so that a call whose result is not kept still counts as
  // having returned one.
  hasArrayResult = true;
  if (!arrayResult_) return;
  arrayResult_->type = ValueType::kReal;
  arrayResult_->dimensions = dimensionCount;
  // The target takes the returned shape and its old elements are replaced, unlike WriteOutArg,
  // which needs an array that is already large enough.
  arrayResult_->Resize(size0, size1);
  std::copy_n(values, count, arrayResult_->reals.begin());
}

// First step of a write-back, which runs SetOutType, then SetOutArrayDims or SetOutScalar, then
// WriteOutArg. writeBack_ holds the step reached, and a wrong code puts it back to the start.
void ScriptCall::SetOutType(std::int32_t code) {
  if (code != kWriteBackType) {
    writeBack_ = WriteBack::kNone;
    return Fail("the plug-in began a write-back with the type code " + std::to_string(code) + ", not " +
                std::to_string(kWriteBackType));
  }
  writeBack_ = WriteBack::kTyped;
}

void ScriptCall::SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) {
  if (writeBack_ != WriteBack::kTyped) return Fail("the plug-in gave a write-back's sizes before its type code");
  if (dimensionCount == 1) size1 = 1;
  // The shape is checked here, before it is stored, so WriteOutArg can use outSizes_ without
  // checking it again.
  if (ShapeCount(dimensionCount, size0, size1) < 0) {
    writeBack_ = WriteBack::kNone;
    return Fail("the plug-in gave a write-back of " + std::to_string(dimensionCount) + " dimensions sized " +
                std::to_string(size0) + " by " + std::to_string(size1));
  }
  writeBack_ = WriteBack::kArray;
  outDimensions_ = dimensionCount;
  outSizes_[0] = size0;
  outSizes_[1] = size1;
}

void ScriptCall::SetOutScalar() {
  if (writeBack_ != WriteBack::kTyped) return Fail("the plug-in made a scalar write-back before its type code");
  writeBack_ = WriteBack::kScalar;
}

void ScriptCall::WriteOutArg(std::int32_t index, const float* value) {
  WriteBack kind = writeBack_;
  // The state is cleared before any check, so one sequence serves one write, even a failed one;
  // the next write needs SetOutType again.
  writeBack_ = WriteBack::kNone;
  if (kind != WriteBack::kScalar && kind != WriteBack::kArray) {
    return Fail("the plug-in wrote into an argument without SetOutType and SetOutArrayDims or SetOutScalar first");
  }
  CallArgument argument;
  if (!At(index, "WriteOutArg", argument)) return;
  if (!value) return Fail("the plug-in wrote into " + Name(index) + " from no memory");
  const ParameterDeclaration& parameter = function_.parameters[sources_.size() - static_cast<std::size_t>(index)];
  if (kind == WriteBack::kScalar) {
    // A real passed by value has no variable to write to, so all three conditions are needed
    // before the assignment.
    if (!parameter.byReference || parameter.type != kParamReal || !argument.variable) {
      return Fail("the plug-in wrote a real into " + Name(index) + ", which is not a by-reference real");
    }
    argument.variable->scalar = Value::Real(*value);
    return;
  }
  if (parameter.dimensions == 0 || parameter.byReference || !argument.variable ||
      argument.variable->array.type != ValueType::kReal) {
    return Fail("the plug-in wrote an array into " + Name(index) + ", which is not a real array");
  }
  Array& array = argument.variable->array;
  if (!Holds(array, outDimensions_, outSizes_[0], outSizes_[1])) {
    return Fail(Name(index) + " holds " + DescribeShape(array.dimensions, array.sizes[0], array.sizes[1]) +
                " reals, but " + function_.name + " writes " +
                DescribeShape(outDimensions_, outSizes_[0], outSizes_[1]));
  }
  // Only the elements within the written shape change: 2 by 3 values into an array of 4 by 5 set
  // elements 0 to 2 and 5 to 7, and the rest keep what they held.
  ForEachElement(array, outDimensions_, outSizes_[0], outSizes_[1],
                 [&](std::size_t k, std::size_t element) { array.reals[element] = value[k]; });
}

}  // namespace quarvel
