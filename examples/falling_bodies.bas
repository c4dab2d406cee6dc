' Falling bodies: three boxes dropped from different heights fall under
' gravity, applied by a force-and-torque handler, and come to rest on a
' static floor. The program prints their heights as they fall and checks
' where they settle.

const GRAVITY# = -9.8
world = NewtonCreate()

' The floor: a static box (no mass), 40 wide and 1 thick, its top at y = 0.
floorShape = NewtonCreateBox(world, 40, 1, 40)
floorBody = NewtonCreateBody(world, floorShape)
dim place#(3, 3)
SetPosition(0, -0.5, 0)
NewtonBodySetMatrix(floorBody, place#)

' Three unit boxes of mass 1, dropped from heights 2, 4 and 6.
boxShape = NewtonCreateBox(world, 1, 1, 1)
dim boxes(2)
for i = 0 to 2
  boxes(i) = NewtonCreateBody(world, boxShape)
  NewtonBodySetMassMatrix(boxes(i), 1, 1 / 6, 1 / 6, 1 / 6)
  SetPosition(i * 3 - 3, 2 + i * 2, 0)
  NewtonBodySetMatrix(boxes(i), place#)
  NewtonBodySetForceAndTorqueCallback(boxes(i), "ApplyGravity")
next

' Four seconds at 60 steps a second, with the heights every half second.
for stepIndex = 1 to 240
  NewtonUpdate(world, 1 / 60)
  if stepIndex mod 30 = 0 then
    print "t = "; stepIndex / 60; " s:";
    for i = 0 to 2
      m# = NewtonBodyGetMatrix2(boxes(i))
      print " "; format$(m#(3, 1), 2);
    next
    print
  endif
next

' Every box rests on the floor: its centre half a unit above it, where it
' was dropped across, and no longer moving down.
for i = 0 to 2
  m# = NewtonBodyGetMatrix2(boxes(i))
  assert abs(m#(3, 1) - 0.5) < 0.1, "box " + str$(i) + " rests at y = " + str$(m#(3, 1))
  assert abs(m#(3, 0) - (i * 3 - 3)) < 0.1, "box " + str$(i) + " drifted to x = " + str$(m#(3, 0))
next
print "all three boxes rest on the floor"

NewtonDestroy(world)

' Fills place# with a matrix that puts a body at (x, y, z), unrotated.
function SetPosition(x#, y#, z#)
  for r = 0 to 3
    for c = 0 to 3
      place#(r, c) = 0
    next
    place#(r, r) = 1
  next
  place#(3, 0) = x#
  place#(3, 1) = y#
  place#(3, 2) = z#
endfunction

' Runs for every box at every step: adds its weight as a force.
function ApplyGravity()
  body = NewtonGetCallbackBody()
  NewtonBodyGetMassMatrix(body, mass#, ixx#, iyy#, izz#)
  NewtonBodyAddForceXYZ(body, 0, mass# * GRAVITY#, 0)
endfunction
