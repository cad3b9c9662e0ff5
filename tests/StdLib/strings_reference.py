#!/usr/bin/env python3
"""Reference results of the string built-ins, computed with Python's str.

Run by StringBuiltinsTest at test time. Random texts over an alphabet of
ASCII, Greek, CJK, emoji and Unicode spaces, with searched-for texts taken
from them; Python's code-point strings give the 1-based positions the
built-ins count. One case per line:

    <built-in> <arg>... = <result>

each value as s:<hex of its UTF-8 bytes>, n:<number> or b:<0|1>; a result
"w:" means the call warns that its index is out of bounds.
"""
import random

SPACES = set(chr(c) for c in list(range(0x09, 0x0E)) + [0x20, 0x85, 0xA0, 0x1680, 0x180E] +
             list(range(0x2000, 0x200E)) + [0x2028, 0x2029, 0x202F, 0x205F, 0x2060, 0x3000, 0xFEFF])
ALPHABET = ['a', 'b', 'c', 'x', '.', '/', ' ', '\t', '\n', '\u00e9', '\u03b1', '\u03b2', '\u4e2d', '\u6587',
            '\U0001F600', '\U0001F680', '\u3000', '\ufeff', '\u00a0', '1', '2']


def s(text):
    return 's:' + text.encode('utf-8').hex()


def n(value):
    return 'n:%d' % value


def b(value):
    return 'b:%d' % (1 if value else 0)


def emit(name, args, result):
    print(name, ' '.join(args), '=', result)


def blen(text):
    return len(text.encode('utf-8'))


def pos(sub, text):
    if blen(sub) > blen(text):
        return 0
    return text.find(sub) + 1


def pos_ext(sub, text, start):
    if start < 0 or blen(sub) > blen(text):
        return 0
    first = min(max(start, 1) - 1, len(text))
    return text.find(sub, first) + 1


def last_pos(sub, text):
    if not text or blen(sub) > blen(text):
        return 0
    if not sub:
        return len(text)   # the walk starts at the last character
    return text.rfind(sub) + 1


def last_pos_ext(sub, text, start):
    if start <= 0 or not text or blen(sub) > blen(text):
        return 0
    p = min(start - 1, len(text))
    return text.rfind(sub, 0, p + len(sub)) + 1


def count(sub, text):
    if blen(sub) > blen(text):
        return 0
    return sum(1 for i in range(len(text)) if text.startswith(sub, i))


def copy(text, index, n_):
    i = max(index, 1) - 1
    if n_ <= 0 or i >= len(text):
        return ''
    return text[i:i + n_]


def ord_at(text, index):
    i = max(index, 1) - 1
    if i < len(text):
        return ord(text[i])
    return 0 if i == len(text) else -1


def delete(text, index, n_):
    """The text after the delete, or None when the index is out of bounds
    (the built-in warns and keeps the text)."""
    length = len(text)
    i = index - 1 if index > 0 else index
    if i < -length or i >= length:
        return None
    if i < 0:
        i += length
    if n_ >= 0:
        k = min(n_, length - i)
        return text[:i] + text[i + k:]
    k = min(-n_, i + 1)
    return text[:i - k + 1] + text[i + 1:]


def insert(sub, text, index):
    if index <= 1:
        return sub + text
    i = min(index - 1, len(text))
    return text[:i] + sub + text[i:]


def trim(text, start, end):
    if start:
        while text and text[0] in SPACES:
            text = text[1:]
    if end:
        while text and text[-1] in SPACES:
            text = text[:-1]
    return text


def main():
    rnd = random.Random(1214)

    def text(lo=0, hi=12):
        return ''.join(rnd.choice(ALPHABET) for _ in range(rnd.randint(lo, hi)))

    def sub_of(t):
        r = rnd.random()
        if r < 0.15 or not t:
            return text(0, 2)
        i = rnd.randrange(len(t))
        return t[i:i + rnd.randint(0, 3)]

    for _ in range(400):
        t = text()
        u = sub_of(t)
        k = rnd.randint(-3, len(t) + 3)
        m = rnd.randint(-4, 6)
        w = text(0, 3)
        emit('string_length', [s(t)], n(len(t)))
        emit('string_pos', [s(u), s(t)], n(pos(u, t)))
        emit('string_pos_ext', [s(u), s(t), n(k)], n(pos_ext(u, t, k)))
        emit('string_last_pos', [s(u), s(t)], n(last_pos(u, t)))
        emit('string_last_pos_ext', [s(u), s(t), n(k)], n(last_pos_ext(u, t, k)))
        emit('string_count', [s(u), s(t)], n(count(u, t)))
        emit('string_replace', [s(t), s(u), s(w)], s(t.replace(u, w, 1) if u else t))
        emit('string_replace_all', [s(t), s(u), s(w)], s(t.replace(u, w) if u else t))
        emit('string_copy', [s(t), n(k), n(m)], s(copy(t, k, m)))
        emit('string_char_at', [s(t), n(k)], s(copy(t, k, 1)))
        emit('string_ord_at', [s(t), n(k)], n(ord_at(t, k)))
        d = delete(t, k, m)
        emit('string_delete', [s(t), n(k), n(m)], 'w:' if d is None else s(d))
        emit('string_insert', [s(w), s(t), n(k)], s(insert(w, t, k)))
        emit('string_repeat', [s(w), n(m)], s(w * max(m, 0)))
        emit('string_trim', [s(t)], s(trim(t, True, True)))
        emit('string_trim_start', [s(t)], s(trim(t, True, False)))
        emit('string_trim_end', [s(t)], s(trim(t, False, True)))
        emit('string_starts_with', [s(t), s(u)], b(t.startswith(u)))
        emit('string_ends_with', [s(t), s(u)], b(t.endswith(u)))


if __name__ == '__main__':
    main()
