"""The image peer of the decoder and writer tests, run with /usr/bin/python3.

make DIR   writes a set of PNG, JPEG and GIF files into DIR and, beside each
           NAME, NAME.rgba: "W H\n" then the W*H*4 bytes the runtime must
           decode it to, as PIL decodes it (with the runtime's own rules where
           they differ: a transparency chunk of a grey or RGB PNG is not
           applied, 16-bit channels keep their high byte, GIF pixels outside
           the first image are (0, 0, 0, 0), indices past the map are black).
png FILE   prints "W H MODE" and then the RGBA bytes as hex, as PIL reads FILE.
gif FILE   prints "frames N loop L", one "duration D" line per frame, and
           then one hex line of RGB bytes per frame.
"""
import io
import struct
import sys
import zlib
from PIL import Image


# --- PNG files written here, so every colour type, depth, interlace and
# transparency combination exists (PIL writes only some of them).
def png_chunk(tag, data):
    return struct.pack(">I", len(data)) + tag + data + struct.pack(">I", zlib.crc32(tag + data) & 0xFFFFFFFF)


CHANNELS = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}
ADAM7 = [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4), (1, 0, 2, 2), (0, 1, 1, 2)]


def pack_row(samples, depth):
    if depth == 8:
        return bytes(samples)
    if depth == 16:
        return b"".join(struct.pack(">H", s) for s in samples)
    out, acc, bits = bytearray(), 0, 0
    for s in samples:
        acc = (acc << depth) | s
        bits += depth
        if bits == 8:
            out.append(acc)
            acc, bits = 0, 0
    if bits:
        out.append(acc << (8 - bits))
    return bytes(out)


def write_png(path, w, h, ct, depth, sample, interlace=False, plte=None, trns=None):
    """sample(x, y) -> tuple of channel samples."""
    n = CHANNELS[ct]
    raw = bytearray()
    passes = ADAM7 if interlace else [(0, 0, 1, 1)]
    for (x0, y0, dx, dy) in passes:
        xs = list(range(x0, w, dx))
        if not xs:
            continue
        for y in range(y0, h, dy):
            samples = [c for x in xs for c in sample(x, y)]
            # Alternate filter types 0 and 1 so the reader's filters are used.
            row = pack_row(samples, depth)
            if y % 2:
                bpp = max(1, n * depth // 8)
                row = bytes((row[i] - (row[i - bpp] if i >= bpp else 0)) & 255 for i in range(len(row)))
                raw += b"\x01" + row
            else:
                raw += b"\x00" + row
    data = b"\x89PNG\r\n\x1a\n"
    data += png_chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ct, 0, 0, 1 if interlace else 0))
    if plte:
        data += png_chunk(b"PLTE", bytes(c for rgb in plte for c in rgb))
    if trns is not None:
        data += png_chunk(b"tRNS", trns)
    data += png_chunk(b"IDAT", zlib.compress(bytes(raw)))
    data += png_chunk(b"IEND", b"")
    open(path, "wb").write(data)


def expected_png(path, ct, depth):
    im = Image.open(path)
    im.load()
    w, h = im.size
    if ct in (0, 2):
        im.info.pop("transparency", None)
    if ct == 0 and depth == 16:
        px = list(im.getdata())
        return w, h, b"".join(bytes((v >> 8, v >> 8, v >> 8, 255)) for v in px)
    return w, h, im.convert("RGBA").tobytes()


def save_expected(path, w, h, rgba):
    with open(path + ".rgba", "wb") as f:
        f.write(b"%d %d\n" % (w, h))
        f.write(rgba)


