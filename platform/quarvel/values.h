// The values a running program holds: scalars, arrays, and the variables
// that keep them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/quarvel/tree.h"

namespace quarvel {

struct Value {
  ValueType type = ValueType::kInteger;
  std::int32_t integer = 0;
  float real = 0.0f;
  std::string text;

  static Value Integer(std::int32_t value) {
    Value result;
    result.integer = value;
    return result;
  }
  static Value Real(float value) {
    Value result;
    result.type = ValueType::kReal;
    result.real = value;
    return result;
  }
  static Value Text(std::string value) {
    Value result;
    result.type = ValueType::kString;
    result.text = std::move(value);
    return result;
  }
  static Value Zero(ValueType type) {
    Value result;
    result.type = type;
    return result;
  }

  float AsReal() const { return type == ValueType::kReal ? real : static_cast<float>(integer); }
  std::int32_t AsInteger() const;
};

// A real as an integer: toward zero, saturated at the integer range, and
// 0 for a value that is not a number.
std::int32_t TruncateToInteger(float value);
// Converts a number to the given numeric type; strings stay as they are.
Value ConvertTo(const Value& value, ValueType type);
// The text `print` and `str$` give: reals in their shortest exact form.
std::string FormatValue(const Value& value);
std::string FormatReal(float value);

// An array of one or two dimensions, stored row by row, so that element
// (i, j) of an array with bounds (b0, b1) is element i * (b1 + 1) + j.
struct Array {
  ValueType type = ValueType::kInteger;
  int dimensions = 1;
  std::int32_t sizes[2] = {0, 1};
  std::vector<std::int32_t> integers;
  std::vector<float> reals;
  std::vector<std::string> texts;

  std::size_t Count() const { return static_cast<std::size_t>(sizes[0]) * static_cast<std::size_t>(sizes[1]); }
  // Gives the array new sizes, every element zero or empty.
  void Resize(std::int32_t size0, std::int32_t size1);
  Value Get(std::size_t element) const;
  void Set(std::size_t element, const Value& value);
};

// A variable: a scalar, or an array when its slot says so.
struct Variable {
  Value scalar;
  Array array;
};

std::vector<Variable> MakeVariables(const std::vector<SlotInfo>& slots);

}  // namespace quarvel
