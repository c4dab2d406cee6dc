' `end` inside a handler that destroys bodies from inside an update: the
' update finishes, no later handler or call runs, and the program ends
' cleanly with status 0.

world = NewtonCreate()
shape = NewtonCreateSphere(world, 0.5, 0.5, 0.5)
for i = 1 to 3
  body = NewtonCreateBody(world, shape)
  NewtonBodySetMassMatrix(body, 1, 1, 1, 1)
  NewtonBodySetForceAndTorqueCallback(body, "Finish")
  NewtonBodySetDestructorCallback(body, "Gone")
next
NewtonUpdate(world, 1 / 60)
print "not reached"

function Finish()
  NewtonDestroyBody(world, NewtonGetCallbackBody())
endfunction

function Gone()
  print "gone"
  end
endfunction
