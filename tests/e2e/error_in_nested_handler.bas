' A run-time error two events deep: a force handler of one world steps a
' second world, whose force handler fails. Both updates finish, the error is
' reported once with both handlers in the trace, and nothing after runs.

outer = NewtonCreate()
inner = NewtonCreate()
outerBody = NewtonCreateBody(outer, NewtonCreateSphere(outer, 0.5, 0.5, 0.5))
innerBody = NewtonCreateBody(inner, NewtonCreateSphere(inner, 0.5, 0.5, 0.5))
NewtonBodySetMassMatrix(outerBody, 1, 1, 1, 1)
NewtonBodySetMassMatrix(innerBody, 1, 1, 1, 1)
NewtonBodySetForceAndTorqueCallback(outerBody, "StepInner")
NewtonBodySetForceAndTorqueCallback(innerBody, "Fail")
NewtonUpdate(outer, 1 / 60)
print "not reached"

function StepInner()
  NewtonUpdate(inner, 1 / 60)
  print "not reached either"
endfunction

function Fail()
  assert NewtonGetCallbackBody() = 0, "inner body " + str$(NewtonGetCallbackBody())
endfunction
