#!/usr/bin/python3
"""Draws a product's launcher artwork.

    window/artwork/make_artwork.py OUT_DIR [--wordmark CORVESSA] [--seed N]

writes into OUT_DIR:
  background.png  570 x 280, 8-bit palette: a night scene of mountain ranges
                  under a moon, the product's emblem and word mark in the upper
                  half, a dark band at the bottom for the progress bar and the
                  status line, a one-pixel grey frame
  close.png       16 x 16, 4-bit palette: grey cross on dark navy
  minimise.png    16 x 16, 4-bit palette: grey bar (rows 7 and 8) on dark navy
  icon.ico        one 34 x 34 image, 32 bits per pixel, opaque: the emblem in
                  white on black with a thin grey frame

Everything is drawn here from shapes and the system's DejaVu fonts, at three
times the size and scaled down, so edges are smooth. The output is the same
for the same arguments, so the files can be checked in and remade at will.
"""

import argparse
import math
import os
import random
import struct
import sys

from PIL import Image, ImageChops, ImageDraw, ImageFilter, ImageFont

WIDTH, HEIGHT = 570, 280
SCALE = 3
# Where the window draws the bar (y 200..210) and the status line
# (y 215..235): everything from here down is a calm dark band.
BAND_TOP = 186
NAVY = (16, 21, 32)           # title-button ground, matches the sky behind them
BAND = (13, 16, 22)
FRAME = (88, 92, 100)
AMBER = (252, 176, 4)         # the progress bar's fill colour, used as accent
# Colours the palette must hold exactly.
EXACT = (FRAME, BAND, NAVY, AMBER, (214, 152, 10), (160, 118, 30), (96, 78, 40),
         (250, 251, 253), (232, 236, 242), (212, 218, 228), (178, 188, 202), (140, 150, 166))
SERIF_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf"
SANS = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"


def lerp(a, b, t):
    return tuple(int(round(x + (y - x) * t)) for x, y in zip(a, b))


def vertical_gradient(size, stops):
    """stops: [(y fraction, rgb), ...] ascending."""
    w, h = size
    column = Image.new("RGB", (1, h))
    px = column.load()
    for y in range(h):
        f = y / max(h - 1, 1)
        for (f0, c0), (f1, c1) in zip(stops, stops[1:]):
            if f0 <= f <= f1:
                px[0, y] = lerp(c0, c1, (f - f0) / max(f1 - f0, 1e-9))
                break
    return column.resize((w, h))


def radial_glow(size, centre, radius, colour, strength):
    """A soft round light, as an RGB layer to add."""
    w, h = size
    mask = Image.new("L", size, 0)
    d = ImageDraw.Draw(mask)
    steps = 40
    for i in range(steps, 0, -1):
        r = radius * i / steps
        v = int(255 * strength * (1 - i / steps) ** 2)
        d.ellipse([centre[0] - r, centre[1] - r, centre[0] + r, centre[1] + r], fill=v)
    mask = mask.filter(ImageFilter.GaussianBlur(radius / 12))
    layer = Image.new("RGB", size, colour)
    black = Image.new("RGB", size, (0, 0, 0))
    return Image.composite(layer, black, mask)


def ridge(rng, width, base, amplitude, roughness, seed_points=9):
    """A mountain ridge line: midpoint displacement over a few peaks."""
    points = [(0, base + rng.uniform(-amplitude, amplitude) * 0.3)]
    for i in range(1, seed_points):
        x = width * i / seed_points
        points.append((x, base - rng.uniform(0.2, 1.0) * amplitude))
    points.append((width, base + rng.uniform(-amplitude, amplitude) * 0.3))
    for _ in range(6):
        refined = []
        for (x0, y0), (x1, y1) in zip(points, points[1:]):
            refined.append((x0, y0))
            span = x1 - x0
            refined.append(((x0 + x1) / 2, (y0 + y1) / 2 + rng.uniform(-1, 1) * span * roughness))
        refined.append(points[-1])
        points = refined
    return points


def fill_below(draw, points, bottom, colour):
    draw.polygon(points + [(points[-1][0], bottom), (points[0][0], bottom)], fill=colour)


def pine(draw, x, ground, height, colour):
    """A spruce silhouette of stacked tiers."""
    tiers = 5
    for i in range(tiers):
        top = ground - height + height * i / tiers * 0.8
        half = height * (0.12 + 0.1 * i / tiers)
        bottom = top + height * 0.34
        draw.polygon([(x, top), (x + half, bottom), (x - half, bottom)], fill=colour)
    draw.rectangle([x - height * 0.02, ground - height * 0.2, x + height * 0.02, ground], fill=colour)


