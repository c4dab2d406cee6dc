// A host built the way Windows programs are built: Microsoft's C++ ABI
// (clang for the MSVC target, linked by lld-link), freestanding, with no C
// runtime. It loads Kinetarium.dll and Newton.dll and drives the plug-in
// through both directions of every interface: the host calls the plug-in's
// entry points and object, and the plug-in calls the host's registry, call
// frame and user-function service. Prints what failed and exits with 1, or
// exits with 0 when every check passed.
#include "host/host_interfaces.h"
#include "host/plugin_interface.h"

extern "C" {
// These prototypes are written out by hand with plain C types. The __stdcall convention has to
// match the system's own, or a 32-bit call would leave the stack unbalanced.
__declspec(dllimport) void* __stdcall LoadLibraryA(const char* name);
__declspec(dllimport) void* __stdcall GetProcAddress(void* module, const char* name);
__declspec(dllimport) int __stdcall FreeLibrary(void* module);
__declspec(dllimport) void* __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(void* file, const void* data, unsigned long size, unsigned long* written,
                                              void* overlapped);
// The noreturn mark lets Stop, HostMain and _purecall end in this call without a return statement.
__declspec(dllimport) __declspec(noreturn) void __stdcall ExitProcess(unsigned code);

// What a freestanding program that uses floating point and abstract classes
// provides itself in place of the C runtime.
int _fltused = 0;
// The compiler calls this when a pure virtual function is reached. Exit code 3 keeps that case
// apart from the 1 of a failed check.
int __cdecl _purecall() { ExitProcess(3); }
}

namespace {

using quarvel::CallFrame;
using quarvel::ScriptHandler;

// Output and checks.

void Write(const char* text) {
  unsigned long length = 0;
  while (text[length]) ++length;
  unsigned long written = 0;
  // -11 is the Win32 number of standard output. The result is ignored, so lost output does not
  // change the exit code.
  WriteFile(GetStdHandle(static_cast<unsigned long>(-11)), text, length, &written, nullptr);
}

// Digits come out lowest first and are then copied in reverse: 257 is stored as 7, 5, 2 and
// written as "257".
void WriteNumber(long value) {
  char digits[16];
  int count = 0;
  bool negative = value < 0;
  // Negating as unsigned keeps the lowest long defined: -2147483648 gives 2147483648. With ten
  // digits at most for a 32-bit long, both buffers have room to spare.
  unsigned long magnitude = negative ? 0ul - static_cast<unsigned long>(value) : static_cast<unsigned long>(value);
  // The body runs before the test, so that 0 still gives one digit.
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude);
  char text[18];
  int length = 0;
  if (negative) text[length++] = '-';
  while (count) text[length++] = digits[--count];
  text[length] = '\0';
  Write(text);
}

// Both totals feed the last line of output, and failures alone decides between exit code 0 and 1
// there.
int checks = 0;
int failures = 0;

// A failed check is counted and the run goes on, so one run can report several failures. Stop is
// for cases where going on makes no sense, such as a null entry point.
void Check(bool passed, const char* what) {
  ++checks;
  if (!passed) {
    ++failures;
    Write("FAILED: ");
    Write(what);
    Write("\n");
  }
}

