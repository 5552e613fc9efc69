# Writes an 800 × 600 RGBA image of exactly 200 colours (40 translucent) as PAM on stdout.
import math, sys
w, h = 800, 600
# 200 colours, 40 of them translucent, laid out in smooth bands like a flat illustration.
palette = []
for i in range(200):
    r = (i * 53) % 256; g = (i * 97 + 40) % 256; b = (i * 151 + 90) % 256
    a = 255 if i % 5 else (60 + i) % 256
    palette.append(bytes((r, g, b, a)))
rows = []
for y in range(h):
    row = bytearray()
    for x in range(w):
        v = math.sin(x / 47.0) * math.cos(y / 31.0) + math.sin((x + y) / 83.0)
        i = int((v + 2) / 4 * 199.999)
        row += palette[i]
    rows.append(bytes(row))
out = sys.stdout.buffer
out.write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h))
for r in rows: out.write(r)
