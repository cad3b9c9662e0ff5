#!/usr/bin/env python3
"""An independent reader of the runtime's saved games, written from the
format alone with struct: it decodes a save section by section and prints
what it holds as JSON, and writes damaged copies of a save for the refusal
tests.

    savegame_peer.py decode SAVE
    savegame_peer.py damage SAVE OUTDIR     (prints the case names in order)

Damaged case i is written to OUTDIR under the one-character name chr(256 + i).
"""
import json
import struct
import sys


class Reader:
    def __init__(self, data):
        self.data = data
        self.at = 0

    def take(self, fmt):
        v = struct.unpack_from('<' + fmt, self.data, self.at)
        self.at += struct.calcsize('<' + fmt)
        return v[0]

    def s16(self): return self.take('h')
    def s32(self): return self.take('i')
    def u32(self): return self.take('I')
    def f32(self): return self.take('f')
    def f64(self): return self.take('d')

    def text(self):
        end = self.data.index(b'\0', self.at)
        t = self.data[self.at:end].decode('utf-8')
        self.at = end + 1
        return t

    def value(self):
        kind = self.u32()
        if kind in (0, 13):
            return self.f64()
        if kind == 1:
            return self.text()
        if kind == 2:
            return [self.value() for _ in range(self.s32())]
        if kind in (3, 10, 15):
            return self.take('q')
        if kind == 7:
            return self.s32()
        return None


HEADER = [('tag', 's32'), ('game_id', 's32'), ('room', 's32'), ('pending', 's32'), ('transition', 's32'),
          ('score', 's32'), ('show_score', 's32'), ('score_set', 's32'), ('caption_score', 'text'),
          ('lives', 's32'), ('show_lives', 's32'), ('caption_lives', 'text'), ('health', 'f64'),
          ('show_health', 's32'), ('caption_health', 'text'), ('cursor', 's32'), ('frames', 's32'),
          ('draw_events', 's32')]


def instance(r, where):
    where.setdefault('first_object', r.at + 8)
    inst = {'id': r.s32(), 'flags': r.u32(), 'object': r.s32(), 'sprite': r.s32()}
    image = [r.f32() for _ in range(6)]
    inst['blend'] = r.u32()
    inst['mask'] = r.s32()
    floats = [r.f32() for _ in range(18)]
    inst['depth'], inst['x'], inst['y'] = floats[0], floats[1], floats[2]
    inst['persistent'], inst['visible'] = r.s32(), r.s32()
    inst['alarms'] = [r.s32() for _ in range(12)]
    if r.s32():
        inst['path'] = [r.s32()] + [r.f32() for _ in range(5)] + [r.s32(), r.f32(), r.f32(), r.s32()] + \
            [r.f32() for _ in range(3)]
    inst['layer'] = r.s32()
    inst['members'] = {}
    for _ in range(r.s32()):
        where.setdefault('first_member_slot', r.at)
        slot = r.s32()
        inst['members'][str(slot)] = r.value()
    del image
    return inst


def layer(r):
    out = {'id': r.s32(), 'name': r.text(), 'depth': r.s32()}
    out['offsets'] = [r.f32() for _ in range(4)]
    out['visible'], out['dynamic'] = r.s32(), r.s32()
    out['scripts'] = [r.s32(), r.s32(), r.s32(), r.s32()]
    out['backgrounds'] = []
    for _ in range(r.s32()):
        b = [r.s32() for _ in range(5)] + [r.f32(), r.f32(), r.s32(), r.s32(), r.f32(), r.f32(), r.f32(), r.s32()]
        out['backgrounds'].append(b)
    out['tilemaps'] = []
    for _ in range(r.s32()):
        t = {'tileset': r.s32(), 'name': r.text(), 'x': r.f32(), 'y': r.f32(), 'w': r.s32(), 'h': r.s32(),
             'time': r.f32()}
        t['cells'] = [r.u32() for _ in range(t['w'] * t['h'])]
        t['mask'] = r.u32()
        out['tilemaps'].append(t)
    out['sprites'] = []
    for _ in range(r.s32()):
        out['sprites'].append([r.s32(), r.f32(), r.s32()] + [r.f32() for _ in range(3)] + [r.u32()] +
                              [r.f32() for _ in range(3)])
    out['tiles'] = []
    for _ in range(r.s32()):
        out['tiles'].append([r.s32(), r.s32(), r.f32(), r.f32(), r.s32(), r.s32(), r.f32(), r.f32(), r.f32(),
                             r.u32(), r.f32(), r.s32(), r.s32()])
    return out