// A null pointer equals only another null. Otherwise the scan ends at the first difference or at
// the end of a, so "Run" and "Runs" differ when '\0' meets 's'.
bool Same(const char* a, const char* b) {
  if (!a || !b) return a == b;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// Two one-sided comparisons replace an absolute-value function from the runtime. A NaN fails both,
// so it is never near anything.
bool Near(float a, float b, float tolerance) { return a - b <= tolerance && b - a <= tolerance; }

[[noreturn]] void Stop(const char* why) {
  Write("FAILED: ");
  Write(why);
  Write("\n");
  ExitProcess(1);
}

// The user-function service: two user functions, found by name.

constexpr std::int32_t kApplyGravityHandle = 7;
// CheckMatrices works out the expected fall from 9.8 as well, so the two must change together.
constexpr float kGravity = -9.8f;
constexpr float kMass = 2;

// RunApplyGravity writes these two and CheckEvent reads them after the updates. bodyInEvent keeps
// only the body of the latest event.
int forceEvents = 0;
std::int32_t bodyInEvent = 0;
// Declared ahead because Service calls it, while its body needs Call, and so the registry and
// Frame defined further down.
void RunApplyGravity();

class Service final : public quarvel::UserFunctionService {
 public:
  // The lookup count lets CheckEvent prove that the name was looked up exactly once. An unknown
  // name gives 0, which differs from the one valid handle, 7.
  std::int32_t FindUserFunction(const char* name) override {
    ++lookups;
    return Same(name, "ApplyGravity") ? kApplyGravityHandle : 0;
  }
  void CallUserFunction(std::int32_t handle) override {
    if (handle == kApplyGravityHandle) RunApplyGravity();
  }
  int lookups = 0;
};
// FetchInterface hands out this object's address, so it has static storage and stays valid for the
// whole run.
Service service;

// The registry: counts every call, keeps each function's handler and
// the declarations in order.

enum class Call { kFetch, kProcedure, kFunction, kArrayFunction, kParam, kArrayParam, kByReference };
// Both limits leave room above the expected 257 calls and 75 functions, so a few extra
// declarations show up as a wrong count.
constexpr int kMaxCalls = 300;
constexpr int kMaxFunctions = 80;

// The meaning of a and b depends on the call: major and minor version for a fetch, otherwise a
// type code and a dimension count, with 0 where there is none. Names are kept as pointers, not
// copied, so their text must outlive the records.
struct RecordedCall {
  Call call;
  const char* name;
  std::int32_t a;
  std::int32_t b;
};

struct Function {
  const char* name;
  ScriptHandler handler;
};

class Registry final : public quarvel::FunctionRegistry {
 public:
  void DeclareProcedure(const char* name, ScriptHandler handler) override {
    Record(Call::kProcedure, name, 0, 0);
    Keep(name, handler);
  }
  void DeclareFunction(const char* name, ScriptHandler handler, std::int32_t resultType) override {
    Record(Call::kFunction, name, resultType, 0);
    Keep(name, handler);
  }
  void DeclareArrayFunction(const char* name, ScriptHandler handler, std::int32_t elementType,
                            std::int32_t dimensionCount) override {
    Record(Call::kArrayFunction, name, elementType, dimensionCount);
    Keep(name, handler);
  }
  void DeclareParam(std::int32_t type) override { Record(Call::kParam, nullptr, type, 0); }
  void DeclareArrayParam(std::int32_t elementType, std::int32_t dimensionCount) override {
    Record(Call::kArrayParam, nullptr, elementType, dimensionCount);
  }
  void MarkParamByReference() override { Record(Call::kByReference, nullptr, 0, 0); }
  void* FetchInterface(const char* name, std::int32_t major, std::int32_t minor) override {
    Record(Call::kFetch, name, major, minor);
    // The name and both version numbers must match exactly; any other request gets null.
    return Same(name, quarvel::kUserFunctionServiceName) && major == 1 && minor == 0 ? &service : nullptr;
  }

  // Each comparison adds 0 or 1. The second bound matters because callCount can run past the
  // stored records.
  int Count(Call call) const {
    int count = 0;
    for (int i = 0; i < callCount && i < kMaxCalls; ++i) count += calls[i].call == call;
    return count;
  }
  // Finds the first record with this name, or -1. Parameter and by-reference records have a null
  // name and are skipped; a function's parameters are then read from the records right after it.
  int IndexOf(const char* name) const {
    for (int i = 0; i < callCount && i < kMaxCalls; ++i) {
      if (calls[i].name && Same(calls[i].name, name)) return i;
    }
    return -1;
  }
  ScriptHandler Handler(const char* name) const {
    for (int i = 0; i < functionCount; ++i) {
      if (Same(functions[i].name, name)) return functions[i].handler;
    }
    // Stop does not return, so an undeclared name ends the run here and callers never get a null
    // handler.
    Stop(name);
  }

  RecordedCall calls[kMaxCalls];
  int callCount = 0;
  Function functions[kMaxFunctions];
  int functionCount = 0;

 private:
  // Calls beyond the array are still counted though not stored, so the total in CheckRegistration
  // stays true and no write goes past the end.
  void Record(Call call, const char* name, std::int32_t a, std::int32_t b) {
    if (callCount < kMaxCalls) calls[callCount] = {call, name, a, b};
    ++callCount;
  }
  void Keep(const char* name, ScriptHandler handler) {
    if (functionCount < kMaxFunctions) functions[functionCount++] = {name, handler};
  }
};
Registry registry;

// The call frame: up to six arguments of any kind, numbered from the last as
// the host numbers them, and whatever the handler hands back.

struct Argument {
  // Set fills only the field of the argument's own kind. A handler that reads the argument as
  // another kind therefore gets 0 or null, which the checks on results can reveal.
  std::int32_t integer = 0;
  float real = 0;
  const char* text = nullptr;
  const float* array = nullptr;
};

class Frame final : public CallFrame {
 public:
  // The count must be at most six, the size of arguments_. It also fixes the numbering that At
  // uses.
  explicit Frame(int count) : count_(count) {}

  // Argument k of n (counted from 1) is read under index n - k + 1.
  Argument& operator[](int k) { return arguments_[k - 1]; }

  std::int32_t IntArg(std::int32_t index) override { return At(index).integer; }
  float RealArg(std::int32_t index) override { return At(index).real; }
  const char* TextArg(std::int32_t index) override { return At(index).text; }
  // Each kind of return also raises results, so a check can demand exactly one return and tell a
  // returned 0 from no return.
  void ReturnInt(std::int32_t value) override {
    intResult = value;
    ++results;
  }
  void ReturnReal(float value) override {
    realResult = value;
    ++results;
  }
  void ReadRealArrayArg(std::int32_t index, float* destination, std::int32_t dimensionCount, std::int32_t size0,
                        std::int32_t size1) override {
    // The second size counts only for two dimensions. A null array is read as zeros of the
    // requested size.
    int total = dimensionCount == 2 ? size0 * size1 : size0;
    const float* source = At(index).array;
    for (int i = 0; i < total; ++i) destination[i] = source ? source[i] : 0;
  }
  void ReturnRealArray(const float* values, std::int32_t dimensionCount, std::int32_t size0,
                       std::int32_t size1) override {
    arrayDimensions = dimensionCount;
    arraySize0 = size0;
    arraySize1 = size1;
    // Sixteen values are copied whatever the sizes say, so values must point to at least 16 reals,
    // a full 4 by 4 matrix.
    for (int i = 0; i < 16; ++i) arrayResult[i] = values[i];
    ++results;
  }
  // The type and shape set here and by the next two functions stay in force for later WriteOutArg
  // calls until they are set again.
  void SetOutType(std::int32_t code) override { outType = code; }
  void SetOutArrayDims(std::int32_t dimensionCount, std::int32_t size0, std::int32_t size1) override {
    outDimensions = dimensionCount;
    outSize0 = size0;
    outSize1 = size1;
  }
  // Zero dimensions mean a scalar, as opposed to the initial -1, which means that no shape was
  // set.
  void SetOutScalar() override { outDimensions = 0; }
  void WriteOutArg(std::int32_t index, const float* value) override {
    // A write under another type code, or a fifth one, is dropped, and the check on writeBacks
    // then sees the difference.
    if (outType != quarvel::kWriteBackType || writeBacks >= 4) return;
    WriteBack& back = written[writeBacks++];
    back.index = index;
    back.dimensions = outDimensions;
    // A 4 by 4 array gives 16 values; any shape other than two dimensions gives one. The loop
    // below also stops at 16, the size of values.
    int total = outDimensions == 2 ? outSize0 * outSize1 : 1;
    for (int i = 0; i < total && i < 16; ++i) back.values[i] = value[i];
  }

  std::int32_t intResult = 0;
  float realResult = 0;
  float arrayResult[16] = {};
  std::int32_t arrayDimensions = 0, arraySize0 = 0, arraySize1 = 0;
  int results = 0;

  struct WriteBack {
    std::int32_t index = 0;
    std::int32_t dimensions = -1;
    float values[16] = {};
  };
  WriteBack written[4];
  int writeBacks = 0;

 private:
  // Turns the host's index into a slot: with five arguments, index 4 is slot 1, the second
  // argument, and index 1 is slot 4, the last. Index 0 or anything above the count ends the run.
  Argument& At(std::int32_t index) {
    if (index < 1 || index > count_) Stop("an argument index out of range");
    return arguments_[count_ - index];
  }

  int count_;
  Argument arguments_[6];
  std::int32_t outType = 0, outDimensions = -1, outSize0 = 0, outSize1 = 0;
};

// A call of a script function with these arguments, first to last, each of
// the kind its C++ type says: integer, real, text or real array.
void Set(Argument& argument, std::int32_t value) { argument.integer = value; }
// Real arguments need the f suffix: a double converts equally well to integer and float, so the
// overload would be ambiguous.
void Set(Argument& argument, float value) { argument.real = value; }
void Set(Argument& argument, const char* value) { argument.text = value; }
void Set(Argument& argument, const float* value) { argument.array = value; }
// A bare nullptr would fit both the text and the array overload. This typed null selects the array
// one.
constexpr const float* kNoArray = nullptr;

// The fold over the comma operator runs left to right, so the first argument lands in slot 1, the
// next in slot 2. The frame is returned by value, with the results and write-backs the handler
// left in it.
template <typename... Arguments>
Frame Call(const char* name, Arguments... arguments) {
  Frame frame(sizeof...(arguments));
  int k = 0;
  (Set(frame[++k], arguments), ...);
  registry.Handler(name)(frame);
  return frame;
}

// ApplyGravity, as a BASIC program would write it: the body of the event,
// then a force on it, each through a script function called from inside
// the physics library's update.
void RunApplyGravity() {
  ++forceEvents;
  // This runs while the outer NewtonUpdate call is still in progress. Each Call has a Frame of its
  // own, so the nested calls leave the outer frame alone.
  Frame current = Call("NewtonGetCallbackBody");
  bodyInEvent = current.intResult;
  // The force is mass times gravity, 2 * -9.8 = -19.6 along y, which accelerates the body by 9.8
  // downwards.
  Call("NewtonBodyAddForceXYZ", bodyInEvent, 0.0f, kMass * kGravity, 0.0f);
}

using NewtonCreateFunction = void* (*)(void*, void*);
using NewtonWorldGetVersionFunction = int (*)(const void*);
using NewtonDestroyFunction = void (*)(const void*);

// Checks the totals first, then the position and shape of sample declarations. The order matters
// because a parameter belongs to the function declared before it.
void CheckRegistration(quarvel::IDLL_Quarvel_Plugin& plugin) {
  Check(plugin.RegisterFunctions(registry), "RegisterFunctions returns true");
  Check(registry.callCount == 257, "RegisterFunctions makes 257 registry calls");
  Check(registry.Count(Call::kFetch) == 1 && registry.Count(Call::kProcedure) == 56 &&
            registry.Count(Call::kFunction) == 17 && registry.Count(Call::kArrayFunction) == 2 &&
            registry.Count(Call::kParam) == 160 && registry.Count(Call::kArrayParam) == 17 &&
            registry.Count(Call::kByReference) == 4,
        "the registry calls are 1 fetch, 56 procedures, 17 functions, 2 array functions, 160 parameters, "
        "17 array parameters and 4 by-reference marks");
  const RecordedCall& first = registry.calls[0];
  Check(first.call == Call::kFetch && Same(first.name, "IQuarvelCompiler") && first.a == 1 && first.b == 0,
        "the first registry call is FetchInterface(\"IQuarvelCompiler\", 1, 0)");
  const RecordedCall& create = registry.calls[1];
  Check(create.call == Call::kFunction && Same(create.name, "NewtonCreate") && create.a == 0,
        "NewtonCreate comes first, a function with an integer result");
  // Index 0 holds the fetch, so a found function is above 0. The test also keeps the -1 of a
  // missing name from being used as an index.
  int step = registry.IndexOf("NewtonGetTimeStep");
  Check(step > 0 && registry.calls[step].call == Call::kFunction && registry.calls[step].a == 1 &&
            registry.calls[step + 1].call == Call::kParam && registry.calls[step + 1].a == 0,
        "NewtonGetTimeStep has a real result and an integer parameter");
  int mass = registry.IndexOf("NewtonBodyGetMassMatrix");
  bool byReference = mass > 0 && registry.calls[mass + 1].call == Call::kParam && registry.calls[mass + 1].a == 0;
  // Each real takes two records, the parameter and then its mark: i = 0 reads mass + 2 and mass +
  // 3, i = 3 reads mass + 8 and mass + 9.
  for (int i = 0; byReference && i < 4; ++i) {
    byReference = registry.calls[mass + 2 + 2 * i].call == Call::kParam && registry.calls[mass + 2 + 2 * i].a == 1 &&
                  registry.calls[mass + 3 + 2 * i].call == Call::kByReference;
  }
  Check(byReference, "NewtonBodyGetMassMatrix has a body and four by-reference reals");
  int setMatrix = registry.IndexOf("NewtonBodySetMatrix");
  Check(setMatrix > 0 && registry.calls[setMatrix + 2].call == Call::kArrayParam &&
            registry.calls[setMatrix + 2].a == 1 && registry.calls[setMatrix + 2].b == 2,
        "NewtonBodySetMatrix takes a two-dimensional real array");
  // Index 256 is the last of 257 calls, so no parameter can follow this declaration.
  const RecordedCall& last = registry.calls[256];
  Check(last.call == Call::kArrayFunction && Same(last.name, "NewtonGetCallbackMatrix") && last.a == 1 && last.b == 2,
        "NewtonGetCallbackMatrix is declared last, as an array function, with no parameter after it");
  // 56 procedures, 17 functions and 2 array functions make 75, each with a handler kept.
  Check(registry.functionCount == 75, "75 script functions are declared");
}

// Each group of calls is a function of its own, and not inlined, so that no
// stack frame needs the stack probes of the C runtime.
#define SEPARATE __attribute__((noinline))

// Returns the world made through the plug-in for the later groups to use. The second world, made
// directly, serves only the version comparison and is destroyed here.
SEPARATE std::int32_t CheckWorld(NewtonWorldGetVersionFunction newtonWorldGetVersion, NewtonCreateFunction newtonCreate,
                                 NewtonDestroyFunction newtonDestroy) {
  Frame create = Call("NewtonCreate");
  std::int32_t world = create.intResult;
  Check(create.results == 1 && world != 0, "NewtonCreate returns a world id");

  Frame version = Call("NewtonWorldGetVersion", world);
  void* direct = newtonCreate(nullptr, nullptr);
  Check(version.intResult == newtonWorldGetVersion(direct),
        "NewtonWorldGetVersion gives what Newton.dll's own function gives");
  newtonDestroy(direct);
  return world;
}

// Leaves a body of mass 2 at (3, 10, -2) for the event and matrix checks, which rely on this
// start.
SEPARATE std::int32_t CheckBody(std::int32_t world) {
  Frame box = Call("NewtonCreateBox", world, 1.0f, 1.0f, 1.0f);
  Frame createBody = Call("NewtonCreateBody", world, box.intResult);
  std::int32_t body = createBody.intResult;
  Check(box.intResult != 0 && body != 0, "NewtonCreateBox and NewtonCreateBody return ids");

  // These values are exact in binary floating point, so the checks below can compare with ==.
  Call("NewtonBodySetMassMatrix", body, kMass, 0.25f, 0.5f, 0.75f);
  Frame getMass = Call("NewtonBodyGetMass", body);
  Check(getMass.results == 1 && getMass.realResult == kMass, "NewtonBodyGetMass returns the body's mass, a real");

  // The four reals after the body are written back, the first under index 4.
  Frame massMatrix = Call("NewtonBodyGetMassMatrix", body, 0.0f, 0.0f, 0.0f, 0.0f);
  const float expectedMass[4] = {kMass, 0.25f, 0.5f, 0.75f};
  bool massWritten = massMatrix.writeBacks == 4;
  for (int i = 0; massWritten && i < 4; ++i) {
    // With five arguments the reals have indices 4, 3, 2 and 1, hence 4 - i. Dimension 0 says that
    // each was written as a scalar.
    massWritten = massMatrix.written[i].index == 4 - i && massMatrix.written[i].dimensions == 0 &&
                  massMatrix.written[i].values[0] == expectedMass[i];
  }
  Check(massWritten, "NewtonBodyGetMassMatrix writes the mass and inertias back into its four variables");

  // The rotation part is the identity, and elements 12 to 14 hold the position.
  float place[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 3, 10, -2, 1};
  Call("NewtonBodySetMatrix", body, place);
  return body;
}

SEPARATE void CheckEvent(std::int32_t world, std::int32_t body) {
  Call("NewtonBodySetForceAndTorqueCallback", body, "ApplyGravity");
  Check(service.lookups == 1, "the text argument reaches FindUserFunction");

  // Thirty steps of 1/60 s make the half second of fall that CheckMatrices expects, so the count
  // and the step belong together.
  for (int i = 0; i < 30; ++i) {
    Call("NewtonUpdate", world, 1.0f / 60);
  }
  // A lower bound, so an update that raises the event more than once passes too.
  Check(forceEvents >= 30, "every update runs the force-and-torque user function");
  Check(bodyInEvent == body, "NewtonGetCallbackBody gives the body inside the event");
}

// Must run after CheckEvent, which lets the body fall, and it ends by destroying the world. The
// exact fall ends at 10 - 1.225 = 8.775; stepping velocity before position would give about 8.734,
// well within the tolerance of 0.1.
SEPARATE void CheckMatrices(std::int32_t world, std::int32_t body) {
  // The array argument only holds the place of the variable to be written. As the last of two
  // arguments it has index 1.
  Frame getMatrix = Call("NewtonBodyGetMatrix", body, kNoArray);
  const Frame::WriteBack& matrix = getMatrix.written[0];
  // Half a second of free fall at 9.8 from y = 10, in steps of 1/60 s.
  Check(getMatrix.writeBacks == 1 && matrix.index == 1 && matrix.dimensions == 2 && matrix.values[12] == 3 &&
            matrix.values[14] == -2 && matrix.values[15] == 1 &&
            Near(matrix.values[13], 10 - 0.5f * 9.8f * 0.25f, 0.1f),
        "NewtonBodyGetMatrix writes back the fallen body's matrix");

  Frame getMatrix2 = Call("NewtonBodyGetMatrix2", body);
  bool sameMatrix = getMatrix2.results == 1 && getMatrix2.arrayDimensions == 2 && getMatrix2.arraySize0 == 4 &&
                    getMatrix2.arraySize1 == 4;
  // Nothing moves the body between the two reads, so the values must match exactly.
  for (int i = 0; sameMatrix && i < 16; ++i) sameMatrix = getMatrix2.arrayResult[i] == matrix.values[i];
  Check(sameMatrix, "NewtonBodyGetMatrix2 returns the same matrix as a 4 by 4 array");

  // The body id is kept on purpose, to show that it no longer names a live object once its world
  // is gone.
  Call("NewtonDestroy", world);
  Frame stale = Call("NewtonBodyGetMass", body);
  Check(stale.realResult == 0, "a body of a destroyed world gives 0");
}

}  // namespace

