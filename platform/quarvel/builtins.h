// The builtin functions: their names and signatures, which the checker
// reads, and the random number generator behind rnd().
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/quarvel/tree.h"

namespace quarvel {

struct BuiltinSignature {
  const char* name;
  Builtin builtin;
  // The parameters of each form the function may be called with, a letter
  // each: `s` a string, `i` an integer, `r` a real, `n` a number of the
  // result's type.
  std::vector<std::string_view> forms;
  // The result: `s`, `i`, `r`, or `n` for the type of the arguments, real
  // when one of them is.
  char result;
};

// The form of the builtin taking that many arguments, or null.
inline const std::string_view* FormFor(const BuiltinSignature& signature, std::size_t count) {
  for (const std::string_view& form : signature.forms) {
    if (form.size() == count) return &form;
  }
  return nullptr;
}

// The builtin of that lower-case name, or null.
const BuiltinSignature* FindBuiltin(std::string_view lowerName);
const std::vector<BuiltinSignature>& Builtins();
// The name of a builtin function.
const char* BuiltinName(Builtin builtin);

// rnd(): splitmix64, whose 64-bit state starts as the seed (as an unsigned
// 32-bit number) and grows by 0x9E3779B97F4A7C15 at every draw; the draw's
// top 24 bits, divided by 2^24, are the result, so every machine gives the
// same numbers for the same seed.
class RandomNumbers {
 public:
  static constexpr std::int32_t kDefaultSeed = 1;
  void Seed(std::int32_t seed) { state_ = static_cast<std::uint32_t>(seed); }
  float Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    std::uint64_t z = state_;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
  }

 private:
  std::uint64_t state_ = static_cast<std::uint32_t>(kDefaultSeed);
};

}  // namespace quarvel
