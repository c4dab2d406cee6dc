// The builtin functions' table, and those of them that the VM runs through
// one instruction: strings, the rarer mathematics, random numbers, time.
#include "platform/quarvel/builtins.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>

#include "platform/quarvel/vm.h"

namespace quarvel {

// Keeps the table that gives each listed builtin its name, argument forms and result type, and
// runs the builtins that reach the VM as kCallBuiltin. Lookups by name or by Builtin value scan
// the table in order. At run time CallBuiltin reads its arguments from the top of the VM's stack,
// puts the result where the first one stood and returns the new top. sqrt, abs, sin, cos, tan,
// atan2, int, str$ and len have rows here but opcodes of their own, and no case in CallBuiltin.
const std::vector<BuiltinSignature>& Builtins() {
  // Built on the first call and not changed afterwards, so the row pointers that FindBuiltin hands
  // out stay valid. The length of a form is its argument count: mid$ takes two arguments as "si"
  // or three as "sii".
  static const std::vector<BuiltinSignature> kBuiltins = {
      {"sqrt", Builtin::kSqrt, {"n"}, 'r'},
      {"abs", Builtin::kAbs, {"n"}, 'n'},
      {"sin", Builtin::kSin, {"r"}, 'r'},
      {"cos", Builtin::kCos, {"r"}, 'r'},
      {"tan", Builtin::kTan, {"r"}, 'r'},
      {"atan2", Builtin::kAtan2, {"rr"}, 'r'},
      {"int", Builtin::kInt, {"n"}, 'i'},
      {"str$", Builtin::kStr, {"n"}, 's'},
      {"len", Builtin::kLen, {"s"}, 'i'},
      {"mid$", Builtin::kMid, {"si", "sii"}, 's'},
      {"left$", Builtin::kLeft, {"si"}, 's'},
      {"right$", Builtin::kRight, {"si"}, 's'},
      {"instr", Builtin::kInstr, {"ss", "iss"}, 'i'},
      {"val", Builtin::kVal, {"s"}, 'r'},
      {"chr$", Builtin::kChr, {"i"}, 's'},
      {"asc", Builtin::kAsc, {"s"}, 'i'},
      {"upper$", Builtin::kUpper, {"s"}, 's'},
      {"lower$", Builtin::kLower, {"s"}, 's'},
      {"trim$", Builtin::kTrim, {"s"}, 's'},
      {"format$", Builtin::kFormat, {"ri"}, 's'},
      {"pi", Builtin::kPi, {""}, 'r'},
      {"exp", Builtin::kExp, {"r"}, 'r'},
      {"log", Builtin::kLog, {"r"}, 'r'},
      {"log10", Builtin::kLog10, {"r"}, 'r'},
      {"min", Builtin::kMin, {"nn"}, 'n'},
      {"max", Builtin::kMax, {"nn"}, 'n'},
      {"sgn", Builtin::kSgn, {"r"}, 'i'},
      {"asin", Builtin::kAsin, {"r"}, 'r'},
      {"acos", Builtin::kAcos, {"r"}, 'r'},
      {"atan", Builtin::kAtan, {"r"}, 'r'},
      {"ceil", Builtin::kCeil, {"r"}, 'i'},
      {"round", Builtin::kRound, {"r"}, 'i'},
      {"isnan", Builtin::kIsNan, {"r"}, 'i'},
      {"isinf", Builtin::kIsInf, {"r"}, 'i'},
      {"inf", Builtin::kInf, {""}, 'r'},
      {"nan", Builtin::kNan, {""}, 'r'},
      {"rnd", Builtin::kRnd, {""}, 'r'},
      {"timer", Builtin::kTimer, {""}, 'r'},
  };
  return kBuiltins;
}

// The comparison is exact, so the caller lowers the name first: "Mid$" finds nothing, "mid$" finds
// its row.
const BuiltinSignature* FindBuiltin(std::string_view lowerName) {
  for (const BuiltinSignature& signature : Builtins()) {
    if (signature.name == lowerName) return &signature;
  }
  return nullptr;
}

// A Builtin without a row, such as kRandomize, yields "?", so the result is never null and can go
// straight into a message.
const char* BuiltinName(Builtin builtin) {
  for (const BuiltinSignature& signature : Builtins()) {
    if (signature.builtin == builtin) return signature.name;
  }
  return "?";
}

namespace {

// The number at the start of a text, after spaces, as a literal is
// written (a sign, digits, a fraction, an exponent); 0 when there is none.
float LeadingNumber(const std::string& text) {
  std::size_t at = text.find_first_not_of(" \t");
  if (at == std::string::npos) return 0.0f;
  std::size_t end = at;
  auto digits = [&](std::size_t from) {
    while (from < text.size() && text[from] >= '0' && text[from] <= '9') ++from;
    return from;
  };
  // The sign is kept aside and the digits start after it, because std::from_chars accepts no
  // leading plus; a minus is applied to the finished value.
  bool negative = text[end] == '-';
  if (text[end] == '+' || text[end] == '-') ++end;
  std::size_t start = end;
  end = digits(end);
  bool whole = end > start;
  if (end < text.size() && text[end] == '.') {
    // A point counts when digits stand on at least one side of it: "5." and ".5" are both taken,
    // while a lone "." leaves end at start and gives 0.
    std::size_t fraction = digits(end + 1);
    if (fraction > end + 1 || whole) end = fraction;
  }
  if (end == start || (end == start + 1 && text[start] == '.')) return 0.0f;
  if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
    std::size_t exponent = end + 1;
    if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) ++exponent;
    // An exponent is taken only with a digit in it: "2e3" gives 2000, but "2e+" and "2em" end
    // before the e and give 2.
    std::size_t last = digits(exponent);
    if (last > exponent) end = last;
  }
  float value = 0.0f;
  std::from_chars(text.data() + start, text.data() + end, value);
  return negative ? -value : value;
}

}  // namespace