// Every path ends in ExitProcess, so there is no return despite the int result. The steps build on
// each other: load, query, register, prepare, run the script calls, release, unload.
extern "C" int HostMain() {
  // Newton.dll is loaded first and freed last, so it is there for as long as the plug-in is.
  void* newton = LoadLibraryA("Newton.dll");
  if (!newton) Stop("Newton.dll cannot be loaded");
  void* library = LoadLibraryA("Kinetarium.dll");
  if (!library) Stop("Kinetarium.dll cannot be loaded");
  auto query = reinterpret_cast<QuarvelQueryFunction>(GetProcAddress(library, "Quarvel_Query"));
  auto init = reinterpret_cast<QuarvelInitFunction>(GetProcAddress(library, "Quarvel_Init"));
  auto newtonCreate = reinterpret_cast<NewtonCreateFunction>(GetProcAddress(newton, "NewtonCreate"));
  auto newtonWorldGetVersion =
      reinterpret_cast<NewtonWorldGetVersionFunction>(GetProcAddress(newton, "NewtonWorldGetVersion"));
  auto newtonDestroy = reinterpret_cast<NewtonDestroyFunction>(GetProcAddress(newton, "NewtonDestroy"));
  if (!query || !init) Stop("Kinetarium.dll lacks Quarvel_Query or Quarvel_Init");
  if (!newtonCreate || !newtonWorldGetVersion || !newtonDestroy) Stop("Newton.dll lacks its functions");

  char description[32];
  // The filler shows how far the query writes: "for Quarvel" is 11 characters and a terminator, so
  // bytes 12 to 31 must still be '#'.
  for (char& c : description) c = '#';
  // Starting at -1 makes a version number that was never written fail the check.
  std::int32_t major = -1;
  std::int32_t minor = -1;
  std::int32_t level = query(description, &major, &minor);
  bool untouched = true;
  for (int i = 12; i < 32; ++i) untouched = untouched && description[i] == '#';
  Check(level == 3 && major == 1 && minor == 0 && Same(description, "for Quarvel") && untouched,
        "Quarvel_Query writes \"for Quarvel\" and 1.0, returns 3 and writes nothing past 12 bytes");

  quarvel::IDLL_Quarvel_Plugin* plugin = init();
  if (!plugin) Stop("Quarvel_Init returns no object");
  CheckRegistration(*plugin);
  Check(plugin->Prepare(), "Prepare returns true");
  plugin->HostNotice1();
  plugin->HostNotice2();
  plugin->HostNotice3();
  plugin->HostNotice4();
  plugin->HostNotice5();
  // The terminator after the seven marks lets Same read the buffer as text.
  char errorText[8] = {'#', '#', '#', '#', '#', '#', '#', '\0'};
  plugin->CopyErrorText(errorText);
  Check(Same(errorText, "#######"), "CopyErrorText leaves the buffer as it is");

  std::int32_t world = CheckWorld(newtonWorldGetVersion, newtonCreate, newtonDestroy);
  std::int32_t body = CheckBody(world);
  CheckEvent(world, body);
  CheckMatrices(world, body);
  // Release runs code inside the library, so it must come before FreeLibrary. After the unload the
  // registry's handlers must not be called any more.
  plugin->Release();
  Check(FreeLibrary(library) != 0, "Kinetarium.dll is unloaded");
  FreeLibrary(newton);

  WriteNumber(checks - failures);
  Write(" of ");
  WriteNumber(checks);
  Write(" checks passed\n");
  ExitProcess(failures ? 1 : 0);
}