def emblem(size, fg, accent=None):
    """The product's mark: a crescent 'C' around a four-pointed star, in a
    thin ring. Drawn on a transparent square of `size` pixels."""
    img = Image.new("RGBA", (size, size), (0, 0, 0, 0))
    d = ImageDraw.Draw(img)
    c = size / 2
    ring_w = max(1, size * 0.035)
    r_ring = size * 0.48
    d.ellipse([c - r_ring, c - r_ring, c + r_ring, c + r_ring], outline=fg, width=int(round(ring_w)))

    # Crescent: a disc with a second, offset disc cut out of it.
    r_outer = size * 0.36
    crescent = Image.new("L", (size, size), 0)
    cd = ImageDraw.Draw(crescent)
    cd.ellipse([c - r_outer, c - r_outer, c + r_outer, c + r_outer], fill=255)
    off = size * 0.13
    r_cut = r_outer * 0.86
    cd.ellipse([c - r_cut + off, c - r_cut - off * 0.15, c + r_cut + off, c + r_cut - off * 0.15], fill=0)
    img.paste(Image.new("RGBA", (size, size), fg), (0, 0), crescent)

    # Four-pointed star in the crescent's opening.
    sx, sy = c + size * 0.08, c - size * 0.02
    long_r, short_r = size * 0.2, size * 0.045
    star = []
    for k in range(8):
        a = -math.pi / 2 + k * math.pi / 4
        r = long_r if k % 2 == 0 else short_r
        star.append((sx + r * math.cos(a), sy + r * math.sin(a)))
    d.polygon(star, fill=accent or fg)
    return img


def spaced_text(draw, centre_x, top, text, font, fill, tracking):
    widths = [draw.textlength(ch, font=font) for ch in text]
    total = sum(widths) + tracking * (len(text) - 1)
    x = centre_x - total / 2
    for ch, w in zip(text, widths):
        draw.text((x, top), ch, font=font, fill=fill)
        x += w + tracking
    return total


