#!/usr/bin/env python3
"""Draws the program's icon and writes it as Windows icon resources.

usage: draw_icon.py OUT_DIR

Writes into OUT_DIR:
  icon-group.bin    the icon directory (RT_GROUP_ICON data) naming images 3 to 11
  icon-<id>.bin     image <id> (RT_ICON data): a DIB with its AND mask, or a PNG
  icon-preview.png  every image enlarged and at its own size, to look at

The artwork is a database cylinder with a green badge that holds a down-arrow.
It is drawn from shapes given as signed distance functions, so every size is
rendered afresh (not scaled down) with one pixel of anti-aliasing. The output
depends on nothing but this script: a build is reproducible.
"""

import math
import os
import struct
import sys
import zlib

# Resource id, width (= height), bits per pixel; the order of the icon directory.
IMAGES = [
    (3, 32, 4),
    (4, 16, 4),
    (5, 48, 8),
    (6, 32, 8),
    (7, 16, 8),
    (8, 256, 32),
    (9, 48, 32),
    (10, 32, 32),
    (11, 16, 32),
]

# Windows' standard 16-colour palette, in its usual order; index 0 is black,
# which transparent pixels use so that the XOR image leaves the screen alone.
VGA16 = [
    (0x00, 0x00, 0x00), (0x80, 0x00, 0x00), (0x00, 0x80, 0x00), (0x80, 0x80, 0x00),
    (0x00, 0x00, 0x80), (0x80, 0x00, 0x80), (0x00, 0x80, 0x80), (0xC0, 0xC0, 0xC0),
    (0x80, 0x80, 0x80), (0xFF, 0x00, 0x00), (0x00, 0xFF, 0x00), (0xFF, 0xFF, 0x00),
    (0x00, 0x00, 0xFF), (0xFF, 0x00, 0xFF), (0x00, 0xFF, 0xFF), (0xFF, 0xFF, 0xFF),
]
BLACK, GREEN, NAVY, TEAL, BLUE, AQUA, WHITE = 0, 2, 4, 6, 12, 14, 15


# --- Shapes: signed distance in unit coordinates (negative inside) ----------

def ellipse(cx, cy, rx, ry):
    """First-order distance to an ellipse: exact on the curve, which is all
    that one pixel of anti-aliasing needs."""
    def sdf(x, y):
        u, v = (x - cx) / rx, (y - cy) / ry
        k = math.hypot(u, v)
        if k == 0.0:
            return -min(rx, ry)
        g = math.hypot(u / rx, v / ry) / k
        return (k - 1.0) / g
    return sdf


def circle(cx, cy, r):
    return lambda x, y: math.hypot(x - cx, y - cy) - r


def box(x0, y0, x1, y1):
    cx, cy, hx, hy = (x0 + x1) / 2, (y0 + y1) / 2, (x1 - x0) / 2, (y1 - y0) / 2

    def sdf(x, y):
        dx, dy = abs(x - cx) - hx, abs(y - cy) - hy
        return math.hypot(max(dx, 0.0), max(dy, 0.0)) + min(max(dx, dy), 0.0)
    return sdf


def polygon(points):
    def sdf(x, y):
        d = float("inf")
        inside = False
        n = len(points)
        for i in range(n):
            (ax, ay), (bx, by) = points[i], points[i - 1]
            ex, ey = bx - ax, by - ay
            wx, wy = x - ax, y - ay
            t = max(0.0, min(1.0, (wx * ex + wy * ey) / (ex * ex + ey * ey)))
            d = min(d, math.hypot(wx - ex * t, wy - ey * t))
            if (ay > y) != (by > y) and x < ax + (y - ay) * ex / ey:
                inside = not inside
        return -d if inside else d
    return sdf


def union(*shapes):
    return lambda x, y: min(s(x, y) for s in shapes)


def intersect(*shapes):
    return lambda x, y: max(s(x, y) for s in shapes)


def subtract(a, b):
    return lambda x, y: max(a(x, y), -b(x, y))


def grow(shape, r):
    return lambda x, y: shape(x, y) - r


def stroke(shape, width):
    return lambda x, y: abs(shape(x, y)) - width / 2


def below(y0):
    return lambda x, y: y0 - y


