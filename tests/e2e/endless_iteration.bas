' A handler that starts the same iteration again, without end: the host
' stops it at its call-depth limit, inside the physics library's iteration.

world = NewtonCreate()
body = NewtonCreateBody(world, NewtonCreateNull(world))
NewtonWorldForEachBodyDo(world, "Again")
print "not reached"

function Again()
  NewtonWorldForEachBodyDo(world, "Again")
endfunction
