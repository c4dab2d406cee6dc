' A misspelt handler name: the host warns once when it compiles the program,
' with the place and the name meant, and the body gets no forces, so it
' stays where it is.

world = NewtonCreate()
ball = NewtonCreateBody(world, NewtonCreateSphere(world, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(ball, 1, 1, 1, 1)
NewtonBodySetForceAndTorqueCallback(ball, "ApplyGravty")
NewtonBodySetForceAndTorqueCallback(ball, "ApplyGravty")
for i = 1 to 30
  NewtonUpdate(world, 1 / 60)
next
m# = NewtonBodyGetMatrix2(ball)
assert abs(m#(3, 1)) < 0.0001, "the ball moved to y = " + str$(m#(3, 1))
NewtonDestroy(world)

function ApplyGravity()
  NewtonBodyAddForceXYZ(NewtonGetCallbackBody(), 0, -9.8, 0)
endfunction
