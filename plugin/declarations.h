// The table of every script function the plug-in declares, in declaration
// order, and the one loop that turns it into registry calls. The reference
// page and the tests read the same rows.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "bindings/arguments.h"
#include "host/host_interfaces.h"

namespace kinetarium {

enum class FunctionKind : std::uint8_t { kProcedure, kFunction, kArrayFunction };

// The parameter types as the rows spell them.
enum class ParamKind : std::uint8_t { kInteger, kReal, kString, kVector, kMatrix, kRealByReference };

struct Parameter {
  std::string_view name;
  ParamKind kind;
};

inline constexpr int kMaxParameters = 5;

struct ParameterList {
  std::array<Parameter, kMaxParameters> items{};
  int count = 0;
  bool valid = true;
};

// One script function. `parameters` lists them first to last as
// "name: type; name: type", each type one of "integer", "real", "string",
// "real array (1 dim)", "real array (2 dims)" and "by-reference real".
// A function's result is an integer or a real; an array function's result
// is a 4 by 4 real array.
struct ScriptFunction {
  std::string_view name;
  FunctionKind kind;
  quarvel::ParamType result;
  quarvel::ScriptHandler handler;
  std::string_view parameters;
  std::string_view summary;
};

constexpr ParamKind ParseParamKind(std::string_view type, bool& valid) {
  if (type == "integer") return ParamKind::kInteger;
  if (type == "real") return ParamKind::kReal;
  if (type == "string") return ParamKind::kString;
  if (type == "real array (1 dim)") return ParamKind::kVector;
  if (type == "real array (2 dims)") return ParamKind::kMatrix;
  if (type == "by-reference real") return ParamKind::kRealByReference;
  valid = false;
  return ParamKind::kInteger;
}

constexpr ParameterList ParseParameters(std::string_view text) {
  ParameterList list;
  while (!text.empty()) {
    std::size_t end = text.find("; ");
    std::string_view item = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 2);
    std::size_t colon = item.find(": ");
    if (colon == std::string_view::npos || colon == 0 || list.count == kMaxParameters) {
      list.valid = false;
      return list;
    }
    list.items[list.count++] = {item.substr(0, colon), ParseParamKind(item.substr(colon + 2), list.valid)};
  }
  return list;
}

// One row of the table. The handler's arity is checked against the row's
// parameter list here, while the table compiles: a row that does not parse
// or a handler of another arity is an error in the constant evaluation.
template <auto handler>
consteval ScriptFunction Row(std::string_view name, FunctionKind kind, quarvel::ParamType result,
                             std::string_view parameters, std::string_view summary) {
  ParameterList list = ParseParameters(parameters);
  if (!list.valid) throw "the row's parameter list does not parse";
  if (list.count != ArityOf(handler)) throw "the handler's arity differs from the row's parameter list";
  return {name, kind, result, BindArguments<handler>, parameters, summary};
}

// Every script function, in declaration order.
std::span<const ScriptFunction> ScriptFunctions();

// Fetches the user-function service and sets it in the plug-in state, then
// declares every script function of the table with its parameters.
void RegisterScriptFunctions(quarvel::FunctionRegistry& registry);

}  // namespace kinetarium
