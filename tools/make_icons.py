#!/usr/bin/python3
"""Draws the Quorvale icon and writes every icon file the build and the
installers use:

  icons/icon.png                                   512 px
  icons/icon.ico                                   PNG images of 16..256 px
  icons/icon.icns                                  PNG-based entries
  icons/hicolor/<N>x<N>/com.quorvale.client.desktop.png

The picture is the loading page's badge: a dark navy rounded square under a
blue-to-violet diagonal tint with a thin light-blue rim, and a light
four-pointed star in the middle. Standard library only, so the icons can be
redrawn on any machine; the output is byte-for-byte reproducible.

Usage: /usr/bin/python3 tools/make_icons.py [project dir]
"""

import os
import struct
import sys
import zlib

ICO_SIZES = (16, 24, 32, 48, 64, 128, 256)
PNG_SIZE = 512
# ICNS entry types holding PNG data, with their pixel sizes.
ICNS_ENTRIES = (
    (b"ic11", 32),
    (b"ic12", 64),
    (b"ic07", 128),
    (b"ic13", 256),
    (b"ic08", 256),
    (b"ic14", 512),
    (b"ic09", 512),
)

NAVY = (11, 22, 42)
BLUE = (91, 167, 255)
VIOLET = (138, 93, 255)
RIM = (121, 177, 255)
STAR = (239, 245, 255)


def lerp(a, b, t):
    return tuple(x + (y - x) * t for x, y in zip(a, b))


def over(dst, src, alpha):
    """Source colour at `alpha` composited over an opaque colour."""
    return tuple(d + (s - d) * alpha for d, s in zip(dst, src))


def rounded_box_distance(x, y, half, radius):
    """Signed distance from (x, y) to a square of half-size `half` centred at
    the origin with corners of `radius`; negative inside."""
    qx = abs(x) - half + radius
    qy = abs(y) - half + radius
    outside = (max(qx, 0.0) ** 2 + max(qy, 0.0) ** 2) ** 0.5
    return outside + min(max(qx, qy), 0.0) - radius


def in_star(x, y, reach):
    """A four-pointed star with concave sides (like U+2726): the points lie on
    the axes at distance `reach`."""
    u = abs(x) / reach
    v = abs(y) / reach
    return u ** 0.6 + v ** 0.6 <= 1.0


def sample(x, y):
    """Colour and alpha of the icon at (x, y) in unit coordinates, the icon
    spanning [-1, 1] on both axes."""
    half = 0.9
    distance = rounded_box_distance(x, y, half, 0.3)
    if distance > 0:
        return (0.0, 0.0, 0.0), 0.0
    t = min(max((x + y + 2 * half) / (4 * half), 0.0), 1.0)
    colour = over(NAVY, lerp(BLUE, VIOLET, t), 0.42)
    if distance > -0.022:
        colour = over(colour, RIM, 0.45)
    if in_star(x, y, 0.56):
        colour = STAR
    return colour, 1.0


def render(size):
    """RGBA rows of the icon at `size` pixels, anti-aliased by supersampling."""
    grid = 8 if size <= 64 else 4 if size <= 256 else 3
    rows = []
    step = 2.0 / size
    for py in range(size):
        row = bytearray()
        for px in range(size):
            r = g = b = a = 0.0
            for sy in range(grid):
                y = -1.0 + (py + (sy + 0.5) / grid) * step
                for sx in range(grid):
                    x = -1.0 + (px + (sx + 0.5) / grid) * step
                    colour, alpha = sample(x, y)
                    r += colour[0] * alpha
                    g += colour[1] * alpha
                    b += colour[2] * alpha
                    a += alpha
            if a == 0:
                row += b"\0\0\0\0"
                continue
            # Averaged premultiplied, stored straight.
            row += bytes((round(r / a), round(g / a), round(b / a), round(255 * a / grid ** 2)))
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    size = len(rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    raw = b"".join(b"\0" + row for row in rows)
    return (
        b"\x89PNG\r\n\x1a\n"
        + chunk(b"IHDR", header)
        + chunk(b"IDAT", zlib.compress(raw, 9))
        + chunk(b"IEND", b"")
    )


def ico_bytes(images):
    """An .ico holding each (size, png) as a PNG image: 32 bpp, one plane;
    256 is recorded as 0, as the format requires."""
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    data = b""
    for size, png in images:
        edge = 0 if size >= 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
        data += png
    return directory + data


def icns_bytes(pngs):
    body = b"".join(kind + struct.pack(">I", 8 + len(pngs[size])) + pngs[size] for kind, size in ICNS_ENTRIES)
    return b"icns" + struct.pack(">I", 8 + len(body)) + body


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as file:
        file.write(data)


def main():
    project = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    icons = os.path.join(project, "icons")
    sizes = sorted(set(ICO_SIZES) | {PNG_SIZE} | {size for _, size in ICNS_ENTRIES})
    pngs = {size: png_bytes(render(size)) for size in sizes}

    write(os.path.join(icons, "icon.png"), pngs[PNG_SIZE])
    write(os.path.join(icons, "icon.ico"), ico_bytes([(size, pngs[size]) for size in ICO_SIZES]))
    write(os.path.join(icons, "icon.icns"), icns_bytes(pngs))
    for size in ICO_SIZES:
        name = "%dx%d" % (size, size)
        write(os.path.join(icons, "hicolor", name, "com.quorvale.client.desktop.png"), pngs[size])


if __name__ == "__main__":
    main()