# --- Paints ------------------------------------------------------------------

def mix(a, b, t):
    t = max(0.0, min(1.0, t))
    return tuple(p + (q - p) * t for p, q in zip(a, b))


def flat(rgb, alpha=1.0):
    return lambda x, y: (rgb, alpha)


# --- The artwork -----------------------------------------------------------

# The layout on a pixel grid: 32 units for every size but the smallest, which
# gets a grid of its own so that its few pixels fall on whole edges.
LAYOUTS = {
    16: dict(grid=16, left=1, right=11, top=3, bottom=12, ry=2, bands=[6.5],
             badge=(11.5, 11.5, 4.5), shaft=(3, 8.5, 11.5), head=(3, 11, 14.75)),
    32: dict(grid=32, left=2, right=22, top=6, bottom=26, ry=4, bands=[12.5, 19.5],
             badge=(23, 23, 8), shaft=(4, 18, 23), head=(5, 22.5, 28)),
}


def scene(size):
    """Layers bottom to top: (shape, true-colour paint, 16-colour index)."""
    layout = LAYOUTS[16 if size <= 16 else 32]
    unit = 1.0 / layout["grid"]
    px = 1.0 / size
    line = max(0.022, px)  # outlines never thinner than one pixel
    gap = max(0.03, px)

    left, right = layout["left"] * unit, layout["right"] * unit
    top, bottom, ry = layout["top"] * unit, layout["bottom"] * unit, layout["ry"] * unit
    cx, rx = (left + right) / 2, (right - left) / 2
    bx, by, br = (v * unit for v in layout["badge"])

    def cylinder(inset):
        shape = union(
            ellipse(cx, top, rx - inset, ry - inset),
            box(left + inset, top, right - inset, bottom),
            ellipse(cx, bottom, rx - inset, ry - inset))
        return subtract(shape, circle(bx, by, br + gap - inset))

    def body(x, y):
        # A cylinder lit from the upper left: brightest a third of the way across.
        t = (x - left) / (right - left)
        return mix((20, 64, 140), (92, 162, 236), 1.0 - abs(t - 0.33) * 1.9), 1.0

    def face(x, y):
        t = math.hypot((x - cx) / rx, (y - top) / ry)
        return mix((206, 232, 255), (128, 186, 240), t), 1.0

    def badge(x, y):
        return mix((104, 204, 96), (32, 136, 56), (y - (by - br)) / (2 * br)), 1.0

    outline = (14, 40, 92)
    layers = [
        (cylinder(0.0), flat(outline), NAVY),
        (cylinder(line), body, BLUE),
        (ellipse(cx, top, rx, ry), flat(outline), NAVY),
        (ellipse(cx, top, rx - line, ry - line), face, AQUA),
    ]
    # Bands between the disks of the stack.
    for band in layout["bands"]:
        yb = band * unit
        arc = intersect(stroke(ellipse(cx, yb, rx, ry), line), below(yb), cylinder(line))
        layers.append((arc, flat(outline, 0.85), NAVY))

    # Down-arrow: a shaft and a head, with the corners rounded a little.
    rounding = max(0.012, px / 2)
    shaft_width, shaft_top, shaft_end = layout["shaft"]
    head_half, head_base, head_tip = layout["head"]
    shaft = box(bx - shaft_width * unit / 2 + rounding, shaft_top * unit + rounding,
                bx + shaft_width * unit / 2 - rounding, shaft_end * unit)
    head = polygon([(bx - head_half * unit + 2 * rounding, head_base * unit + rounding),
                    (bx + head_half * unit - 2 * rounding, head_base * unit + rounding),
                    (bx, head_tip * unit - 2 * rounding)])
    arrow = grow(union(shaft, head), rounding)
    layers += [
        (circle(bx, by, br), flat((18, 96, 40)), BLACK),
        (circle(bx, by, br - line), badge, GREEN),
        (arrow, flat((255, 255, 255)), WHITE),
    ]
    return layers


