' A stack of boxes that goes to sleep: three boxes stacked on a floor settle,
' and the physics library freezes each one once it has come to rest. Every
' change is reported by the activation event of the box.

world = NewtonCreate()
dim place#(3, 3)

floorBody = NewtonCreateBody(world, NewtonCreateBox(world, 20, 1, 20))
Place(0, -0.5, 0)
NewtonBodySetMatrix(floorBody, place#)

boxShape = NewtonCreateBox(world, 1, 1, 1)
dim boxes(2), asleep(2)
for i = 0 to 2
  boxes(i) = NewtonCreateBody(world, boxShape)
  NewtonBodySetMassMatrix(boxes(i), 1, 1 / 6, 1 / 6, 1 / 6)
  ' Stacked with a small gap, so that each box drops onto the one below.
  Place(0, 0.55 + i * 1.05, 0)
  NewtonBodySetMatrix(boxes(i), place#)
  NewtonBodySetUserData(boxes(i), i)
  NewtonBodySetForceAndTorqueCallback(boxes(i), "ApplyGravity")
  NewtonBodySetAutoactiveCallback(boxes(i), "OnActivation")
next

' Up to 20 seconds; stop once every box sleeps.
seconds# = 0
while AsleepCount() < 3 and seconds# < 20
  NewtonUpdate(world, 1 / 60)
  seconds# = seconds# + 1 / 60
wend

assert AsleepCount() = 3, "only " + str$(AsleepCount()) + " of 3 boxes went to sleep"
for i = 0 to 2
  m# = NewtonBodyGetMatrix2(boxes(i))
  assert abs(m#(3, 1) - (0.5 + i)) < 0.15, "box " + str$(i) + " sleeps at y = " + str$(m#(3, 1))
next
print "the stack sleeps after "; format$(seconds#, 1); " s"

NewtonDestroy(world)

function Place(x#, y#, z#)
  for r = 0 to 3
    for c = 0 to 3
      place#(r, c) = 0
    next
    place#(r, r) = 1
  next
  place#(3, 0) = x# : place#(3, 1) = y# : place#(3, 2) = z#
endfunction

function ApplyGravity()
  body = NewtonGetCallbackBody()
  NewtonBodyAddForceXYZ(body, 0, -9.8 * NewtonBodyGetMass(body), 0)
endfunction

' State 0: the box froze; 1: it woke up.
function OnActivation()
  body = NewtonGetCallbackBody()
  state = NewtonGetCallbackState()
  index = NewtonBodyGetUserData(body)
  asleep(index) = state = 0
  if state = 0 then print "box "; index; " fell asleep" else print "box "; index; " woke up"
endfunction

function AsleepCount()
  count = 0
  for k = 0 to 2
    count = count + asleep(k)
  next
  return count
endfunction
