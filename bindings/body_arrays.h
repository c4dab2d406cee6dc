// The script functions that hand the library a body and an array. The eight
// vector pairs: each physics function that takes a body and a vector is
// offered as a vector form and a component form ("...XYZ"), both passing the
// vector through the scratch vector. The matrix setters pass the matrix
// through the scratch matrix, where it stays.
#pragma once

#include "bindings/arguments.h"
#include "bindings/handles.h"
#include "bindings/records.h"
#include "physics/newton.h"

namespace kinetarium::script {

using BodyVectorFunction = void (*)(const NewtonBody* body, const dFloat* vector);

// body, vector.
template <BodyVectorFunction apply>
void VectorForm(quarvel::CallFrame&, Arguments<2> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  args.Vector(2, pluginState.scratchVector);
  apply(body, pluginState.scratchVector);
}

// body, x, y, z: the same call as the vector form with the vector (x, y, z).
template <BodyVectorFunction apply>
void ComponentForm(quarvel::CallFrame&, Arguments<4> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  pluginState.scratchVector[0] = args.Real(2);
  pluginState.scratchVector[1] = args.Real(3);
  pluginState.scratchVector[2] = args.Real(4);
  apply(body, pluginState.scratchVector);
}

// body, matrix.
template <void (*apply)(const NewtonBody*, const dFloat*)>
void MatrixForm(quarvel::CallFrame&, Arguments<2> args) {
  NewtonBody* body = FindBody(args.Int(1));
  if (!body) return;
  args.Matrix(2, pluginState.scratchMatrix);
  apply(body, pluginState.scratchMatrix);
}

}  // namespace kinetarium::script
