' A run-time error in the handler of an iteration that a transform handler
' started inside an update: the iteration and the update both finish, and
' the error names all three calls.

world = NewtonCreate()
shape = NewtonCreateSphere(world, 0.5, 0.5, 0.5)
for i = 1 to 3
  body = NewtonCreateBody(world, shape)
  NewtonBodySetMassMatrix(body, 1, 1, 1, 1)
  NewtonBodySetVelocityXYZ(body, 0, -1, 0)
  NewtonBodySetTransformCallback(body, "Moved")
next
visits = 0
NewtonUpdate(world, 1 / 60)
print "not reached"

function Moved()
  NewtonWorldForEachBodyDo(world, "Visit")
endfunction

function Visit()
  visits = visits + 1
  x = 1 / (2 - visits)
endfunction