def make_pngs(d):
    w, h = 13, 11
    for interlace in (False, True):
        tag = "i" if interlace else "p"
        for depth in (1, 2, 4, 8, 16):
            m = (1 << depth) - 1
            for trns in (False, True):
                name = "%s/png_grey%d_%s%s.png" % (d, depth, tag, "_trns" if trns else "")
                write_png(name, w, h, 0, depth, lambda x, y: ((x * 7 + y * 3) % (m + 1),), interlace,
                          trns=struct.pack(">H", 1) if trns else None)
                save_expected(name, *expected_png(name, 0, depth))
        for depth in (1, 2, 4, 8):
            m = 1 << depth
            plte = [((i * 37) % 256, (i * 91) % 256, (i * 53) % 256) for i in range(m)]
            for trns in (False, True):
                name = "%s/png_pal%d_%s%s.png" % (d, depth, tag, "_trns" if trns else "")
                write_png(name, w, h, 3, depth, lambda x, y: ((x + y * 5) % m,), interlace, plte=plte,
                          trns=bytes((i * 29) % 256 for i in range(min(m, 3))) if trns else None)
                save_expected(name, *expected_png(name, 3, depth))
        for depth in (8, 16):
            m = (1 << depth) - 1
            for trns in (False, True):
                name = "%s/png_rgb%d_%s%s.png" % (d, depth, tag, "_trns" if trns else "")
                write_png(name, w, h, 2, depth,
                          lambda x, y: ((x * 4099) % (m + 1), (y * 7919) % (m + 1), ((x + y) * 257) % (m + 1)),
                          interlace, trns=struct.pack(">HHH", 0, 0, 0) if trns else None)
                save_expected(name, *expected_png(name, 2, depth))
            name = "%s/png_ga%d_%s.png" % (d, depth, tag)
            write_png(name, w, h, 4, depth, lambda x, y: ((x * 4099) % (m + 1), (y * 6007) % (m + 1)), interlace)
            save_expected(name, *expected_png(name, 4, depth))
            name = "%s/png_rgba%d_%s.png" % (d, depth, tag)
            write_png(name, w, h, 6, depth,
                      lambda x, y: ((x * 4099) % (m + 1), (y * 7919) % (m + 1), (x * y * 131) % (m + 1),
                                    ((x + 2 * y) * 1021) % (m + 1)), interlace)
            save_expected(name, *expected_png(name, 6, depth))
    # One written by PIL itself, and the sizes the shrink cases use.
    im = Image.new("RGBA", (256, 128))
    im.putdata([((x * 3) % 256, (y * 5) % 256, (x ^ y) % 256, (x + y) % 256) for y in range(128) for x in range(256)])
    im.save(d + "/png_pil_256x128.png")
    save_expected(d + "/png_pil_256x128.png", 256, 128, im.tobytes())
    im3 = Image.new("RGBA", (3, 3), (10, 20, 30, 40))
    im3.save(d + "/png_pil_3x3.png")
    save_expected(d + "/png_pil_3x3.png", 3, 3, im3.tobytes())


def make_jpegs(d):
    w, h = 61, 37
    rgb = Image.new("RGB", (w, h))
    rgb.putdata([((x * 4) % 256, (y * 7) % 256, ((x + y) * 3) % 256) for y in range(h) for x in range(w)])
    cases = {
        "jpeg_grey.jpg": (rgb.convert("L"), {}),
        "jpeg_444.jpg": (rgb, {"subsampling": 0, "quality": 90}),
        "jpeg_420.jpg": (rgb, {"subsampling": 2, "quality": 75}),
        "jpeg_progressive.jpg": (rgb, {"progressive": True, "quality": 80}),
        "jpeg_optimized.jpg": (rgb, {"optimize": True, "quality": 60}),
    }
    for name, (im, opts) in cases.items():
        im.save(d + "/" + name, "JPEG", **opts)
        back = Image.open(d + "/" + name)
        save_expected(d + "/" + name, w, h, back.convert("RGBA").tobytes())
    # Four-component files are handed out as the library decodes them: PIL
    # undoes the inversion of Adobe files, the runtime does not.
    cmyk = Image.new("CMYK", (w, h))
    cmyk.putdata([((x * 4) % 256, (y * 7) % 256, 40, 90) for y in range(h) for x in range(w)])
    cmyk.save(d + "/jpeg_cmyk.jpg", "JPEG", quality=95)
    back = Image.open(d + "/jpeg_cmyk.jpg")
    save_expected(d + "/jpeg_cmyk.jpg", w, h, bytes(255 - b for b in back.tobytes()))


# --- GIF files written here: local maps, offsets, interlace and bad indices
# need control PIL's writer does not give. The LZW stream sends a clear code
# before the code width would grow, so it is plain and still valid.
def lzw(indices, min_size):
    clear, end = 1 << min_size, (1 << min_size) + 1
    width = min_size + 1
    codes = [clear]
    run = 0
    limit = (1 << width) - 2 - (1 << min_size)
    for i in indices:
        codes.append(i)
        run += 1
        if run >= limit:
            codes.append(clear)
            run = 0
    codes.append(end)
    out, acc, bits = bytearray(), 0, 0
    for c in codes:
        acc |= c << bits
        bits += width
        while bits >= 8:
            out.append(acc & 255)
            acc >>= 8
            bits -= 8
    if bits:
        out.append(acc)
    blocks = bytearray()
    for i in range(0, len(out), 255):
        blocks += bytes((len(out[i:i + 255]),)) + out[i:i + 255]
    return bytes((min_size,)) + bytes(blocks) + b"\x00"


def write_gif(path, sw, sh, frames, global_map=None):
    """frames: list of dict(x, y, w, h, indices, map, transparent, interlace)."""
    data = b"GIF89a" + struct.pack("<HH", sw, sh)
    if global_map:
        data += bytes((0xF7, 0, 0)) + bytes(c for rgb in global_map for c in rgb)
    else:
        data += bytes((0x00, 0, 0))
    for f in frames:
        if f.get("transparent") is not None:
            data += b"\x21\xF9\x04" + bytes((1,)) + struct.pack("<H", 10) + bytes((f["transparent"], 0))
        flags = 0
        if f.get("map"):
            flags |= 0x87
        if f.get("interlace"):
            flags |= 0x40
        data += b"\x2C" + struct.pack("<HHHH", f["x"], f["y"], f["w"], f["h"]) + bytes((flags,))
        if f.get("map"):
            data += bytes(c for rgb in f["map"] for c in rgb)
        idx = f["indices"]
        if f.get("interlace"):
            rows = [idx[r * f["w"]:(r + 1) * f["w"]] for r in range(f["h"])]
            order = [r for (s, st) in ((0, 8), (4, 8), (2, 4), (1, 2)) for r in range(s, f["h"], st)]
            idx = [v for r in order for v in rows[r]]
        data += lzw(idx, 8)
    data += b"\x3B"
    open(path, "wb").write(data)


