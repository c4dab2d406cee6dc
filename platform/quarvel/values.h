// The values a running program holds: scalars, arrays, and the variables
// that keep them.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/quarvel/tree.h"

namespace quarvel {

// A value as the VM passes it around. A string's characters are
// shared and never changed once made, and an empty string holds none, so
// that numbers copy and move as plain data.
struct Value {
  ValueType type = ValueType::kInteger;
  std::int32_t integer = 0;
  float real = 0.0f;
  std::shared_ptr<const std::string> characters;

  const std::string& text() const { return characters ? *characters : EmptyText(); }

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
    if (!value.empty()) result.characters = std::make_shared<const std::string>(std::move(value));
    return result;
  }
  static Value Text(std::shared_ptr<const std::string> characters) {
    Value result;
    result.type = ValueType::kString;
    result.characters = std::move(characters);
    return result;
  }
  static Value Zero(ValueType type) {
    Value result;
    result.type = type;
    return result;
  }

  // Takes the other value; numbers are copied as they are, without the
  // steps of moving characters.
  void Store(Value&& other) {
    if (!characters && !other.characters) {
      type = other.type;
      integer = other.integer;
      real = other.real;
    } else {
      *this = std::move(other);
    }
  }

  // Makes a numeric variable's value this number.
  void SetInteger(std::int32_t value) {
    type = ValueType::kInteger;
    integer = value;
    real = 0.0f;
  }
  void SetReal(float value) {
    type = ValueType::kReal;
    real = value;
    integer = 0;
  }

  float AsReal() const { return type == ValueType::kReal ? real : static_cast<float>(integer); }
  std::int32_t AsInteger() const;

 private:
  static const std::string& EmptyText();
};

// A real as an integer: toward zero, saturated at the integer range, and
// 0 for a value that is not a number.
std::int32_t TruncateToInteger(float value);
// Converts a number, in place, to the given numeric type; strings stay as
// they are.
inline void Convert(Value& value, ValueType type) {
  if (value.type == type || value.type == ValueType::kString || type == ValueType::kString) return;
  if (type == ValueType::kReal) {
    value.real = static_cast<float>(value.integer);
    value.integer = 0;
  } else {
    value.integer = TruncateToInteger(value.real);
    value.real = 0.0f;
  }
  value.type = type;
}
// The text `print` and `str$` give: reals in their shortest exact form.
std::string FormatValue(const Value& value);
std::string FormatReal(float value);

// The memory a program's strings and arrays may take together, so that a
// program that keeps making them ends with an error rather than taking all
// of the machine's memory.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::size_t limit) : limit_(limit) {}
  // Takes the bytes from the budget, or nothing and false when they do not
  // fit in what is left.
  bool Take(std::size_t bytes) {
    if (bytes > limit_ - used_) return false;
    used_ += bytes;
    return true;
  }
  void Give(std::size_t bytes) { used_ -= bytes < used_ ? bytes : used_; }
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
  std::size_t used_ = 0;
};

// The storage of the strings a program makes: blocks of one size are kept
// for reuse once their strings go, so that a string made and dropped in a
// loop takes nothing from the allocator after its first pass. Larger
// requests, and blocks past the few kept, go to the allocator.
class TextStorage {
 public:
  static constexpr std::size_t kBlockBytes = 128;

  TextStorage() = default;
  TextStorage(const TextStorage&) = delete;
  TextStorage& operator=(const TextStorage&) = delete;
  ~TextStorage() {
    while (kept_) {
      Block* next = kept_->next;
      ::operator delete(kept_);
      kept_ = next;
    }
  }

  void* Take(std::size_t bytes) {
    if (bytes > kBlockBytes) return ::operator new(bytes);
    if (!kept_) return ::operator new(kBlockBytes);
    Block* block = kept_;
    kept_ = block->next;
    --count_;
    return block;
  }
  void Give(void* storage, std::size_t bytes) {
    if (bytes > kBlockBytes || count_ == kMaxKept) {
      ::operator delete(storage);
      return;
    }
    kept_ = new (storage) Block{kept_};
    ++count_;
  }

