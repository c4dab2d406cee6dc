' More output than a buffer holds, then strings that outgrow the memory
' limit.
for i = 1 to 3000
  print "0123456789abcdefghijklmnopqrstuvwxyz0123456789"
next
print "last"
s$ = "x"
while 1
  s$ = s$ + s$
wend
