#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets into corpus/: small images in
every BMP layout the readers know (and a few other formats), shift tables
and points files right and nearly right, and order-box texts. Run it again after changing it;
the files are committed so that a fuzz run needs no Python.

corpus/imageload/rgb.jpg, rgb.tiff, rgb.webp and rgb.ico are not made here:
they were written once by QImage::save from the same 4 x 3 picture. The
files named found-* are inputs that once broke a promise, kept so that
every run tries them again."""

import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
W, H = 4, 3  # a picture small enough to mutate well


def put(folder, name, data):
    path = os.path.join(HERE, "corpus", folder, name)
    with open(path, "wb") as f:
        f.write(data)


def pixel(x, y):
    return (x * 60) & 0xFF, (y * 90) & 0xFF, (x * y * 30 + 40) & 0xFF  # r, g, b


def rows(bits, top_down=False, palette_index=None, bitfields16=None):
    """The pixel rows, each padded to 4 bytes, in file order."""
    out = b""
    order = range(H) if top_down else range(H - 1, -1, -1)
    for y in order:
        row = b""
        if bits == 24:
            row = b"".join(bytes(reversed(pixel(x, y))) for x in range(W))
        elif bits == 32:
            row = b"".join(bytes(reversed(pixel(x, y))) + b"\x80" for x in range(W))
        elif bits == 16:
            r_bits, g_bits = bitfields16
            words = []
            for x in range(W):
                r, g, b = pixel(x, y)
                word = ((r >> (8 - r_bits)) << (g_bits + 5)) | ((g >> (8 - g_bits)) << 5) | (b >> 3)
                words.append(word)
            row = struct.pack("<%dH" % W, *words)
        else:
            indices = [palette_index(x, y) for x in range(W)]
            bitstring = "".join(format(i, "0%db" % bits) for i in indices)
            bitstring += "0" * (-len(bitstring) % 8)
            row = bytes(int(bitstring[i:i + 8], 2) for i in range(0, len(bitstring), 8))
        out += row + b"\0" * (-len(row) % 4)
    return out


def palette(count, entry_size=4):
    entries = b""
    for i in range(count):
        grey = i * 255 // max(count - 1, 1)
        entries += bytes((grey, 255 - grey, grey // 2)) + (b"\0" if entry_size == 4 else b"")
    return entries


def bmp(info, extra, pixels):
    offset = 14 + len(info) + len(extra)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + info + extra + pixels


def info_header(bits, compression=0, height=H, size=40, colours=0, image_size=0, tail=b""):
    header = struct.pack("<IiiHHIIiiII", size, W, height, 1, bits, compression, image_size,
                         2835, 2835, colours, 0)
    return header + tail.ljust(size - 40, b"\0")


def rle8():
    # Each row: a run of two, then an absolute run of two, end of line.
    data = b""
    for y in range(H):
        data += bytes((2, y)) + bytes((0, 2, 5, 6)) + b"\0\0"
    return data + b"\0\1"  # end of bitmap


def rle4():
    data = b""
    for y in range(H):
        data += bytes((2, 0x12)) + bytes((0, 2, 0x34, 0)) + b"\0\0"
    return data + b"\0\1"


def images():
    idx8 = lambda x, y: (x * 37 + y * 11) % 256
    idx4 = lambda x, y: (x + y * 3) % 16
    idx1 = lambda x, y: (x + y) % 2
    masks565 = struct.pack("<III", 0xF800, 0x07E0, 0x001F)
    masks32 = struct.pack("<IIII", 0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000)

    put("imageload", "rgb24.bmp", bmp(info_header(24), b"", rows(24)))
    put("imageload", "rgb24-topdown.bmp", bmp(info_header(24, height=-H), b"", rows(24, True)))
    put("imageload", "rgb32.bmp", bmp(info_header(32), b"", rows(32)))
    put("imageload", "rgb555.bmp", bmp(info_header(16), b"", rows(16, bitfields16=(5, 5))))
    put("imageload", "rgb565-bitfields.bmp",
        bmp(info_header(16, compression=3), masks565, rows(16, bitfields16=(5, 6))))
    put("imageload", "argb32-v4.bmp",
        bmp(info_header(32, compression=3, size=108, tail=masks32), b"", rows(32)))
    put("imageload", "argb32-v5.bmp",
        bmp(info_header(32, compression=3, size=124, tail=masks32), b"", rows(32)))
    put("imageload", "palette8.bmp",
        bmp(info_header(8, colours=256), palette(256), rows(8, palette_index=idx8)))
    put("imageload", "palette8-short.bmp",
        bmp(info_header(8, colours=16), palette(16), rows(8, palette_index=lambda x, y: 15)))
    put("imageload", "palette4.bmp",
        bmp(info_header(4, colours=16), palette(16), rows(4, palette_index=idx4)))
    put("imageload", "palette1.bmp",
        bmp(info_header(1, colours=2), palette(2), rows(1, palette_index=idx1)))
    put("imageload", "rle8.bmp",
        bmp(info_header(8, compression=1, colours=256, image_size=len(rle8())), palette(256),
            rle8()))
    put("imageload", "rle4.bmp",
        bmp(info_header(4, compression=2, colours=16, image_size=len(rle4())), palette(16),
            rle4()))
    core = lambda bits: struct.pack("<IHHHH", 12, W, H, 1, bits)
    put("imageload", "os2-core24.bmp", bmp(core(24), b"", rows(24)))
    put("imageload", "os2-core8.bmp",
        bmp(core(8), palette(256, entry_size=3), rows(8, palette_index=idx8)))
    put("imageload", "cut-short.bmp", bmp(info_header(24), b"", rows(24))[:-7])
    put("imageload", "claims-huge.bmp",
        bmp(struct.pack("<IiiHHIIiiII", 40, 100000, 100000, 1, 24, 0, 0, 0, 0, 0, 0), b"",
            b"\0" * 12))
    put("imageload", "text.bmp", b"not an image, whatever the name says\n")

    # A few other formats the image plugins read, by content.
    raw = b"".join(b"\0" + b"".join(bytes(pixel(x, y)) for x in range(W)) for y in range(H))
    chunk = lambda kind, body: (struct.pack(">I", len(body)) + kind + body +
                                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    png = (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 8, 2, 0, 0, 0)) +
           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
    put("imageload", "rgb.png", png)
    grey16 = b"".join(b"\0" + b"".join(struct.pack(">H", (x * 16000 + y * 777) & 0xFFFF)
                                       for x in range(W)) for y in range(H))
    put("imageload", "grey16.png",
        b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", W, H, 16, 0, 0, 0, 0)) +
        chunk(b"IDAT", zlib.compress(grey16)) + chunk(b"IEND", b""))
    put("imageload", "grey.pgm", b"P5\n%d %d\n255\n" % (W, H) + bytes(range(W * H)))
    put("imageload", "rgb.ppm",
        b"P6\n%d %d\n255\n" % (W, H) + b"".join(bytes(pixel(x, y)) for y in range(H)
                                                for x in range(W)))
    put("imageload", "one.gif",
        bytes.fromhex("47494638396101000100800000000000ffffff21f90401000000002c00000000"
                      "010001000002024401003b"))


def shift_tables():
    def table(shifts, end=b"\r\n", last=True):
        lines = [b"%d,%d" % (i, s) for i, s in enumerate(shifts)]
        return end.join(lines) + (end if last else b"")

    zeros = [0] * 512
    curved = [(i - 256) ** 2 // 200 for i in range(512)]
    put("shifttable", "zeros.txt", table(zeros))
    put("shifttable", "curved.txt", table(curved))
    put("shifttable", "curved-lf-no-last-end.txt", table(curved, b"\n", last=False))
    put("shifttable", "largest.txt", table([32767] * 512))
    put("shifttable", "one-line-short.txt", table(curved[:511]))
    put("shifttable", "rows-swapped.txt",
        table(curved).replace(b"\r\n10,", b"\r\nX,").replace(b"\r\n11,", b"\r\n10,")
        .replace(b"\r\nX,", b"\r\n11,"))
    put("shifttable", "negative.txt", table(zeros).replace(b"\r\n7,0", b"\r\n7,-1"))
    put("shifttable", "trailing-line.txt", table(zeros) + b"512,0\r\n")


def points_files():
    good = ["256,10", "256,500"] + ["%d,%d" % (300 + i, 32 + 64 * i) for i in range(8)]
    put("pointsfile", "default.points", ("\n".join(good) + "\n").encode())
    put("pointsfile", "commented-crlf-bom.points",
        ("\ufeff# A, B, then 1..8\r\n\r\n" + "\r\n".join(
            " %s.25 ,\t-%s.5 " % tuple(line.split(",")) for line in good) +
         "\r\n# end\r\n").encode("utf-8"))
    put("pointsfile", "no-last-end.points", "\n".join(good).encode())
    put("pointsfile", "nine.points", ("\n".join(good[:9]) + "\n").encode())
    put("pointsfile", "eleven.points", ("\n".join(good + ["1,1"]) + "\n").encode())
    put("pointsfile", "exponent.points", ("\n".join(["2.56e2,10"] + good[1:]) + "\n").encode())
    put("pointsfile", "semicolon.points", ("\n".join(good).replace("300,", "300;") + "\n").encode())
    put("pointsfile", "beyond-float.points",
        ("\n".join(["4" + "0" * 39 + ",1"] + good[1:]) + "\n").encode())
    put("pointsfile", "tiny.points",
        ("\n".join(["0." + "0" * 50 + "1,1"] + good[1:]) + "\n").encode())


def order_texts():
    texts = [" 4", "3.5", "2.5", "-1", "12abc", "abc", "", "1e9", "-1e-400", "\t+0.5e1", ".5",
             "5.", "1 2 . 5", "32767.5", "-32768.5", "1e99999999999999999999", "5e+", "--5",
             "0.0000000000000000000001e25", "\u0663", "\uff14", "6\u00a0", "1E2x"]
    for n, text in enumerate(texts):
        put("ordertext", "text%02d.txt" % n, text.encode("utf-8"))


def calibrations():
    import json

    points = {"A": [270, 10], "B": [270, 500], "1": [270, 32], "2": [285, 96], "3": [294, 160],
              "4": [299, 224], "5": [299, 288], "6": [294, 352], "7": [285, 416], "8": [270, 480]}
    good = {
        "format": "rowshift-calibration", "version": 1, "width": 512, "height": 512,
        "referenceLine": {"slope": 0, "intercept": 270},
        "deviation": {"variable": "y", "basis": "monomial", "arithmetic": "single", "order": 2,
                      "coefficients": [-8.851190567016602, 0.300595223903656,
                                       -0.0005871000466868281]},
        "zero": {"rule": "minimum-rounded", "offset": -9},
        "origin": {"points": points, "program": "rowshift 2.1.0",
                   "created": "2026-12-12T13:30:00Z"},
    }
    trace = json.loads(json.dumps(good))
    trace.update({"width": 40, "height": 30})
    trace["deviation"] = {"variable": "y", "basis": "legendre", "arithmetic": "double",
                          "order": 3, "domain": [0, 29], "coefficients": [1.5, -0.25, 1e-3, 0.125]}
    trace["zero"] = {"rule": "minimum", "offset": 0.375}
    trace["origin"] = {"trace": [[0, 10.5, True], [15, 11, False], [29, 12.25, True]],
                       "image": "frame.tif", "program": "rowshift 2.1.0",
                       "created": "2026-12-12T13:30:00+01:00"}

    def changed(base, edit):
        doc = json.loads(json.dumps(base))
        edit(doc)
        return json.dumps(doc, indent=1).encode()

    put("calibration", "points.json", json.dumps(good, indent=4).encode())
    put("calibration", "trace-legendre.json", json.dumps(trace).encode())
    put("calibration", "version-2.json", changed(good, lambda d: d.update(version=2)))
    put("calibration", "order-mismatch.json",
        changed(good, lambda d: d["deviation"].update(order=5)))
    put("calibration", "overflowing.json",
        changed(good, lambda d: d["deviation"].update(coefficients=[0, 0, 1e306])))
    put("calibration", "huge-number.json",
        json.dumps(good).replace("-9}", "-9e999}").encode())
    # A field (version 3): the shift varies along the rows, held beyond the
    # measured rows and columns; and one that folds its rows.
    field = json.loads(json.dumps(trace))
    field.update({"version": 3, "measuredRows": [2, 27], "measuredColumns": [5.5, 33.25],
                  "extrapolation": "hold"})
    field["deviation"] = {"variable": "x,y", "basis": "legendre", "arithmetic": "double",
                          "orderX": 1, "orderY": 2, "domainX": [5.5, 33.25], "domain": [2, 27],
                          "coefficients": [[0.75, -0.75], [0, 0], [1.5, -1.5]]}
    field["zero"] = {"rule": "none", "offset": 0}
    field["referenceLine"] = {"slope": 0, "intercept": 0}
    field["origin"] = {"lines": [{"column": 5.5, "used": True, "trace": [[2, 7.25, True]]},
                                 {"column": 33.25, "used": False, "trace": []}],
                       "program": "rowshift 2.1.0", "created": "2026-12-12T13:30:00Z"}
    put("calibration", "field.json", json.dumps(field, indent=1).encode())
    put("calibration", "field-folding.json",
        changed(field, lambda d: d["deviation"].update(
            coefficients=[[0, -40], [0, 0], [0, 0]])))


def tiff(pages, big_endian=False):
    """A classic TIFF of the given pages, each a dict: width, height, bits,
    format (1 uint, 2 int, 3 float), samples (per pixel), photometric,
    data (the samples in file order), and optionally compression (8:
    deflate), rows (per strip) or tile (edge length)."""
    e = ">" if big_endian else "<"
    out = bytearray((b"MM\0*" if big_endian else b"II*\0") + b"\0\0\0\0")
    link = 4  # where the offset of the next directory goes
    for page in pages:
        width, height, samples = page["width"], page["height"], page.get("samples", 1)
        bits, data = page["bits"], page["data"]
        row_bytes = width * samples * bits // 8
        compress = (lambda b: zlib.compress(b)) if page.get("compression") == 8 else bytes
        pieces = []
        if "tile" in page:
            t = page["tile"]
            for top in range(0, height, t):
                for left in range(0, width, t):
                    tile = b""
                    for y in range(top, top + t):
                        part = data[y * row_bytes + left * samples * bits // 8:][:
                                    min(t, width - left) * samples * bits // 8] if y < height else b""
                        tile += part + b"\0" * (t * samples * bits // 8 - len(part))
                    pieces.append(compress(tile))
        else:
            rows = page.get("rows", height)
            for top in range(0, height, rows):
                pieces.append(compress(data[top * row_bytes:(top + rows) * row_bytes]))
        offsets = []
        for piece in pieces:
            offsets.append(len(out))
            out += piece + b"\0" * (len(piece) % 2)
        entries = {256: (4, [width]), 257: (4, [height]), 258: (3, [bits] * samples),
                   259: (3, [page.get("compression", 1)]), 262: (3, [page.get("photometric", 1)]),
                   277: (3, [samples]), 284: (3, [1]), 339: (3, [page.get("format", 1)] * samples)}
        if "tile" in page:
            entries.update({322: (3, [page["tile"]]), 323: (3, [page["tile"]]),
                            324: (4, offsets), 325: (4, [len(p) for p in pieces])})
        else:
            entries.update({273: (4, offsets), 278: (4, [page.get("rows", height)]),
                            279: (4, [len(p) for p in pieces])})
        struct.pack_into(e + "I", out, link, len(out))
        directory = len(out)
        spill = directory + 2 + 12 * len(entries) + 4  # values too long for their entry
        body, tail = struct.pack(e + "H", len(entries)), b""
        for tag in sorted(entries):
            kind, values = entries[tag]
            packed = struct.pack(e + ("H" if kind == 3 else "I") * len(values), *values)
            if len(packed) <= 4:
                body += struct.pack(e + "HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
            else:
                body += struct.pack(e + "HHII", tag, kind, len(values), spill + len(tail))
                tail += packed
        link = len(out) + len(body)
        out += body + b"\0\0\0\0" + tail
    return bytes(out)


def tiff_frames():
    w, h = W, H
    n = w * h

    def page(bits, fmt, pack, values, **extra):
        return dict(width=w, height=h, bits=bits, format=fmt, data=pack(values), **extra)

    le = lambda code: (lambda v: struct.pack("<%d%s" % (len(v), code), *v))
    be = lambda code: (lambda v: struct.pack(">%d%s" % (len(v), code), *v))
    ramp = list(range(n))
    put("tiffframes", "uint8.tif", tiff([page(8, 1, bytes, [i * 20 for i in ramp])]))
    put("tiffframes", "uint16-rows.tif", tiff([page(16, 1, le("H"), [i * 5000 for i in ramp], rows=1)]))
    put("tiffframes", "int32-big-endian.tif",
        tiff([page(32, 2, be("i"), [i * -70000 for i in ramp])], big_endian=True))
    put("tiffframes", "uint32-deflate.tif",
        tiff([page(32, 1, le("I"), [i << 28 for i in range(n)][:n], compression=8)]))
    put("tiffframes", "float32-tiled.tif",
        tiff([page(32, 3, le("f"), [i * 0.5 - 1 for i in ramp], tile=16)]))
    put("tiffframes", "three-pages.tif",
        tiff([page(8, 1, bytes, ramp), page(16, 1, le("H"), ramp), page(32, 3, le("f"), ramp)]))
    put("tiffframes", "rgb.tif",
        tiff([dict(width=w, height=h, bits=8, samples=3, photometric=2,
                   data=bytes(c for x in range(n) for c in (x * 20, 255 - x * 20, 7)))]))
    put("tiffframes", "float64.tif", tiff([page(64, 3, le("d"), [i / 3 for i in ramp])]))


if __name__ == "__main__":
    images()
    shift_tables()
    points_files()
    order_texts()
    calibrations()
    tiff_frames()
