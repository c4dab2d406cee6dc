// Signatures of declared script functions, as `quarvel functions` shows them
// and as compile errors name them.
#include "platform/quarvel/declarations.h"

namespace quarvel {
namespace {

// Builds the readable text of a declared function. Signature joins the parameter texts and appends
// the result, and arrays and scalars take their type word from the same helper, so parameters and
// results read alike. The lookup in the function table stands apart from this.
const char* DescribeType(std::int32_t type) {
  switch (type) {
    case kParamInteger:
      return "integer";
    case kParamReal:
      return "real";
    case kParamString:
      return "string";
    default:
      return "unknown";
  }
}

std::string DescribeArray(std::int32_t type, std::int32_t dimensions) {
  return std::string(DescribeType(type)) + " array (" + std::to_string(dimensions) +
         (dimensions == 1 ? " dim)" : " dims)");
}

}  // namespace

std::string DescribeParameter(const ParameterDeclaration& parameter) {
  // The array case comes first, so an array never shows a by-reference mark, even with byReference
  // set.
  if (parameter.dimensions > 0) return DescribeArray(parameter.type, parameter.dimensions);
  return std::string(parameter.byReference ? "by-reference " : "") + DescribeType(parameter.type);
}

std::string Signature(const FunctionDeclaration& function) {
  std::string text = function.name + "(";
  for (std::size_t i = 0; i < function.parameters.size(); ++i) {
    if (i) text += ", ";
    text += DescribeParameter(function.parameters[i]);
  }
  text += ")";
  // A procedure's text ends at the parenthesis; its resultType still holds a value, which is
  // ignored.
  switch (function.kind) {
    case DeclarationKind::kProcedure:
      break;
    case DeclarationKind::kFunction:
      text += std::string(" as ") + DescribeType(function.resultType);
      break;
    case DeclarationKind::kArrayFunction:
      text += " as " + DescribeArray(function.resultType, function.resultDimensions);
      break;
  }
  return text;
}

// Matches exactly, so the caller must lower the case first.
int FunctionTable::Find(const std::string& lowerName) const {
  auto found = index_.find(lowerName);
  return found == index_.end() ? -1 : found->second;
}

}  // namespace quarvel
