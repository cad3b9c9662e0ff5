# Peer side of the JSON tests. "gen N SEED": prints N random JSON documents,
# one per line, as python's json module writes them. "check": reads pairs of
# lines (python's text, our re-written text) and prints one line per pair
# whose values differ, then "checked <pairs>".
import json, random, sys

def rand_str(r):
    alphabet = 'abcXYZ 09"\\/\b\f\n\r\t\x01\x1f\u00e9\u4e2d\U0001F600'
    return ''.join(r.choice(alphabet) for _ in range(r.randint(0, 8)))

def rand_value(r, depth):
    k = r.randint(0, 7 if depth < 5 else 4)
    if k == 0: return None
    if k == 1: return r.choice([True, False])
    if k == 2: return r.randint(-(2 ** 53), 2 ** 53)
    if k == 3: return r.choice([0.1, -0.0, 1e300, 5e-324, 1.5, r.uniform(-1e6, 1e6), r.random() * 10 ** r.randint(-30, 30)])
    if k == 4: return rand_str(r)
    if k in (5, 6): return [rand_value(r, depth + 1) for _ in range(r.randint(0, 4))]
    return {rand_str(r): rand_value(r, depth + 1) for _ in range(r.randint(0, 4))}

def main():
    if sys.argv[1] == 'gen':
        r = random.Random(int(sys.argv[3]))
        for i in range(int(sys.argv[2])):
            v = rand_value(r, 0)
            print(json.dumps(v, ensure_ascii=(i % 2 == 0), separators=None if i % 3 else (',', ':')))
        return
    lines = sys.stdin.read().split('\n')
    pairs = 0
    for a, b in zip(lines[0::2], lines[1::2]):
        pairs += 1
        try:
            ok = json.loads(a) == json.loads(b)
        except ValueError as e:
            ok = False
        if not ok:
            print('MISMATCH', a, '|', b)
    print('checked', pairs)

main()
