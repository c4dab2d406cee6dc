' Iterating bodies: five boxes in a row along x; one iteration visits every
' body of the world, another only those in a box around the first three.

world = NewtonCreate()
dim place#(3, 3)
for r = 0 to 3 : place#(r, r) = 1 : next

shape = NewtonCreateBox(world, 1, 1, 1)
dim bodies(4)
for i = 0 to 4
  bodies(i) = NewtonCreateBody(world, shape)
  place#(3, 0) = i * 2
  NewtonBodySetMatrix(bodies(i), place#)
next

visited = 0
sumX# = 0
NewtonWorldForEachBodyDo(world, "Visit")
print "the world has "; visited; " bodies"
assert visited = 5, "the iteration visited " + str$(visited) + " bodies"
assert abs(sumX# - 20) < 0.001, "the positions add up to " + str$(sumX#)

' A box from x = -1 to 4.5 holds the bodies at 0, 2 and 4.
dim cornerA#(2), cornerB#(2)
cornerA#(0) = -1 : cornerA#(1) = -1 : cornerA#(2) = -1
cornerB#(0) = 4.5 : cornerB#(1) = 1 : cornerB#(2) = 1
inBox = 0
NewtonWorldForEachBodyInAABBDo(world, cornerA#, cornerB#, "CountInBox")
print inBox; " bodies are in the box"
assert inBox = 3, "found " + str$(inBox) + " bodies in the box"

NewtonDestroy(world)

function Visit()
  m# = NewtonBodyGetMatrix2(NewtonGetCallbackBody())
  visited = visited + 1
  sumX# = sumX# + m#(3, 0)
endfunction

function CountInBox()
  m# = NewtonBodyGetMatrix2(NewtonGetCallbackBody())
  assert m#(3, 0) < 4.5, "a body at x = " + str$(m#(3, 0)) + " is outside the box"
  inBox = inBox + 1
endfunction