def decode(data):
    r = Reader(data)
    where = {}
    save = {}
    for name, kind in HEADER:
        if name == 'caption_score':
            where['caption_score_end'] = data.index(b'\0', r.at)
        save[name] = getattr(r, kind)()
    where['globals'] = r.at
    g = {'count': r.s32()}
    g['flags'] = [r.s32() for _ in range(r.s32())]
    g['values'] = {}
    for _ in range(r.s32()):
        slot = r.s32()
        g['values'][str(slot)] = r.value()
    save['globals'] = g
    where['cameras'] = r.at
    cams = []
    for _ in range(r.s32()):
        if r.s32():
            words = [r.u32() for _ in range(112)]
            cams.append({'id': words[0], 'x': struct.unpack('<f', struct.pack('<I', words[97]))[0]})
        else:
            cams.append(None)
    save['cameras'] = cams
    where['rooms'] = r.at
    count = r.s32()
    save['id_counter'], save['second_id'] = r.s32(), r.s32()
    rooms = []
    for _ in range(count):
        if not r.s32():
            rooms.append(None)
            continue
        room = {'caption': r.text(), 'width': r.s32(), 'height': r.s32(), 'speed': r.s32(),
                'persistent': r.s32(), 'code': r.text(), 'views_enabled': r.s32()}
        room['views'] = [[r.s32()] + [r.s32() for _ in range(8)] + [r.f32()] + [r.s32() for _ in range(7)]
                         for _ in range(8)]
        room['layers'] = [layer(r) for _ in range(r.s32())]
        room['active'] = [instance(r, where) for _ in range(r.s32())]
        room['inactive'] = [instance(r, where) for _ in range(r.s32())]
        rooms.append(room)
    save['rooms'] = rooms
    where['input'] = r.at
    if r.s32() != 854:
        raise ValueError('input section without its tag')
    keys = []
    for _ in range(r.s32()):
        flags, index = r.s16(), r.s16()
        rest = [r.s32() for _ in range(10)]
        keys.append({'flags': flags, 'index': index, 'left': rest[0], 'key': rest[8]})
    save['keys'] = keys
    if r.at != len(data):
        raise ValueError('%d bytes after the input section' % (len(data) - r.at))
    return save, where


def patched(data, offset, fmt, value):
    out = bytearray(data)
    struct.pack_into('<' + fmt, out, offset, value)
    return bytes(out)


def damage(data):
    save, where = decode(data)
    cases = []
    # Truncations: every section boundary, just around it, and a sweep.
    cuts = set()
    for w in where.values():
        cuts.update(x for x in (w - 1, w, w + 1, w + 3) if 0 < x < len(data))
    step = max(1, len(data) // 24)
    cuts.update(range(0, len(data), step))
    cuts.add(len(data) - 1)
    for cut in sorted(cuts):
        cases.append(('truncated_%d' % cut, data[:cut]))
    cases.append(('tag_853', patched(data, 0, 'i', 853)))
    cases.append(('global_count_changed', patched(data, where['globals'], 'i', save['globals']['count'] + 1)))
    cases.append(('room_count_huge', patched(data, where['rooms'], 'i', 0x7FFFFFFF)))
    cases.append(('room_count_negative', patched(data, where['rooms'], 'i', -5)))
    cases.append(('header_room_missing', patched(data, 8, 'i', len(save['rooms']) + 3)))
    cases.append(('pending_code_unknown', patched(data, 12, 'i', 12345)))
    cases.append(('object_index_unknown', patched(data, where['first_object'], 'i', 999)))
    cases.append(('virtual_keys_200', patched(data, where['input'] + 4, 'i', 200)))
    cases.append(('text_without_nul', data[:where['caption_score_end']]))
    # Member slots no variable of the game has: an instance built-in (kept in
    # the instance's fields, never a member), past the built-ins, past the
    # game's own names, negative.
    for slot in (0, 9999, 100000 + 1000000, -1):
        cases.append(('member_slot_%d' % slot, patched(data, where['first_member_slot'], 'i', slot)))
    return cases


def main():
    data = open(sys.argv[2], 'rb').read()
    if sys.argv[1] == 'decode':
        print(json.dumps(decode(data)[0]))
    elif sys.argv[1] == 'damage':
        for i, (name, bytes_) in enumerate(damage(data)):
            # Case i is named by the one character of code 256 + i.
            open('%s/%s' % (sys.argv[3], chr(256 + i)), 'wb').write(bytes_)
            print(name)


if __name__ == '__main__':
    main()
