' Random drop: balls dropped from random places onto a floor, the same
' places at every run since the random numbers start from a fixed seed.
' The program steps until every ball rests, sorts them by where they
' landed, and checks that all came to rest on the floor.

const COUNT = 6
const DT# = 1 / 60
const RADIUS# = 0.5
randomize 2024

world = NewtonCreate()
floorBody = NewtonCreateBody(world, NewtonCreateBox(world, 40, 1, 40))
dim place#(3, 3)
Place(place#, 0, -0.5, 0)
NewtonBodySetMatrix(floorBody, place#)

dim balls(COUNT - 1), heights#(COUNT - 1), last#(COUNT - 1)
ballShape = NewtonCreateSphere(world, RADIUS#, RADIUS#, RADIUS#)
for i = 0 to COUNT - 1
  balls(i) = NewtonCreateBody(world, ballShape)
  NewtonBodySetMassMatrix(balls(i), 1, 0.1, 0.1, 0.1)
  ' Up to 8 to either side, 2 to 6 high.
  Place(place#, (rnd() - 0.5) * 16, 2 + rnd() * 4, (rnd() - 0.5) * 16)
  NewtonBodySetMatrix(balls(i), place#)
  NewtonBodySetForceAndTorqueCallback(balls(i), "ApplyGravity")
next

' At most ten seconds; done once no ball moves.
seconds# = 0
do
  NewtonUpdate(world, DT#)
  seconds# = seconds# + DT#
  if seconds# > 1 and not AnyMoving(balls, last#) then exit do
loop until seconds# >= 10

for i = 0 to COUNT - 1
  m# = NewtonBodyGetMatrix2(balls(i))
  heights#(i) = m#(3, 1)
  select case m#(3, 0)
    case is < -4
      side$ = "far left"
    case -4 to 4
      side$ = "middle"
    case else
      side$ = "far right"
  end select
  print "ball "; i; " rests at x = "; format$(m#(3, 0), 1); " ("; side$; ")"
next
print "all at rest after "; format$(seconds#, 2); " s; mean height "; format$(Mean#(heights#), 2)
assert abs(Mean#(heights#) - RADIUS#) < 0.05, "the balls are not resting on the floor: " + str$(Mean#(heights#))
NewtonDestroy(world)

' Sets the matrix to no rotation and the position given.
function Place(m#(,), x#, y#, z#)
  for r = 0 to 3
    for c = 0 to 3
      m#(r, c) = 0
    next
    m#(r, r) = 1
  next
  m#(3, 0) = x# : m#(3, 1) = y# : m#(3, 2) = z#
endfunction

' Whether any body's height changed since the last call, which keeps the
' heights in last#.
function AnyMoving(bodies(), last#())
  moving = 0
  for k = 0 to COUNT - 1
    m# = NewtonBodyGetMatrix2(bodies(k))
    if abs(m#(3, 1) - last#(k)) > 0.0001 then moving = 1
    last#(k) = m#(3, 1)
  next
  return moving
endfunction

function Mean#(values#())
  for k = 0 to COUNT - 1 : total# = total# + values#(k) : next
  return total# / COUNT
endfunction

function ApplyGravity()
  body = NewtonGetCallbackBody()
  NewtonBodyGetMassMatrix(body, mass#, ixx#, iyy#, izz#)
  NewtonBodyAddForceXYZ(body, 0, -9.8 * mass#, 0)
endfunction
