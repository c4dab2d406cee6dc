// The cost of the quarvel host itself: a BASIC statement run by the VM,
// and a call of a plug-in function from BASIC through the host's
// call frame, with handlers that do nothing but read their arguments, so
// that what is measured is the host's share of every script call a program
// makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <sstream>
#include <string>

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

const std::string kLoop = "for i = 1 to " + std::to_string(kIterations) + "\n";

void EmptyLoop(benchmark::State& state) { RunProgram(state, kLoop + "next\n"); }
void Arithmetic(benchmark::State& state) { RunProgram(state, kLoop + "  x# = x# + i * 0.5 - y#\nnext\n"); }
void UserCall(benchmark::State& state) {
  RunProgram(state, kLoop + "  x = Id(i)\nnext\nfunction Id(n)\n  return n\nendfunction\n");
}
void ScalarCall(benchmark::State& state) { RunProgram(state, kLoop + "  ReadFourScalars(7, 0, -9.8, 0)\nnext\n"); }
void MatrixIn(benchmark::State& state) { RunProgram(state, "dim m#(3, 3)\n" + kLoop + "  ReadMatrix(7, m#)\nnext\n"); }
void MatrixOut(benchmark::State& state) { RunProgram(state, kLoop + "  m# = ReturnMatrix(7)\nnext\n"); }

BENCHMARK(EmptyLoop)->Name("Empty loop")->Unit(benchmark::kMicrosecond);
BENCHMARK(Arithmetic)->Name("Arithmetic statement")->Unit(benchmark::kMicrosecond);
BENCHMARK(UserCall)->Name("User function call")->Unit(benchmark::kMicrosecond);
BENCHMARK(ScalarCall)->Name("Script call, four scalars")->Unit(benchmark::kMicrosecond);
BENCHMARK(MatrixIn)->Name("Script call, matrix in")->Unit(benchmark::kMicrosecond);
BENCHMARK(MatrixOut)->Name("Script call, matrix result")->Unit(benchmark::kMicrosecond);

void Summarise(bench::Summary& summary) {
  summary.Describe(
      "Google Benchmark, 10 repetitions of at least 0.2 s in random interleaving; the medians, each less the "
      "empty loop.");
  double loop = summary.Get("Empty loop").realTimeNs / kIterations;
  summary.Add("One pass of an empty for loop", bench::Format("%.1f ns", loop));
  const char* cases[][2] = {{"Arithmetic statement", "x# = x# + i * 0.5 - y#"},
                            {"User function call", "x = Id(i), a function returning its parameter"},
                            {"Script call, four scalars", "a handler reading an integer and three reals"},
                            {"Script call, matrix in", "a handler reading a 4 by 4 array argument"},
                            {"Script call, matrix result", "m# = F(7), a handler returning a 4 by 4 array"}};
  for (const auto& [name, what] : cases) {
    double each = summary.Get(name).realTimeNs / kIterations - loop;
    summary.Add(bench::Format("%s (%s), beyond the loop", name, what), bench::Format("%.1f ns", each));
  }
}

}  // namespace

int main(int argc, char** argv) {
  return bench::Main(argc, argv, "The quarvel host's own costs (handlers that only read their arguments)", Summarise);
}
