' A program that ends with its worlds, bodies, shapes and handlers alive:
' the plug-in frees them when quarvel unloads it, and runs none of the
' handlers then.

dim place#(3, 3)
for i = 0 to 3
  place#(i, i) = 1
next
for w = 1 to 2
  world = NewtonCreate()
  NewtonWorldSetUserData(world, w)
  NewtonSetBodyLeaveWorldEvent(world, "Left")
  shape = NewtonCreateBox(world, 1, 1, 1)
  for i = 1 to 50
    body = NewtonCreateBody(world, shape)
    NewtonBodySetMassMatrix(body, 1, 1, 1, 1)
    place#(3, 1) = i * 1.5
    NewtonBodySetMatrix(body, place#)
    NewtonBodySetUserData(body, i)
    NewtonBodySetForceAndTorqueCallback(body, "Fall")
    NewtonBodySetDestructorCallback(body, "Gone")
    NewtonBodySetTransformCallback(body, "Moved")
  next
  NewtonUpdate(world, 1 / 60)
next
print "left alive"

function Fall()
  NewtonBodyAddForceXYZ(NewtonGetCallbackBody(), 0, -9.8, 0)
endfunction

function Moved()
endfunction

function Left()
  print "left the world"
endfunction

function Gone()
  print "destroyed"
endfunction
