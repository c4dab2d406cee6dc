' User values: an integer of the program's own kept on a world and on each
' body, read back directly and from inside an event.

world = NewtonCreate()
NewtonWorldSetUserData(world, 2026)
assert NewtonWorldGetUserData(world) = 2026, "the world's value"

shape = NewtonCreateSphere(world, 0.5, 0.5, 0.5)
dim bodies(3)
for i = 0 to 3
  bodies(i) = NewtonCreateBody(world, shape)
  ' Each body keeps its square, so that the values are told apart.
  NewtonBodySetUserData(bodies(i), i * i)
next
assert NewtonBodyGetUserData(bodies(3)) = 9, "the value of body 3"
assert NewtonBodyGetWorld(bodies(0)) = world, "a body knows its world"

total = 0
NewtonWorldForEachBodyDo(world, "AddValue")
print "the bodies keep "; total; " in all"
assert total = 0 + 1 + 4 + 9, "the values add up to " + str$(total)

' Values can change at any time; a body's value is its own.
NewtonBodySetUserData(bodies(1), -7)
assert NewtonBodyGetUserData(bodies(1)) = -7, "the changed value"
assert NewtonBodyGetUserData(bodies(2)) = 4, "another body's value stays"

NewtonDestroy(world)

function AddValue()
  body = NewtonGetCallbackBody()
  total = total + NewtonBodyGetUserData(body)
  assert NewtonWorldGetUserData(NewtonBodyGetWorld(body)) = 2026, "the world's value, seen from an event"
endfunction
