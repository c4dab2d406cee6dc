' More output than a buffer holds, then a run-time error.
for i = 1 to 3000
  print "0123456789abcdefghijklmnopqrstuvwxyz0123456789"
next
print "last"
x = 0
print 1 / x
