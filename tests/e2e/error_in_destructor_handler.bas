' A run-time error in a destructor handler while a world is destroyed: the
' destruction finishes (every body goes, the sanitizers see nothing left),
' the later destructor events run nothing, and the error is reported after.

world = NewtonCreate()
shape = NewtonCreateBox(world, 1, 1, 1)
for i = 1 to 3
  body = NewtonCreateBody(world, shape)
  NewtonBodySetUserData(body, i)
  NewtonBodySetDestructorCallback(body, "Gone")
next
destroyed = 0
NewtonDestroy(world)
print "not reached"

function Gone()
  destroyed = destroyed + 1
  dim a(2)
  a(NewtonBodyGetUserData(NewtonGetCallbackBody()) + 1) = destroyed
endfunction
