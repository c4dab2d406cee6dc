' Seed: string and number builtins, random numbers.
randomize 7
s$ = "  Hit 3 with 12.5  "
t$ = trim$(s$)
at = instr(t$, "with")
print mid$(t$, at), left$(t$, 3), right$(t$, 4), val(mid$(t$, 5)), upper$(t$), lower$(t$)
print chr$(65 + int(rnd() * 26)), asc("A"), len(t$), format$(pi(), 3), str$(exp(1))
print min(3, 2), max(2.5, 1), sgn(-2), ceil(1.5), round(-2.5), log(10), log10(100)
print asin(0.5), acos(0.5), atan(1), isnan(nan()), isinf(inf()), timer() >= 0
