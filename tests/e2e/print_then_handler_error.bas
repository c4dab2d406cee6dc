' More output than a buffer holds, then a run-time error inside a force
' handler.
for i = 1 to 3000
  print "0123456789abcdefghijklmnopqrstuvwxyz0123456789"
next
print "last"
world = NewtonCreate()
body = NewtonCreateBody(world, NewtonCreateSphere(world, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(body, 1, 1, 1, 1)
NewtonBodySetForceAndTorqueCallback(body, "Fail")
NewtonUpdate(world, 1 / 60)

function Fail()
  x = 0
  print 1 / x
endfunction