 private:
  struct Block {
    Block* next;
  };
  static constexpr std::size_t kMaxKept = 64;
  Block* kept_ = nullptr;
  std::size_t count_ = 0;
};

// An array of one or two dimensions, stored row by row, so that element
// (i, j) of an array with bounds (b0, b1) is element i * (b1 + 1) + j.
struct Array {
  ValueType type = ValueType::kInteger;
  int dimensions = 1;
  std::int32_t sizes[2] = {0, 1};
  std::vector<std::int32_t> integers;
  std::vector<float> reals;
  std::vector<std::string> texts;
  // The bytes of its elements, strings' characters included.
  std::size_t bytes = 0;

  std::size_t Count() const { return static_cast<std::size_t>(sizes[0]) * static_cast<std::size_t>(sizes[1]); }
  // Gives the array new sizes, every element zero or empty.
  void Resize(std::int32_t size0, std::int32_t size1);
  // The bytes of an array of that many elements of this type.
  std::size_t BytesFor(std::size_t count) const;
  Value Get(std::size_t element) const;
  void Set(std::size_t element, const Value& value);
};

// A variable: a scalar, or an array when its slot says so.
struct Variable {
  Value scalar;
  Array array;
  // An array parameter: the caller's array variable, which every use of
  // this one means.
  Variable* reference = nullptr;
};

// The locals of the running user functions, a block per call, in chunks
// that never move: the call frame keeps pointers to variables while the
// plug-in's handler runs further user functions. Blocks are reused from
// call to call, so that a call allocates nothing once the stack has grown.
class LocalStack {
 public:
  // A block with a variable of each slot's type and shape, zero or empty.
  // `numbersOnly` says that every slot is a number, not an array: such a
  // block needs no more than its numbers set, and nothing released; its
  // first `given` numbers are left for the caller to set.
  [[gnu::always_inline]] Variable* Push(const std::vector<SlotInfo>& slots, bool numbersOnly = false,
                                        std::size_t given = 0) {
    std::size_t count = slots.size();
    if (count == 0) return nullptr;
    // The usual case, a block of numbers that fits the current chunk, is
    // made here, in line.
    if (numbersOnly && count <= static_cast<std::size_t>(end_ - next_)) {
      Variable* block = next_;
      next_ += count;
      for (std::size_t i = given; i < count; ++i) {
        block[i].scalar.type = slots[i].type;
        block[i].scalar.integer = 0;
        block[i].scalar.real = 0.0f;
      }
      return block;
    }
    return PushBlock(slots, numbersOnly);
  }
  // Releases the block pushed last, with its arrays' and strings' storage;
  // an empty block is null.
  [[gnu::always_inline]] void Pop(Variable* block, std::size_t count, bool numbersOnly = false) {
    if (!block) return;
    if (!numbersOnly) Release(block, count);
    // The block pushed last starts where the next one will.
    next_ = block;
    if (next_ == begin_ && current_ > 0) PreviousChunk();
  }

 private:
  Variable* PushBlock(const std::vector<SlotInfo>& slots, bool numbersOnly);
  void Release(Variable* block, std::size_t count);
  void PreviousChunk();

  struct Chunk {
    std::unique_ptr<Variable[]> variables;
    std::size_t capacity = 0;
    std::size_t used = 0;  // of a chunk below the current one
  };
  // The current chunk: its first variable, the next free one and its end.
  Variable* begin_ = nullptr;
  Variable* next_ = nullptr;
  Variable* end_ = nullptr;
  std::vector<Chunk> chunks_;
  std::size_t current_ = 0;
};

std::vector<Variable> MakeVariables(const std::vector<SlotInfo>& slots);

}  // namespace quarvel
