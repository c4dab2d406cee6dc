' Event order and context as the plug-in promises them: the body of each
' event, forces before moves within a step, the callback matrix replaced by
' a nested matrix call, and destructor events when bodies and worlds go.

world = NewtonCreate()
shape = NewtonCreateBox(world, 1, 1, 1)
dim place#(3, 3)
for r = 0 to 3 : place#(r, r) = 1 : next
dim bodies(2), forces(2), moves(2)
for i = 0 to 2
  bodies(i) = NewtonCreateBody(world, shape)
  NewtonBodySetMassMatrix(bodies(i), 1, 1, 1, 1)
  NewtonBodySetAutoFreeze(bodies(i), 0)
  NewtonBodySetUserData(bodies(i), i)
  place#(3, 0) = i * 3
  place#(3, 1) = 5
  NewtonBodySetMatrix(bodies(i), place#)
  NewtonBodySetForceAndTorqueCallback(bodies(i), "OnForce")
  NewtonBodySetTransformCallback(bodies(i), "OnMove")
next

' Iteration: each run sees its own body, every body once, and the context
' keeps the last body afterwards.
dim seen(2)
lastSeen = 0
NewtonWorldForEachBodyDo(world, "See")
for i = 0 to 2
  assert seen(i) = 1, "body " + str$(i) + " was seen " + str$(seen(i)) + " times"
next
assert NewtonGetCallbackBody() = lastSeen, "the context keeps the last body iterated"

' Each step applies every body's forces, then reports its move.
for stepIndex = 1 to 10
  NewtonUpdate(world, 1 / 120)
next
for i = 0 to 2
  assert forces(i) >= 10, "body " + str$(i) + " had " + str$(forces(i)) + " force events"
  assert forces(i) = forces(0), "every body gets as many force events"
  assert moves(i) > 0, "body " + str$(i) + " never moved"
next

' Destruction: a body's destructor event names it, inside the call.
NewtonBodySetDestructorCallback(bodies(0), "OnDestroy")
NewtonBodySetDestructorCallback(bodies(1), "OnDestroy")
destroyed = 0
lastDestroyed = 0
NewtonDestroyBody(world, bodies(0))
assert destroyed = 1 and lastDestroyed = bodies(0), "the destroyed body's event"
' Destroying the world destroys the body left with a handler.
NewtonDestroy(world)
assert destroyed = 2 and lastDestroyed = bodies(1), "the world's bodies go with it"
print "events arrive in order, with their context"

function See()
  body = NewtonGetCallbackBody()
  index = NewtonBodyGetUserData(body)
  assert bodies(index) = body, "the iterated body is one of ours"
  seen(index) = seen(index) + 1
  lastSeen = body
endfunction

function OnForce()
  body = NewtonGetCallbackBody()
  index = NewtonBodyGetUserData(body)
  forces(index) = forces(index) + 1
  NewtonBodyAddForceXYZ(body, 0, -9.8, 0)
endfunction

function OnMove()
  event# = NewtonGetCallbackMatrix()
  body = NewtonGetCallbackBody()
  index = NewtonBodyGetUserData(body)
  assert forces(index) > moves(index), "a move of body " + str$(index) + " before its forces"
  moves(index) = moves(index) + 1
  own# = NewtonBodyGetMatrix2(body)
  assert abs(own#(3, 1) - event#(3, 1)) < 0.0001, "the event's matrix is the body's"
  ' A matrix call for another body replaces the callback matrix.
  other = bodies((index + 1) mod 3)
  theirs# = NewtonBodyGetMatrix2(other)
  now# = NewtonGetCallbackMatrix()
  assert now#(3, 0) = theirs#(3, 0), "the callback matrix is the latest matrix passed"
endfunction

function OnDestroy()
  destroyed = destroyed + 1
  lastDestroyed = NewtonGetCallbackBody()
endfunction
