' A run-time error inside a force-and-torque handler: the physics library's
' update finishes, the error is reported after it, and nothing after the
' update runs.

world = NewtonCreate()
shape = NewtonCreateSphere(world, 0.5, 0.5, 0.5)
for i = 1 to 3
  body = NewtonCreateBody(world, shape)
  NewtonBodySetMassMatrix(body, 1, 1, 1, 1)
  NewtonBodySetForceAndTorqueCallback(body, "ApplyGravity")
next
calls = 0
NewtonUpdate(world, 1 / 60)
print "not reached"

function ApplyGravity()
  calls = calls + 1
  ' The second body's event divides by zero.
  NewtonBodyAddForceXYZ(NewtonGetCallbackBody(), 0, -9.8 / (calls - 2), 0)
endfunction
