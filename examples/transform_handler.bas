' A transform handler: the physics library reports each move of a falling
' body, and the handler reads the body's new matrix from the callback
' matrix, then checks it against the body's own matrix.

world = NewtonCreate()
ball = NewtonCreateBody(world, NewtonCreateSphere(world, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(ball, 1, 0.1, 0.1, 0.1)
NewtonBodySetAutoFreeze(ball, 0)
dim start#(3, 3)
for r = 0 to 3 : start#(r, r) = 1 : next
start#(3, 1) = 10
NewtonBodySetMatrix(ball, start#)
NewtonBodySetForceAndTorqueCallback(ball, "ApplyGravity")
NewtonBodySetTransformCallback(ball, "OnTransform")

moves = 0
lastY# = 10
for i = 1 to 60
  NewtonUpdate(world, 1 / 60)
next

' After one second of free fall the ball is about 4.9 units lower.
m# = NewtonBodyGetMatrix2(ball)
print "the ball moved "; moves; " times and is at y = "; format$(m#(3, 1), 2)
assert moves > 0, "no transform event came"
assert abs(m#(3, 1) - (10 - 4.9)) < 0.3, "the ball fell to " + str$(m#(3, 1))
assert abs(lastY# - m#(3, 1)) < 0.001, "the last event showed y = " + str$(lastY#)

NewtonDestroy(world)

function ApplyGravity()
  body = NewtonGetCallbackBody()
  NewtonBodyAddForceXYZ(body, 0, -9.8 * NewtonBodyGetMass(body), 0)
endfunction

function OnTransform()
  ' The callback matrix first: the next calls pass matrices too.
  event# = NewtonGetCallbackMatrix()
  body = NewtonGetCallbackBody()
  assert body = ball, "the event is the ball's"
  assert event#(3, 1) <= lastY# + 0.0001, "the ball rose to " + str$(event#(3, 1))
  own# = NewtonBodyGetMatrix2(body)
  for r = 0 to 3
    for c = 0 to 3
      assert abs(own#(r, c) - event#(r, c)) < 0.0001, "the callback matrix differs from the body's"
    next
  next
  lastY# = event#(3, 1)
  moves = moves + 1
endfunction