def render(size):
    """Straight-alpha RGBA, 8 bits a channel, rows top to bottom."""
    layers = scene(size)
    out = []
    for j in range(size):
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            r = g = b = a = 0.0  # premultiplied
            for shape, paint, _ in layers:
                cover = 0.5 - shape(x, y) * size
                if cover <= 0.0:
                    continue
                rgb, alpha = paint(x, y)
                k = min(cover, 1.0) * alpha
                r, g, b = (rgb[0] * k + r * (1 - k), rgb[1] * k + g * (1 - k),
                           rgb[2] * k + b * (1 - k))
                a = k + a * (1 - k)
            a8 = round(a * 255)
            if a8 == 0:
                out.append((0, 0, 0, 0))
            else:
                out.append((round(r / a), round(g / a), round(b / a), a8))
    return out


def render16(size):
    """Palette indices (None where transparent): each pixel takes the topmost
    layer that covers most of it, so edges stay crisp in 16 colours."""
    layers = scene(size)
    out = []
    for j in range(size):
        y = (j + 0.5) / size
        for i in range(size):
            x = (i + 0.5) / size
            index = None
            for shape, _, colour in layers:
                if shape(x, y) < 0.0:
                    index = colour
            out.append(index)
    return out


# --- 256 colours -----------------------------------------------------------

def median_cut(counts, n):
    """At most n colours that stand for the weighted colour set counts."""
    boxes = [sorted(counts.items())]
    while len(boxes) < n:
        best, best_range, best_channel = None, 0, 0
        for index, colours in enumerate(boxes):
            if len(colours) < 2:
                continue
            for channel in range(3):
                values = [c[channel] for c, _ in colours]
                spread = max(values) - min(values)
                if spread > best_range:
                    best, best_range, best_channel = index, spread, channel
        if best is None:
            break
        colours = sorted(boxes.pop(best), key=lambda item: (item[0][best_channel], item[0]))
        total = sum(count for _, count in colours)
        seen, cut = 0, 1
        for k, (_, count) in enumerate(colours[:-1]):
            seen += count
            cut = k + 1
            if seen * 2 >= total:
                break
        boxes += [colours[:cut], colours[cut:]]
    palette = []
    for colours in boxes:
        total = sum(count for _, count in colours)
        palette.append(tuple(round(sum(c[ch] * count for c, count in colours) / total)
                             for ch in range(3)))
    return palette


def quantise(rgba):
    """256-colour form of an image: palette and indices (None = transparent).
    Index 0 stays black for the transparent pixels."""
    counts = {}
    for r, g, b, a in rgba:
        if a >= 128:
            counts[(r, g, b)] = counts.get((r, g, b), 0) + 1
    palette = [(0, 0, 0)] + median_cut(counts, 255)
    nearest = {}
    for colour in counts:
        nearest[colour] = min(
            range(1, len(palette)),
            key=lambda k: (2 * (palette[k][0] - colour[0]) ** 2
                           + 4 * (palette[k][1] - colour[1]) ** 2
                           + 3 * (palette[k][2] - colour[2]) ** 2, k))
    indices = [nearest[(r, g, b)] if a >= 128 else None for r, g, b, a in rgba]
    return palette, indices


# --- Encodings ---------------------------------------------------------------

def mask_rows(size, transparent):
    """The AND mask, bottom row first, rows padded to 32 bits; 1 = transparent."""
    stride = (size + 31) // 32 * 4
    data = bytearray()
    for j in reversed(range(size)):
        row = bytearray(stride)
        for i in range(size):
            if transparent[j * size + i]:
                row[i >> 3] |= 0x80 >> (i & 7)
        data += row
    return bytes(data)


def dib_indexed(size, bpp, palette, indices):
    stride = (size * bpp + 31) // 32 * 4
    xor = bytearray()
    for j in reversed(range(size)):
        row = bytearray(stride)
        for i in range(size):
            index = indices[j * size + i] or 0
            if bpp == 4:
                row[i >> 1] |= index << (4 if i % 2 == 0 else 0)
            else:
                row[i] = index
        xor += row
    mask = mask_rows(size, [index is None for index in indices])
    colours = palette + [(0, 0, 0)] * ((1 << bpp) - len(palette))
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bpp, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + b"".join(bytes((b, g, r, 0)) for r, g, b in colours) + bytes(xor) + mask


