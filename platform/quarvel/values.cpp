// Conversions and formatting of values, array storage, and the stack of
// user functions' locals.
#include "platform/quarvel/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace quarvel {

// The range tests come before the cast because converting an out-of-range float to an integer is
// undefined in C++. The limit is written as 2147483648.0f, since a float cannot hold INT32_MAX
// exactly. So -2.7 gives -2, and 3e9 gives INT32_MAX.
std::int32_t TruncateToInteger(float value) {
  if (std::isnan(value)) return 0;
  if (value >= 2147483648.0f) return INT32_MAX;
  if (value <= -2147483648.0f) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The static string outlives every caller, so text() can return a reference even when a value
// holds no characters.
const std::string& Value::EmptyText() {
  static const std::string empty;
  return empty;
}

std::int32_t Value::AsInteger() const { return type == ValueType::kReal ? TruncateToInteger(real) : integer; }

std::string FormatReal(float value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[32];
  // Without a precision, to_chars writes the shortest digits that read back as the same float, so
  // 0.1f gives "0.1". It adds no terminating null, hence the end taken from result.ptr.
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
      return value.text();
  }
  return {};
}

// For strings this counts only the string objects; Set adds their characters to `bytes` as they
// are stored.
std::size_t Array::BytesFor(std::size_t count) const {
  switch (type) {
    case ValueType::kInteger:
      return count * sizeof(std::int32_t);
    case ValueType::kReal:
      return count * sizeof(float);
    case ValueType::kString:
      return count * sizeof(std::string);
  }
  return 0;
}

// `type` must be set first, as it picks the one vector that is filled; the other two stay empty.
// Sizes of 3 and 4 give 12 elements, or 48 bytes of integers.
void Array::Resize(std::int32_t size0, std::int32_t size1) {
  sizes[0] = size0;
  sizes[1] = size1;
  bytes = BytesFor(Count());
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

// The element is not checked against Count(), so the caller must have done that. A string is
// copied into new shared characters, so a later Set leaves the returned value as it was.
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
      // Must run before the assignment, while the old length can still be read: replacing "abc"
      // with "hello" adds 2.
      bytes = bytes - texts[element].size() + value.text().size();
      texts[element] = value.text();
      break;
  }
}

std::vector<Variable> MakeVariables(const std::vector<SlotInfo>& slots) {
  std::vector<Variable> variables(slots.size());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    variables[i].scalar = Value::Zero(slots[i].type);
    variables[i].array.type = slots[i].type;
    // A scalar's unused array gets one dimension, the same as a default Array.
    variables[i].array.dimensions = slots[i].dimensions == 0 ? 1 : slots[i].dimensions;
  }
  return variables;
}

namespace {

// Variables in one chunk of the local stack, unless a block needs more: the
// first chunk is small, so that a run that nests few calls makes few
// variables, and each further one twice the one before, up to the largest.
constexpr std::size_t kFirstLocalChunk = 16;
constexpr std::size_t kLargestLocalChunk = 256;

// Chunks 0 to 4 hold 16, 32, 64, 128 and 256 variables, and later ones 256. A block of 300 gets a
// chunk of 300.
std::size_t LocalChunkCapacity(std::size_t index, std::size_t count) {
  std::size_t capacity = kFirstLocalChunk;
  for (std::size_t k = 0; k < index && capacity < kLargestLocalChunk; ++k) capacity *= 2;
  return std::max(capacity, count);
}

}  // namespace

Variable* LocalStack::PushBlock(const std::vector<SlotInfo>& slots, bool numbersOnly) {
  std::size_t count = slots.size();
  if (count > static_cast<std::size_t>(end_ - next_)) {
    // Chunks past the current one hold no live block, so one too small for
    // this block is replaced. The memory is had before anything changes,
    // so that a block that cannot be had leaves the stack as it was.
    std::size_t index = next_ != begin_ ? current_ + 1 : current_;
    if (index == chunks_.size()) chunks_.emplace_back();
    Chunk& chunk = chunks_[index];
    if (chunk.capacity < count) {
      std::size_t capacity = LocalChunkCapacity(index, count);
      chunk.variables = std::make_unique<Variable[]>(capacity);
      chunk.capacity = capacity;
    }
    if (index != current_) {
      chunks_[current_].used = static_cast<std::size_t>(next_ - begin_);
      current_ = index;
    }
    begin_ = chunk.variables.get();
    next_ = begin_;
    end_ = begin_ + chunk.capacity;
  }
  Variable* block = next_;
  next_ += count;
  if (numbersOnly) {
    // The block's strings and arrays were released when it was last
    // popped, so numbers are all there is to set.
    for (std::size_t i = 0; i < count; ++i) {
      block[i].scalar.type = slots[i].type;
      block[i].scalar.integer = 0;
      block[i].scalar.real = 0.0f;
    }
    return block;
  }
  for (std::size_t i = 0; i < count; ++i) {
    block[i].scalar.type = slots[i].type;
    block[i].array.type = slots[i].type;
    block[i].array.dimensions = slots[i].dimensions == 0 ? 1 : slots[i].dimensions;
  }
  return block;
}

void LocalStack::Release(Variable* block, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    Variable& variable = block[i];
    // Only the link is dropped; the caller's array that it pointed to is untouched.
    variable.reference = nullptr;
    variable.scalar.integer = 0;
    variable.scalar.real = 0.0f;
    variable.scalar.characters.reset();
    Array& array = variable.array;
    array.sizes[0] = 0;
    array.sizes[1] = 1;
    array.bytes = 0;
    // Swapping with an empty vector frees the memory, which clear() would keep. The capacity test
    // skips this for vectors that hold none.
    if (array.integers.capacity() > 0) std::vector<std::int32_t>().swap(array.integers);
    if (array.reals.capacity() > 0) std::vector<float>().swap(array.reals);
    if (array.texts.capacity() > 0) std::vector<std::string>().swap(array.texts);
  }
}

// Pop calls this once the current chunk is empty and is not the first. The emptied chunk stays in
// `chunks_` for the next deep call.
void LocalStack::PreviousChunk() {
  --current_;
  Chunk& chunk = chunks_[current_];
  begin_ = chunk.variables.get();
  next_ = begin_ + chunk.used;
  end_ = begin_ + chunk.capacity;
}

}  // namespace quarvel
