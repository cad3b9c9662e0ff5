# Peer answers for the text built-in tests, one line of input per case:
#   digest: hex bytes -> md5 hex, sha1 hex, base64 text
#   format: float.hex(value) total decimals -> '%*.*f' with the built-in's width
import base64
import hashlib
import sys

mode = sys.argv[1]
for line in sys.stdin:
    line = line.rstrip('\n')
    if mode == 'digest':
        b = bytes.fromhex(line)
        print(hashlib.md5(b).hexdigest(), hashlib.sha1(b).hexdigest(), base64.b64encode(b).decode() or '-')
    elif mode == 'format':
        v, t, d = line.split()
        v, t, d = float.fromhex(v), int(t), int(d)
        print('%*.*f' % (t + d + 1 if d > 0 else t, d, v))