def dib_rgba(size, rgba):
    xor = bytearray()
    for j in reversed(range(size)):
        for r, g, b, a in rgba[j * size:(j + 1) * size]:
            xor += bytes((b, g, r, a))
    mask = mask_rows(size, [p[3] == 0 for p in rgba])
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(xor) + len(mask), 0, 0, 0, 0)
    return header + bytes(xor) + mask


def png(width, height, pixels, channels):
    """A PNG of 8-bit RGB (channels 3) or RGBA (channels 4) pixels."""
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body
                + struct.pack(">I", zlib.crc32(kind + body)))
    raw = bytearray()
    for j in range(height):
        raw.append(0)
        for p in pixels[j * width:(j + 1) * width]:
            raw += bytes(p[:channels])
    colour_type = 6 if channels == 4 else 2
    return (b"\x89PNG\r\n\x1a\n"
            + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9))
            + chunk(b"IEND", b""))


# --- Preview -----------------------------------------------------------------

def preview(images):
    """Each image enlarged on a checker board, then at its own size on a light
    and on a dark background."""
    cell, pad = 256, 8
    small_rows = 2
    width = len(images) * (cell + pad) + pad
    height = pad + cell + pad + small_rows * (48 + pad)
    canvas = [(255, 255, 255)] * (width * height)

    def put(x, y, colour, over):
        # colour: (r, g, b, a) with a in 0..255, composited over the canvas.
        r, g, b, a = colour
        if a == 0:
            return
        k = y * width + x
        base = over if over is not None else canvas[k]
        canvas[k] = tuple(round(c * a / 255 + d * (255 - a) / 255)
                          for c, d in zip((r, g, b), base))

    for n, (size, pixels) in enumerate(images):
        x0 = pad + n * (cell + pad)
        scale = cell // size
        offset = (cell - size * scale) // 2
        for y in range(cell):
            for x in range(cell):
                shade = 236 if (x // 16 + y // 16) % 2 else 252
                canvas[(pad + y) * width + x0 + x] = (shade, shade, shade)
        for j in range(size * scale):
            for i in range(size * scale):
                p = pixels[(j // scale) * size + i // scale]
                put(x0 + offset + i, pad + offset + j, p, None)
        if size > 48:
            continue
        for row, background in enumerate(((255, 255, 255), (48, 48, 48))):
            y0 = pad + cell + pad + row * (48 + pad)
            for y in range(48):
                for x in range(48):
                    canvas[(y0 + y) * width + x0 + x] = background
            for j in range(size):
                for i in range(size):
                    put(x0 + i, y0 + j, pixels[j * size + i], background)
    return png(width, height, canvas, 3)


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: draw_icon.py OUT_DIR\n")
        return 2
    out_dir = argv[1]
    os.makedirs(out_dir, exist_ok=True)

    truecolour = {}
    entries = []
    shown = []
    for resource_id, size, bpp in IMAGES:
        if bpp == 4:
            indices = render16(size)
            data = dib_indexed(size, 4, VGA16, indices)
            pixels = [VGA16[k] + (255,) if k is not None else (0, 0, 0, 0) for k in indices]
        else:
            if size not in truecolour:
                truecolour[size] = render(size)
            rgba = truecolour[size]
            if bpp == 8:
                palette, indices = quantise(rgba)
                data = dib_indexed(size, 8, palette, indices)
                pixels = [palette[k] + (255,) if k is not None else (0, 0, 0, 0)
                          for k in indices]
            elif size == 256:
                data = png(size, size, rgba, 4)
                pixels = rgba
            else:
                data = dib_rgba(size, rgba)
                pixels = rgba
        with open(os.path.join(out_dir, "icon-%d.bin" % resource_id), "wb") as f:
            f.write(data)
        dim = size if size < 256 else 0  # 0 stands for 256 in the directory
        entries.append(struct.pack("<BBBBHHIH", dim, dim, 16 if bpp == 4 else 0, 0, 1, bpp,
                                   len(data), resource_id))
        shown.append((size, pixels))

    with open(os.path.join(out_dir, "icon-group.bin"), "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(entries)) + b"".join(entries))
    with open(os.path.join(out_dir, "icon-preview.png"), "wb") as f:
        f.write(preview(shown))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