def draw_background(wordmark, seed):
    rng = random.Random(seed)
    W, H = WIDTH * SCALE, HEIGHT * SCALE
    band_top = BAND_TOP * SCALE

    sky = vertical_gradient((W, H), [
        (0.0, NAVY),
        (0.35, (24, 33, 49)),
        (0.62, (38, 50, 68)),
        (1.0, (30, 38, 52)),
    ])

    # Moonlight behind the emblem.
    moon_centre = (W * 0.5, H * 0.30)
    sky = ImageChops.add(sky, radial_glow((W, H), moon_centre, H * 0.62, (70, 88, 112), 0.55))

    # Stars, fewer near the glow.
    stars = ImageDraw.Draw(sky)
    for _ in range(260):
        x, y = rng.uniform(0, W), rng.uniform(0, H * 0.55)
        if math.hypot(x - moon_centre[0], y - moon_centre[1]) < H * 0.3:
            continue
        b = rng.randint(90, 200)
        r = rng.choice([1, 1, 1, 2]) * SCALE * 0.45
        stars.ellipse([x - r, y - r, x + r, y + r], fill=(b, b + 8 if b < 247 else 255, min(255, b + 25)))

    land = ImageDraw.Draw(sky)
    # Three ranges, paler (hazier) the farther away.
    ranges = [
        (H * 0.60, H * 0.20, 0.22, (47, 60, 79)),
        (H * 0.66, H * 0.15, 0.26, (34, 44, 60)),
        (H * 0.70, H * 0.10, 0.30, (24, 31, 43)),
    ]
    for base, amplitude, roughness, colour in ranges:
        fill_below(land, ridge(rng, W, base, amplitude, roughness), H, colour)
        # A band of mist at the foot of each range.
        mist = Image.new("L", (W, H), 0)
        md = ImageDraw.Draw(mist)
        md.rectangle([0, base - H * 0.01, W, base + H * 0.05], fill=38)
        mist = mist.filter(ImageFilter.GaussianBlur(H * 0.025))
        sky = Image.composite(Image.new("RGB", (W, H), (96, 112, 134)), sky, mist)
        land = ImageDraw.Draw(sky)

    # Forest on the near slopes, darkest, framing the middle.
    forest = (15, 19, 26)
    ground = H * 0.74
    for side in (0, 1):
        for i in range(34):
            t = rng.random() ** 1.6
            x = (t * W * 0.3) if side == 0 else (W - t * W * 0.3)
            h = H * (0.10 + 0.2 * (1 - t)) * rng.uniform(0.7, 1.1)
            pine(land, x, ground + rng.uniform(0, H * 0.04), h, forest)
    land.rectangle([0, ground, W, H], fill=forest)

    # The dark band: fades in over the forest's foot, then flat.
    band = vertical_gradient((W, H), [(0.0, BAND), (1.0, BAND)])
    fade = Image.new("L", (W, H), 0)
    fd = ImageDraw.Draw(fade)
    fade_h = 16 * SCALE
    for y in range(band_top - fade_h, H):
        fd.line([(0, y), (W, y)], fill=min(255, int(255 * (y - (band_top - fade_h)) / fade_h)))
    sky = Image.composite(band, sky, fade)

    # A hairline of amber light over the band, fading out at both ends.
    line = Image.new("L", (W, H), 0)
    ld = ImageDraw.Draw(line)
    for x in range(int(W * 0.12), int(W * 0.88)):
        t = (x - W * 0.12) / (W * 0.76)
        ld.point((x, band_top + 2 * SCALE), fill=int(150 * math.sin(math.pi * t)))
    line = line.filter(ImageFilter.GaussianBlur(SCALE * 0.6))
    sky = Image.composite(Image.new("RGB", (W, H), AMBER), sky, line)

    # Emblem and word mark, centred in the upper half.
    mark_size = int(H * 0.27)
    mark = emblem(mark_size, (232, 236, 242, 255), AMBER + (255,))
    glow = Image.new("RGBA", (W, H), (0, 0, 0, 0))
    mark_pos = (int(W / 2 - mark_size / 2), int(H * 0.07))
    glow.paste(mark, mark_pos, mark)
    halo = glow.split()[3].filter(ImageFilter.GaussianBlur(SCALE * 6))
    sky = Image.composite(Image.new("RGB", (W, H), (120, 150, 190)), sky, halo.point(lambda v: v * 0.35))
    sky.paste(mark.convert("RGB"), mark_pos, mark)

    text_layer = Image.new("L", (W, H), 0)
    td = ImageDraw.Draw(text_layer)
    font = ImageFont.truetype(SERIF_BOLD, int(H * 0.115))
    text_top = int(H * 0.37)
    total = spaced_text(td, W / 2, text_top, wordmark, font, 255, tracking=H * 0.028)
    # Word-mark shadow, then the letters in pale silver.
    shadow = text_layer.filter(ImageFilter.GaussianBlur(SCALE * 2.5))
    sky = Image.composite(Image.new("RGB", (W, H), (5, 7, 10)), sky, shadow.point(lambda v: v * 0.8))
    letters = vertical_gradient((W, H), [(0.0, (250, 251, 253)), (0.38, (250, 251, 253)),
                                         (0.47, (178, 188, 202)), (1.0, (178, 188, 202))])
    sky = Image.composite(letters, sky, text_layer)

    # Rules either side of a small tag line under the word mark.
    tag_font = ImageFont.truetype(SANS, int(H * 0.036))
    tag_top = int(H * 0.53)
    tag_layer = Image.new("L", (W, H), 0)
    tg = ImageDraw.Draw(tag_layer)
    tag_w = spaced_text(tg, W / 2, tag_top, "LAUNCHER", tag_font, 210, tracking=H * 0.014)
    rule_y = tag_top + H * 0.021
    gap = tag_w / 2 + H * 0.03
    half = total / 2
    tg.line([(W / 2 - half, rule_y), (W / 2 - gap, rule_y)], fill=150, width=SCALE)
    tg.line([(W / 2 + gap, rule_y), (W / 2 + half, rule_y)], fill=150, width=SCALE)
    sky = Image.composite(Image.new("RGB", (W, H), AMBER), sky, tag_layer)

    small = sky.resize((WIDTH, HEIGHT), Image.LANCZOS)

    # Behind the title buttons the ground is the buttons' own navy, so that
    # their squares do not show.
    d = ImageDraw.Draw(small)
    d.rectangle([0, 0, WIDTH - 1, HEIGHT - 1], outline=FRAME)

    # Palette image: an adaptive palette for the scene plus the exact colours
    # that must survive (frame, band, navy, the amber of the mark), dithered
    # so the sky's gradients do not band.
    adaptive = small.quantize(colors=96 - len(EXACT), method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    colours = [tuple(adaptive.getpalette()[i:i + 3]) for i in range(0, 3 * (96 - len(EXACT)), 3)]
    palette = Image.new("P", (1, 1))
    flat = [v for c in colours + list(EXACT) for v in c]
    palette.putpalette(flat + flat[:3] * (256 - len(flat) // 3))
    quantised = small.quantize(palette=palette, dither=Image.Dither.FLOYDSTEINBERG)
    # Keep only the entries in use, so the file says how many colours it has.
    used = sorted({i for _, i in quantised.getcolors(256)})
    quantised = quantised.remap_palette(used)
    quantised.putpalette(quantised.getpalette()[:3 * len(used)])
    # The frame and the band keep their exact colours, without dither noise.
    return fix_exact(quantised, small)


def fix_exact(quantised, reference):
    """Put the one-pixel frame and the flat band back without dither noise."""
    pal = quantised.getpalette()[: 3 * 256]
    entries = [tuple(pal[i:i + 3]) for i in range(0, len(pal), 3)]

    def nearest(rgb):
        return min(range(len(entries)), key=lambda i: sum((a - b) ** 2 for a, b in zip(entries[i], rgb)))

    px = quantised.load()
    frame_i = nearest(FRAME)
    band_i = nearest(BAND)
    for x in range(WIDTH):
        px[x, 0] = px[x, HEIGHT - 1] = frame_i
    for y in range(HEIGHT):
        px[0, y] = px[WIDTH - 1, y] = frame_i
    for y in range(BAND_TOP + 4, HEIGHT - 1):
        for x in range(1, WIDTH - 1):
            if reference.getpixel((x, y)) == BAND:
                px[x, y] = band_i
    return quantised


def button(kind):
    """A 16 x 16 title button drawn at 8x and reduced to a 4-bit palette."""
    s = 16 * 8
    img = Image.new("RGB", (s, s), NAVY)
    d = ImageDraw.Draw(img)
    grey = (170, 176, 186)
    if kind == "close":
        inset, w = 4 * 8, 1.3 * 8
        d.line([(inset, inset), (s - inset, s - inset)], fill=grey, width=int(w))
        d.line([(inset, s - inset), (s - inset, inset)], fill=grey, width=int(w))
        small = img.resize((16, 16), Image.LANCZOS)
        return small.quantize(colors=12, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)
    # Minimise: a bar two pixels thick across the full width, rows 7 and 8.
    small = Image.new("RGB", (16, 16), NAVY)
    ImageDraw.Draw(small).rectangle([0, 7, 15, 8], fill=grey)
    return small.quantize(colors=2, method=Image.Quantize.MEDIANCUT, dither=Image.Dither.NONE)


def icon_image():
    """34 x 34: the emblem in white on black inside a thin grey frame."""
    s = 34 * 8
    img = Image.new("RGB", (s, s), (0, 0, 0))
    mark = emblem(int(s * 0.86), (255, 255, 255, 255))
    pos = ((s - mark.width) // 2, (s - mark.height) // 2)
    img.paste(mark.convert("RGB"), pos, mark)
    small = img.resize((34, 34), Image.LANCZOS)
    ImageDraw.Draw(small).rectangle([0, 0, 33, 33], outline=(128, 128, 128))
    return small


def write_ico(path, rgb):
    """An icon file with one 32-bit image, every alpha 255: an icon
    directory, one entry, and a bottom-up DIB with its AND mask."""
    w, h = rgb.size
    xor = bytearray()
    for y in range(h - 1, -1, -1):
        for x in range(w):
            r, g, b = rgb.getpixel((x, y))
            xor += bytes((b, g, r, 255))
    mask_row = ((w + 31) // 32) * 4
    and_mask = bytes(mask_row * h)  # all zero: every pixel shows
    header = struct.pack("<IiiHHIIiiII", 40, w, h * 2, 1, 32, 0, len(xor) + len(and_mask), 0, 0, 0, 0)
    image = header + bytes(xor) + and_mask
    directory = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", w, h, 0, 0, 1, 32, len(image), 6 + 16)
    with open(path, "wb") as f:
        f.write(directory + entry + image)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("out_dir")
    parser.add_argument("--wordmark", default="CORVESSA")
    parser.add_argument("--seed", type=int, default=7)
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)

    background = draw_background(args.wordmark, args.seed)
    background.save(os.path.join(args.out_dir, "background.png"), optimize=True)
    button("close").save(os.path.join(args.out_dir, "close.png"), bits=4, optimize=True)
    button("minimise").save(os.path.join(args.out_dir, "minimise.png"), bits=4, optimize=True)
    write_ico(os.path.join(args.out_dir, "icon.ico"), icon_image())
    for name in ("background.png", "close.png", "minimise.png", "icon.ico"):
        print(f"{name}: {os.path.getsize(os.path.join(args.out_dir, name))} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
