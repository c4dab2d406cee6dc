' Seed: loops left early, do loops, select case and constants around a
' falling ball.
const STEPS = 120
const DT# = 1 / 60
world = NewtonCreate()
ball = NewtonCreateBody(world, NewtonCreateSphere(world, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(ball, 1, 1, 1, 1)
NewtonBodySetForceAndTorqueCallback(ball, "Fall")
n = 0
do
  NewtonUpdate(world, DT#)
  n = n + 1
  m# = NewtonBodyGetMatrix2(ball)
  select case m#(3, 1)
    case is < -2
      exit do
    case -1 to 0, 5
      print "near";
    case else
      print ".";
  end select
loop until n >= STEPS
for i = 1 to 10
  while 1
    if i mod 3 = 0 then exit for
    exit while
  wend
next
print n, i, 7 \ 2, 7 / 2
NewtonDestroy(world)

function Fall()
  b = NewtonGetCallbackBody()
  if b = 0 then exit function
  NewtonBodyAddForceXYZ(b, 0, -9.8, 0)
endfunction
