// Conversions and formatting of values, and array storage.
#include "platform/quarvel/values.h"

#include <charconv>
#include <cmath>

namespace quarvel {

std::int32_t TruncateToInteger(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

std::int32_t Value::AsInteger() const { return type == ValueType::kReal ? TruncateToInteger(real) : integer; }

Value ConvertTo(const Value& value, ValueType type) {
  if (value.type == type || value.type == ValueType::kString || type == ValueType::kString) return value;
  return type == ValueType::kReal ? Value::Real(value.AsReal()) : Value::Integer(value.AsInteger());
}

std::string FormatReal(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

std::string FormatValue(const Value& value) {
  switch (value.type) {
    case ValueType::kInteger:
      return std::to_string(value.integer);
    case ValueType::kReal:
      return FormatReal(value.real);
    case ValueType::kString:
      return value.text;
  }
  return {};
}

void Array::Resize(std::int32_t size0, std::int32_t size1) {
  sizes[0] = size0;
  sizes[1] = size1;
  integers.clear();
  reals.clear();
  texts.clear();
  switch (type) {
    case ValueType::kInteger:
      integers.assign(Count(), 0);
      break;
    case ValueType::kReal:
      reals.assign(Count(), 0.0f);
      break;
    case ValueType::kString:
      texts.assign(Count(), std::string());
      break;
  }
}

Value Array::Get(std::size_t element) const {
  switch (type) {
    case ValueType::kInteger:
      return Value::Integer(integers[element]);
    case ValueType::kReal:
      return Value::Real(reals[element]);
    case ValueType::kString:
      return Value::Text(texts[element]);
  }
  return {};
}

void Array::Set(std::size_t element, const Value& value) {
  switch (type) {
    case ValueType::kInteger:
      integers[element] = value.AsInteger();
      break;
    case ValueType::kReal:
      reals[element] = value.AsReal();
      break;
    case ValueType::kString:
      texts[element] = value.text;
      break;
  }
}

std::vector<Variable> MakeVariables(const std::vector<SlotInfo>& slots) {
  std::vector<Variable> variables(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    variables[i].scalar = Value::Zero(slots[i].type);
    variables[i].array.type = slots[i].type;
    variables[i].array.dimensions = slots[i].dimensions == 0 ? 1 : slots[i].dimensions;
  }
  return variables;
}

}  // namespace quarvel
