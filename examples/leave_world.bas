' A body thrown out of the world box: the world is 20 units across, a ball
' is thrown sideways without gravity, and the leave-world event catches it
' as it crosses the edge.

world = NewtonCreate()
dim lower#(2), upper#(2)
for axis = 0 to 2
  lower#(axis) = -10
  upper#(axis) = 10
next
NewtonSetWorldSize(world, lower#, upper#)
NewtonSetBodyLeaveWorldEvent(world, "OnLeave")

ball = NewtonCreateBody(world, NewtonCreateSphere(world, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(ball, 1, 0.1, 0.1, 0.1)
NewtonBodySetAutoFreeze(ball, 0)
' 10 units a second along x, from the centre: it reaches the edge after
' about one second.
NewtonBodySetVelocityXYZ(ball, 10, 0, 0)

leftBody = 0
leftAt# = 0
t# = 0
while leftBody = 0 and t# < 3
  NewtonUpdate(world, 1 / 60)
  t# = t# + 1 / 60
wend

assert leftBody = ball, "the leave-world event did not report the ball"
assert leftAt# > 0.7 and leftAt# < 1.3, "the ball left after " + str$(leftAt#) + " s"
print "the ball left the world after "; format$(leftAt#, 2); " s"

NewtonDestroy(world)

function OnLeave()
  leftBody = NewtonGetCallbackBody()
  leftAt# = t#
  m# = NewtonBodyGetMatrix2(leftBody)
  print "a body left the world at x = "; format$(m#(3, 0), 1)
endfunction
