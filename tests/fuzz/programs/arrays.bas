' Seed: arrays passed to functions and plug-in functions, local arrays,
' whole arrays printed; a statement continued over lines.
dim m#(3, 3), v#(2)
world = NewtonCreate()
body = NewtonCreateBody(world, NewtonCreateBox(world, 1, 1, 1))
NewtonBodyGetMatrix(body, m#)
v#(0) = 1 : v#(1) = 2 : v#(2) = _
  3
print Total#(v#), Height#(m#), Scratch()
print m#
print v#
NewtonDestroy(world)

function Total#(values#())
  for k = 0 to 2 : t# = t# + values#(k) : next
  return t#
endfunction

function Height#(a#(,))
  a# = NewtonBodyGetMatrix2(body)
  return a#(3, 1)
endfunction

function Scratch()
  local dim own(4)
  own(4) = 9
  return own(4)
endfunction
