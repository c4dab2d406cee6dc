' Seed: a variable shared by functions with global, one split between
' functions (a warning), and misspelt names.
SetWind(2.5)
print Wind#(), Apart#()
x = NewtonCreate()
NewtonDestroy(x)

function SetWind(x#)
  global windX#
  windX# = x#
  gust# = x# * 2
endfunction

function Wind#()
  global windX#
  return windX#
endfunction

function Apart#()
  return gust#
endfunction
