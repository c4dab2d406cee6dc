// The cost of the quarvel host itself. The VM runs the statements of every
// program (arithmetic, loops, calls of user functions, string joins, array
// elements) side by side with Lua 5.4 running the same statements, in one
// run: the main program's variables against Lua's globals (both are seen
// by every function), and a function's locals against Lua's locals. Then a
// call of a plug-in function from BASIC through the host's call frame, with
// handlers that do nothing but read their arguments, so that what is
// measured is the host's share of every script call a program makes.
#include <benchmark/benchmark.h>
#include <lauxlib.h>
#include <lua.h>
#include <lualib.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/summary.h"
#include "platform/quarvel/checker.h"
#include "platform/quarvel/compiler.h"
#include "platform/quarvel/parser.h"
#include "platform/quarvel/scanner.h"
#include "platform/quarvel/vm.h"

namespace {

constexpr int kIterations = 10000;

volatile float sink = 0.0f;

// Reads a body and three reals, as NewtonBodyAddForceXYZ does.
void ReadFourScalars(quarvel::CallFrame& frame) {
  sink = static_cast<float>(frame.IntArg(4)) + frame.RealArg(3) + frame.RealArg(2) + frame.RealArg(1);
}

// Reads a body and a 4 by 4 matrix, as NewtonBodySetMatrix does.
void ReadMatrix(quarvel::CallFrame& frame) {
  float matrix[16];
  sink = static_cast<float>(frame.IntArg(2));
  frame.ReadRealArrayArg(1, matrix, 2, 4, 4);
  sink = matrix[12];
}

// Returns a 4 by 4 matrix, as NewtonBodyGetMatrix2 does.
void ReturnMatrix(quarvel::CallFrame& frame) {
  static const float matrix[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1.5f, 2.5f, 3.5f, 1};
  sink = static_cast<float>(frame.IntArg(1));
  frame.ReturnRealArray(matrix, 2, 4, 4);
}

quarvel::FunctionTable MakeFunctions() {
  quarvel::FunctionTable table;
  auto add = [&](const char* name, quarvel::ScriptHandler handler, quarvel::DeclarationKind kind,
                 std::vector<quarvel::ParameterDeclaration> parameters) {
    quarvel::FunctionDeclaration function;
    function.name = name;
    function.lowerName = name;
    function.handler = handler;
    function.kind = kind;
    function.resultType = quarvel::kParamReal;
    function.resultDimensions = kind == quarvel::DeclarationKind::kArrayFunction ? 2 : 0;
    function.parameters = std::move(parameters);
    table.Add(std::move(function));
  };
  quarvel::ParameterDeclaration integer{quarvel::kParamInteger, 0, false};
  quarvel::ParameterDeclaration real{quarvel::kParamReal, 0, false};
  quarvel::ParameterDeclaration matrix{quarvel::kParamReal, 2, false};
  add("readfourscalars", ReadFourScalars, quarvel::DeclarationKind::kProcedure, {integer, real, real, real});
  add("readmatrix", ReadMatrix, quarvel::DeclarationKind::kProcedure, {integer, matrix});
  add("returnmatrix", ReturnMatrix, quarvel::DeclarationKind::kArrayFunction, {integer});
  return table;
}

// Compiles the program once, then runs it whole in every iteration; each
// run makes kIterations passes of its loop.
void RunProgram(benchmark::State& state, const std::string& text) {
  quarvel::FunctionTable functions = MakeFunctions();
  quarvel::SourceFile source("bench.bas", text);
  quarvel::Program program = quarvel::Parse(quarvel::Scan(source));
  quarvel::Check(program, functions);
  quarvel::Bytecode bytecode = quarvel::Compile(program, functions);
  std::ostringstream out;
  std::ostringstream err;
  for (auto _ : state) {
    quarvel::VirtualMachine machine(bytecode, source, functions, out, err);
    if (machine.Run() != 0) {
      state.SkipWithError(err.str().c_str());
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kIterations);
}

// Loads the chunk once, then runs it whole in every iteration.
void RunLua(benchmark::State& state, const std::string& chunk) {
  lua_State* lua = luaL_newstate();
  luaL_openlibs(lua);
  if (luaL_loadstring(lua, chunk.c_str()) != LUA_OK) {
    state.SkipWithError(lua_tostring(lua, -1));
    lua_close(lua);
    return;
  }
  int function = luaL_ref(lua, LUA_REGISTRYINDEX);
  for (auto _ : state) {
    lua_rawgeti(lua, LUA_REGISTRYINDEX, function);
    if (lua_pcall(lua, 0, 0, 0) != LUA_OK) {
      state.SkipWithError(lua_tostring(lua, -1));
      break;
    }
  }
  lua_close(lua);
  state.SetItemsProcessed(state.iterations() * kIterations);
}

// One statement as BASIC and as Lua, each with what it needs set up first.
struct Statement {
  const char* name;
  const char* shown;
  const char* basicSetup;
  const char* basic;
  const char* luaGlobals;  // the setup with global variables
  const char* luaLocals;   // the same with local ones
  const char* lua;
  const char* basicFunctions;
  const char* luaFunction;  // a function the statement calls, without `local`
};

const Statement kStatements[] = {
    {"Empty loop", "", "", "", "", "", "", "", ""},
    {"Arithmetic", "x# = x# + i * 0.5 - y#", "x# = 0 : y# = 0.25\n", "x# = x# + i * 0.5 - y#", "x, y = 0.0, 0.25 ",
     "local x, y = 0.0, 0.25 ", "x = x + i * 0.5 - y", "", ""},
    {"User function call", "x = Id(i)", "x = 0\n", "x = Id(i)", "x = 0 ", "local x = 0 ", "x = Id(i)",
     "function Id(n)\n  return n\nendfunction\n", "function Id(n) return n end "},
    {"String join", "s$ = a$ + b$", "a$ = \"abc\" : b$ = \"defgh\" : s$ = \"\"\n", "s$ = a$ + b$",
     "a, b, s = 'abc', 'defgh', '' ", "local a, b, s = 'abc', 'defgh', '' ", "s = a .. b", "", ""},
    {"Array element read", "x = v(7)", "dim v(15) : x = 0\n", "x = v(7)", "v = {} for k = 0, 15 do v[k] = 0 end x = 0 ",
     "local v = {} for k = 0, 15 do v[k] = 0 end local x = 0 ", "x = v[7]", "", ""},
    {"Array element write", "v(7) = i", "dim v(15)\n", "v(7) = i", "v = {} for k = 0, 15 do v[k] = 0 end ",
     "local v = {} for k = 0, 15 do v[k] = 0 end ", "v[7] = i", "", ""},
};

const std::string kCount = std::to_string(kIterations);

// The main program's loop, or the same inside a function whose variables
// are its own; `count` passes of it.
std::string BasicProgram(const Statement& statement, bool inFunction, const std::string& count = kCount) {
  std::string loop =
      std::string(statement.basicSetup) + "for i = 1 to " + count + "\n  " + statement.basic + "\nnext\n";
  if (!inFunction) return loop + statement.basicFunctions;
  return "Run()\nfunction Run()\n" + loop + "endfunction\n" + statement.basicFunctions;
}

std::string LuaChunk(const Statement& statement, bool inFunction, const std::string& count = kCount) {
  std::string loop = std::string("for i = 1, ") + count + " do " + statement.lua + " end ";
  if (!inFunction) return std::string(statement.luaFunction) + statement.luaGlobals + loop;
  std::string function = *statement.luaFunction ? std::string("local ") + statement.luaFunction : std::string();
  return function + "local function run() " + statement.luaLocals + loop + "end run()";
}

const char* Scope(bool inFunction) { return inFunction ? "locals" : "globals"; }

// The two sides of a figure: the BASIC program through quarvel, the chunk
// through Lua.
void RegisterSide(const std::string& name, std::string program, std::string chunk) {
  benchmark::RegisterBenchmark((name + "/quarvel").c_str(), [program](benchmark::State& state) {
    RunProgram(state, program);
  })->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark((name + "/Lua").c_str(), [chunk](benchmark::State& state) {
    RunLua(state, chunk);
  })->Unit(benchmark::kMicrosecond);
}

// A run of quarvel makes a VM for the program, where Lua calls its chunk
// in the state it keeps: the empty loop run without a pass gives each
// side's cost of a run, which the pass of a loop leaves out.
void RegisterSetup() {
  for (bool inFunction : {false, true}) {
    RegisterSide(std::string("Setup/") + Scope(inFunction), BasicProgram(kStatements[0], inFunction, "0"),
                 LuaChunk(kStatements[0], inFunction, "0"));
  }
  RegisterSide("Setup/real loop", "for r# = 1 to 0\nnext\n", "for r = 1.0, 0 do end");
  RegisterSide("Setup/real loop down", "for r# = 0 to 1 step -0.1\nnext\n", "for r = 0.0, 1, -0.1 do end");
}

void RegisterStatements() {
  RegisterSetup();
  for (const Statement& statement : kStatements) {
    for (bool inFunction : {false, true}) {
      RegisterSide(std::string(statement.name) + "/" + Scope(inFunction), BasicProgram(statement, inFunction),
                   LuaChunk(statement, inFunction));
    }
  }
  // A loop over a real variable, and the same in Lua's float loop; then one
  // that counts down by a step that is not a power of two, which each side
  // rounds in its own precision: about kIterations passes, give or take one.
  RegisterSide("Real loop", "for r# = 1 to " + kCount + "\nnext\n", "for r = 1.0, " + kCount + " do end");
  const std::string tenths = std::to_string(kIterations / 10);
  RegisterSide("Real loop down", "for r# = " + tenths + " to 0.05 step -0.1\nnext\n",
               "for r = " + tenths + ".0, 0.05, -0.1 do end");
}

const std::string kLoop = "for i = 1 to " + kCount + "\n";

void ScalarCall(benchmark::State& state) { RunProgram(state, kLoop + "  ReadFourScalars(7, 0, -9.8, 0)\nnext\n"); }
void MatrixIn(benchmark::State& state) { RunProgram(state, "dim m#(3, 3)\n" + kLoop + "  ReadMatrix(7, m#)\nnext\n"); }
void MatrixOut(benchmark::State& state) { RunProgram(state, kLoop + "  m# = ReturnMatrix(7)\nnext\n"); }

BENCHMARK(ScalarCall)->Name("Script call, four scalars")->Unit(benchmark::kMicrosecond);
BENCHMARK(MatrixIn)->Name("Script call, matrix in")->Unit(benchmark::kMicrosecond);
BENCHMARK(MatrixOut)->Name("Script call, matrix result")->Unit(benchmark::kMicrosecond);

double PerPass(bench::Summary& summary, const std::string& name) { return summary.Get(name).realTimeNs / kIterations; }

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Each figure is a statement run " + kCount +
      " times in a loop, less the same loop without it, by quarvel's VM and by Lua 5.4 in the same run; the "
      "goal is at most Lua's time (a ratio of 1.0 or less). With globals, the statement is in the main "
      "program and Lua's variables are globals; with locals, both run inside a function with variables of "
      "its own. Every run of quarvel makes a VM for the program, and every run of Lua calls its chunk in the "
      "state it keeps: the pass of a loop is the run of its " +
      kCount + " passes less the same run with none.");
  auto compare = [&](const std::string& figure, double quarvel, double lua) {
    summary.Add(figure, bench::Format("%.1f ns against %.1f ns: ×%.2f", quarvel, lua, quarvel / lua), "≤ 1.0 × Lua",
                bench::Summary::Verdict(quarvel <= lua));
  };
  // A run's setup, in microseconds.
  auto setup = [&](const std::string& name) { return summary.Get(name).realTimeNs / 1000.0; };
  for (bool inFunction : {false, true}) {
    std::string scope = Scope(inFunction);
    summary.BeginRows();
    double loop = PerPass(summary, "Empty loop/" + scope + "/quarvel");
    double luaLoop = PerPass(summary, "Empty loop/" + scope + "/Lua");
    double start = PerPass(summary, "Setup/" + scope + "/quarvel");
    double luaStart = PerPass(summary, "Setup/" + scope + "/Lua");
    compare("Pass of an integer for loop, " + scope + ", beyond the run's setup", loop - start, luaLoop - luaStart);
    for (const Statement& statement : kStatements) {
      if (!*statement.shown) continue;
      std::string name = std::string(statement.name) + "/" + scope;
      summary.BeginRows();
      compare(std::string(statement.name) + " (" + statement.shown + "), " + scope + ", beyond the loop",
              PerPass(summary, name + "/quarvel") - loop, PerPass(summary, name + "/Lua") - luaLoop);
    }
  }
  summary.BeginRows();
  compare("Pass of a real for loop, beyond the run's setup",
          PerPass(summary, "Real loop/quarvel") - PerPass(summary, "Setup/real loop/quarvel"),
          PerPass(summary, "Real loop/Lua") - PerPass(summary, "Setup/real loop/Lua"));
  summary.BeginRows();
  compare("Pass of a real for loop down by 0.1, beyond the run's setup",
          PerPass(summary, "Real loop down/quarvel") - PerPass(summary, "Setup/real loop down/quarvel"),
          PerPass(summary, "Real loop down/Lua") - PerPass(summary, "Setup/real loop down/Lua"));
  for (bool inFunction : {false, true}) {
    std::string scope = Scope(inFunction);
    summary.BeginRows();
    summary.Add(std::string("Setup of a run, ") + scope + " (quarvel makes a VM for the program; Lua calls its chunk)",
                bench::Format("%.2f µs against %.2f µs", setup("Setup/" + scope + "/quarvel"),
                              setup("Setup/" + scope + "/Lua")));
  }
  summary.BeginRows();
  double loop = PerPass(summary, "Empty loop/globals/quarvel");
  const char* cases[][2] = {{"Script call, four scalars", "a handler reading an integer and three reals"},
                            {"Script call, matrix in", "a handler reading a 4 by 4 array argument"},
                            {"Script call, matrix result", "m# = F(7), a handler returning a 4 by 4 array"}};
  for (const auto& [name, what] : cases) {
    double each = PerPass(summary, name) - loop;
    summary.Add(bench::Format("%s (%s), beyond the loop", name, what), bench::Format("%.1f ns", each));
  }
}

}  // namespace

int main(int argc, char** argv) {
  RegisterStatements();
  return bench::Main(argc, argv, "The quarvel host's own costs, side by side with Lua 5.4", Summarise);
}