def make_gifs(d):
    pal = [((i * 37) % 256, (i * 91) % 256, (i * 53) % 256) for i in range(256)]
    local = [((i * 11) % 256, (i * 17) % 256, (255 - i) % 256) for i in range(256)]
    w, h = 19, 13
    idx = [(x * 3 + y * 7) % 256 for y in range(h) for x in range(w)]

    def expect(path, sw, sh, frame, cmap, count=256):
        out = bytearray(sw * sh * 4)
        for r in range(frame["h"]):
            for c in range(frame["w"]):
                x, y = frame["x"] + c, frame["y"] + r
                if x >= sw or y >= sh:
                    continue
                i = frame["indices"][r * frame["w"] + c]
                rgb = cmap[i] if cmap and i < count else (0, 0, 0)
                a = 0 if i == frame.get("transparent") else 255
                out[(y * sw + x) * 4:(y * sw + x) * 4 + 4] = bytes((*rgb, a)) if cmap else b"\0\0\0\0"
        save_expected(path, sw, sh, bytes(out))

    def both(name, sw, sh, frames, gmap, cmap, peer=True, count=256):
        path = d + "/" + name
        write_gif(path, sw, sh, frames, gmap)
        expect(path, sw, sh, frames[0], cmap, count)
        if peer:
            # PIL reads these whole-screen first frames the same way.
            im = Image.open(path)
            im.seek(0)
            mine = open(path + ".rgba", "rb").read().split(b"\n", 1)[1]
            theirs = im.convert("RGBA").tobytes()
            if mine != theirs:
                raise SystemExit("PIL disagrees about " + name)

    f = dict(x=0, y=0, w=w, h=h, indices=idx)
    both("gif_global.gif", w, h, [f], pal, pal)
    both("gif_local.gif", w, h, [dict(f, map=local)], pal, local)
    both("gif_interlaced.gif", w, h, [dict(f, interlace=True)], pal, pal)
    both("gif_transparent.gif", w, h, [dict(f, transparent=5)], pal, pal)
    second = dict(f, indices=[(i + 1) % 256 for i in idx])
    both("gif_animated.gif", w, h, [f, second, f], pal, pal)
    # Offset and smaller than the screen: outside is (0, 0, 0, 0).
    both("gif_offset.gif", 30, 20, [dict(x=4, y=3, w=w, h=h, indices=idx)], pal, pal, peer=False)
    # Placed past the screen's right and bottom edges: clipped.
    both("gif_clipped.gif", 25, 15, [dict(x=10, y=5, w=w, h=h, indices=idx)], pal, pal, peer=False)
    # A 16-entry map with indices up to 255: the rest are black.
    small = pal[:16]
    path = d + "/gif_pastmap.gif"
    data_map = small
    write_gif(path, w, h, [dict(f, map=data_map)], None)
    # write_gif declares 256 entries; the descriptor says 16 (its map is 48 bytes).
    raw = bytearray(open(path, "rb").read())
    pos = raw.index(b"\x2C")
    raw[pos + 9] = 0x83
    open(path, "wb").write(bytes(raw))
    expect(path, w, h, f, small, 16)
    # Fill case: red, transparent, blue in one row.
    fill = [(255, 0, 0), (0, 0, 0), (0, 0, 255)] + [(0, 0, 0)] * 253
    both("gif_fill.gif", 3, 1, [dict(x=0, y=0, w=3, h=1, indices=[0, 1, 2], transparent=1)], fill, fill)
    # No map at all: zeros.
    both("gif_nomap.gif", w, h, [f], None, None, peer=False)


def dump_png(path):
    im = Image.open(path)
    print(im.size[0], im.size[1], im.mode)
    print(im.convert("RGBA").tobytes().hex())


def dump_gif(path):
    im = Image.open(path)
    print("frames %d loop %s" % (im.n_frames, im.info.get("loop")))
    rows = []
    for i in range(im.n_frames):
        im.seek(i)
        print("duration %d" % im.info.get("duration", -1))
        rows.append(im.convert("RGB").tobytes().hex())
    for r in rows:
        print(r)


if __name__ == "__main__":
    if sys.argv[1] == "make":
        make_pngs(sys.argv[2])
        make_jpegs(sys.argv[2])
        make_gifs(sys.argv[2])
    elif sys.argv[1] == "png":
        dump_png(sys.argv[2])
    elif sys.argv[1] == "gif":
        dump_gif(sys.argv[2])