// The arguments lie in top - count up to top - 1. With three arguments and top at slot 10, they
// start at slot 7, the result goes into slot 7 and the returned top is slot 8.
Value* VirtualMachine::CallBuiltin(Builtin builtin, int count, Value* top, SourcePosition position) {
  Value* arguments = top - count;
  Value& result = arguments[0];
  // The cases use a value as valid right after its check, so this must not return: mid$ from
  // position 0 would otherwise pass a wrapped-around offset to substr.
  auto fail = [&](const std::string& message) { Fail(position, message); };
  auto real = [&](int k) { return arguments[k].real; };
  auto text = [&](int k) -> const std::string& { return arguments[k].text(); };
  // Takes the new text by value because it is usually made from an argument's own characters,
  // which are released or replaced here. The other arguments' strings are let go, as their slots
  // fall above the new top.
  auto setText = [&](std::string value) {
    for (int k = 1; k < count; ++k) arguments[k].characters.reset();
    SetCountedText(result, std::move(value), position);
  };
  // Releases the first argument's string only, so it suits builtins with no string after the first
  // argument.
  auto setReal = [&](float value) {
    result.characters.reset();
    result.type = ValueType::kReal;
    result.real = value;
  };
  auto setInteger = [&](std::int32_t value) {
    for (int k = 0; k < count; ++k) arguments[k].characters.reset();
    result.type = ValueType::kInteger;
    result.integer = value;
  };
  auto domain = [&](const char* name, float value, const char* range) {
    fail(std::string(name) + " of " + FormatReal(value) + ", which is " + range);
  };
  switch (builtin) {
    case Builtin::kMid:
    case Builtin::kLeft:
    case Builtin::kRight: {
      const std::string& s = text(0);
      // Positions and counts are 64-bit, so that size - length + 1 cannot overflow and compares as
      // a signed number.
      std::int64_t start = 1;
      std::int64_t length = builtin == Builtin::kMid ? std::numeric_limits<std::int32_t>::max() : arguments[1].integer;
      if (builtin == Builtin::kMid) {
        start = arguments[1].integer;
        if (start < 1) fail("mid$ from position " + std::to_string(start) + "; positions start at 1");
        if (count == 3) length = arguments[2].integer;
      }
      const char* name = builtin == Builtin::kMid ? "mid$" : builtin == Builtin::kLeft ? "left$" : "right$";
      if (length < 0) fail(std::string(name) + " of a negative count, " + std::to_string(length));
      auto size = static_cast<std::int64_t>(s.size());
      // right$("hello", 3) starts at 5 - 3 + 1 = 3 and gives "llo". A count beyond the size starts
      // at 1 and gives the whole text; a count of 0 starts past the end and gives nothing.
      if (builtin == Builtin::kRight) start = std::max<std::int64_t>(1, size - length + 1);
      // substr throws when the offset lies beyond the end, so a start past the text is handled
      // first. It cuts a too long count itself: mid$("hello", 4, 9) gives "lo".
      std::string part = start > size ? std::string()
                                      : s.substr(static_cast<std::size_t>(start - 1),
                                                 static_cast<std::size_t>(std::min(length, size)));
      setText(std::move(part));
      break;
    }
    case Builtin::kInstr: {
      std::int64_t start = count == 3 ? arguments[0].integer : 1;
      if (start < 1) fail("instr from position " + std::to_string(start) + "; positions start at 1");
      // The two strings are the last two arguments in both forms; the optional start comes before
      // them.
      const std::string& s = text(count - 2);
      const std::string& find = text(count - 1);
      std::size_t found = static_cast<std::size_t>(start - 1) > s.size()
                              ? std::string::npos
                              : s.find(find, static_cast<std::size_t>(start - 1));
      // Positions count from 1, which leaves 0 free to mean not found: instr("hello", "l") finds
      // offset 2 and gives 3.
      setInteger(found == std::string::npos ? 0 : static_cast<std::int32_t>(found + 1));
      break;
    }
    case Builtin::kVal: {
      float value = LeadingNumber(text(0));
      setReal(value);
      break;
    }
    case Builtin::kChr: {
      std::int32_t code = arguments[0].integer;
      if (code < 1 || code > 127) fail("chr$ of " + std::to_string(code) + ", which is not a character code 1 to 127");
      setText(std::string(1, static_cast<char>(code)));
      break;
    }
    case Builtin::kAsc: {
      if (text(0).empty()) fail("asc of an empty string");
      // Through unsigned char, a byte above 127 gives 128 to 255 instead of a negative number
      // where char is signed.
      setInteger(static_cast<unsigned char>(text(0)[0]));
      break;
    }
    case Builtin::kUpper:
    case Builtin::kLower: {
      std::string s = text(0);
      for (char& c : s) {
        // Only the ASCII letters change; other bytes pass through, whatever the locale.
        if (builtin == Builtin::kUpper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (builtin == Builtin::kLower && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      setText(std::move(s));
      break;
    }
    case Builtin::kTrim: {
      const std::string& s = text(0);
      std::size_t first = s.find_first_not_of(" \t\r\n");
      // A text of blanks alone has no first character to keep and is handled apart. For "  ab "
      // first is 2 and the last kept offset is 3, so two characters remain.
      setText(first == std::string::npos ? std::string() : s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1));
      break;
    }
    case Builtin::kFormat: {
      std::int32_t decimals = arguments[1].integer;
      if (decimals < 0 || decimals > 9) fail("format$ with " + std::to_string(decimals) + " decimals; give 0 to 9");
      float value = real(0);
      std::string formatted;
      if (std::isnan(value) || std::isinf(value)) {
        formatted = FormatReal(value);
      } else {
        // Halves round away from zero, as round() does.
        double scale = std::pow(10.0, decimals);
        // Rounding comes before printing because snprintf normally takes exact halves to the even
        // digit: 2.5 with 0 decimals becomes 3 here, where "%.0f" alone would print 2.
        double rounded = std::round(static_cast<double>(value) * scale) / scale;
        // The largest float has 39 digits before the point; with a sign, the point and 9 decimals
        // that is 50 characters, which fits.
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals), rounded);
        formatted = buffer;
        // A value that rounds to zero shows without a sign.
        if (formatted.find_first_of("123456789") == std::string::npos && formatted[0] == '-') formatted.erase(0, 1);
      }
      setText(std::move(formatted));
      break;
    }
    // With no arguments, result is the free slot at top, so storing into it and returning one past
    // it pushes the value.
    case Builtin::kPi:
      setReal(3.14159265358979f);
      break;
    case Builtin::kExp:
      setReal(std::exp(real(0)));
      break;
    case Builtin::kLog:
    case Builtin::kLog10: {
      float value = real(0);
      const char* name = builtin == Builtin::kLog ? "log" : "log10";
      // Written as a negation so that NaN, for which every ordering comparison is false, is
      // refused too.
      if (!(value > 0.0f)) domain(name, value, "not above 0");
      setReal(builtin == Builtin::kLog ? std::log(value) : std::log10(value));
      break;
    }
    case Builtin::kMin:
    case Builtin::kMax: {
      // Both are of the result's type; a NaN on the left stays.
      const Value& other = arguments[1];
      bool integers = result.type == ValueType::kInteger;
      bool less = integers ? other.integer < result.integer : other.real < result.real;
      bool greater = integers ? other.integer > result.integer : other.real > result.real;
      // On a tie, or with a NaN on either side, the test is false and the left value stays: min(2,
      // nan) is 2.
      if (builtin == Builtin::kMin ? less : greater) {
        result.integer = other.integer;
        result.real = other.real;
      }
      break;
    }
    case Builtin::kSgn: {
      float value = real(0);
      // Both zeros and NaN fail the two comparisons and give 0.
      setInteger(value > 0.0f ? 1 : value < 0.0f ? -1 : 0);
      break;
    }
    case Builtin::kAsin:
    case Builtin::kAcos: {
      float value = real(0);
      const char* name = builtin == Builtin::kAsin ? "asin" : "acos";
      if (!(value >= -1.0f && value <= 1.0f)) domain(name, value, "beyond -1 to 1");
      setReal(builtin == Builtin::kAsin ? std::asin(value) : std::acos(value));
      break;
    }
    case Builtin::kAtan:
      setReal(std::atan(real(0)));
      break;
    case Builtin::kCeil:
      setInteger(TruncateToInteger(std::ceil(real(0))));
      break;
    case Builtin::kRound:
      // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
      setInteger(TruncateToInteger(std::round(real(0))));
      break;
    case Builtin::kIsNan:
      setInteger(std::isnan(real(0)) ? 1 : 0);
      break;
    case Builtin::kIsInf:
      setInteger(std::isinf(real(0)) ? 1 : 0);
      break;
    case Builtin::kInf:
      setReal(std::numeric_limits<float>::infinity());
      break;
    case Builtin::kNan:
      setReal(std::numeric_limits<float>::quiet_NaN());
      break;
    case Builtin::kRnd:
      setReal(random_.Next());
      break;
    case Builtin::kTimer:
      // Seconds since started_, on a steady clock, so that setting the system's time does not move
      // the result.
      setReal(std::chrono::duration<float>(std::chrono::steady_clock::now() - started_).count());
      break;
    case Builtin::kRandomize:
      random_.Seed(arguments[0].integer);
      // There is no result: the returned top drops the seed as well.
      return arguments;
    default:
      break;
  }
  return arguments + 1;
}

}  // namespace quarvel
