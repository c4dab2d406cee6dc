// The script functions that plug-ins declare, as the host keeps them.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "host/host_interfaces.h"

namespace quarvel {

struct ParameterDeclaration {
  std::int32_t type = kParamInteger;  // for an array, its element type
  std::int32_t dimensions = 0;        // 0 for a scalar
  bool byReference = false;
};

enum class DeclarationKind : std::uint8_t { kProcedure, kFunction, kArrayFunction };

struct FunctionDeclaration {
  std::string name;
  std::string lowerName;
  ScriptHandler handler = nullptr;
  DeclarationKind kind = DeclarationKind::kProcedure;
  std::int32_t resultType = kParamInteger;  // for an array function, its element type
  std::int32_t resultDimensions = 0;
  std::vector<ParameterDeclaration> parameters;
  std::string plugin;  // the path of the plug-in that declared it
};

// "integer", "real", "string", "real array (2 dims)", "by-reference real".
std::string DescribeParameter(const ParameterDeclaration& parameter);
// "NewtonBodyGetMatrix2(integer) as real array (2 dims)".
std::string Signature(const FunctionDeclaration& function);

// Every script function of every loaded plug-in, in declaration order.
class FunctionTable {
 public:
  const std::vector<FunctionDeclaration>& functions() const { return functions_; }
  // The index of the function of that lower-case name, or -1.
  int Find(const std::string& lowerName) const;
  void Add(FunctionDeclaration function) {
    index_.emplace(function.lowerName, static_cast<int>(functions_.size()));
    functions_.push_back(std::move(function));
  }
  FunctionDeclaration& Last() { return functions_.back(); }

 private:
  std::vector<FunctionDeclaration> functions_;
  std::unordered_map<std::string, int> index_;  // by lower-case name
};

}  // namespace quarvel
