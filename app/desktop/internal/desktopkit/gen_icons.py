#!/usr/bin/env python3
"""Draws the kits' icons as single filled paths on a 24 x 24 grid and writes them as C++ tables.

Each icon is a union of simple shapes (filled polygons, strokes with round caps, rings); holes are
wound the other way so the nonzero rule cuts them out.

usage: gen_icons.py desktop_out.cpp base_out.cpp
"""
import math
import sys

SEG = 24


def area(pts):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(pts, pts[1:] + pts[:1])) / 2


def orient(pts, hole=False):
    a = area(pts)
    if (a < 0) != hole:
        pts = pts[::-1]
    return pts


def fmt(v):
    s = f"{v:.2f}".rstrip("0").rstrip(".")
    return "0" if s in ("-0", "") else s


def path(pts):
    return "M" + " L".join(f"{fmt(x)} {fmt(y)}" for x, y in pts) + "Z"


def circle_pts(cx, cy, r, n=SEG, a0=0.0, a1=2 * math.pi):
    full = abs(a1 - a0 - 2 * math.pi) < 1e-9
    count = n if full else max(2, int(n * abs(a1 - a0) / (2 * math.pi)) + 1)
    step = (a1 - a0) / (count if full else count - 1)
    return [(cx + r * math.cos(a0 + i * step), cy + r * math.sin(a0 + i * step)) for i in range(count)]


class Icon:
    def __init__(self):
        self.parts = []

    def poly(self, pts, hole=False):
        self.parts.append(path(orient(list(pts), hole)))
        return self

    def rect(self, x, y, w, h, hole=False):
        return self.poly([(x, y), (x + w, y), (x + w, y + h), (x, y + h)], hole)

    def rrect_pts(self, x, y, w, h, r):
        r = min(r, w / 2, h / 2)
        pts = []
        for cx, cy, a in ((x + w - r, y + r, -math.pi / 2), (x + w - r, y + h - r, 0),
                          (x + r, y + h - r, math.pi / 2), (x + r, y + r, math.pi)):
            pts += circle_pts(cx, cy, r, 24, a, a + math.pi / 2)
        return pts

    def rrect(self, x, y, w, h, r, hole=False):
        return self.poly(self.rrect_pts(x, y, w, h, r), hole)

    def frame(self, x, y, w, h, r, t):
        """A rounded rectangle outline of thickness t."""
        self.rrect(x, y, w, h, r)
        return self.rrect(x + t, y + t, w - 2 * t, h - 2 * t, max(0, r - t), hole=True)

    def circle(self, cx, cy, r, hole=False):
        return self.poly(circle_pts(cx, cy, r), hole)

    def ring(self, cx, cy, r, t):
        self.circle(cx, cy, r)
        return self.circle(cx, cy, r - t, hole=True)

    def line(self, x0, y0, x1, y1, w=2, caps=True):
        dx, dy = x1 - x0, y1 - y0
        n = math.hypot(dx, dy) or 1
        ox, oy = -dy / n * w / 2, dx / n * w / 2
        self.poly([(x0 + ox, y0 + oy), (x1 + ox, y1 + oy), (x1 - ox, y1 - oy), (x0 - ox, y0 - oy)])
        if caps:
            self.circle(x0, y0, w / 2)
            self.circle(x1, y1, w / 2)
        return self

    def polyline(self, pts, w=2):
        for a, b in zip(pts, pts[1:]):
            self.line(*a, *b, w)
        return self

    def arc(self, cx, cy, r, a0, a1, w=2):
        pts = circle_pts(cx, cy, r, 32, math.radians(a0), math.radians(a1))
        return self.polyline(pts, w)

    def text(self):
        return " ".join(self.parts)


def I():
    return Icon()


def gear(teeth=8, r_out=9.5, r_in=7.2, hole=3):
    pts = []
    for i in range(teeth * 4):
        a = 2 * math.pi * i / (teeth * 4)
        r = r_out if (i % 4) in (0, 1) else r_in
        pts.append((12 + r * math.cos(a), 12 + r * math.sin(a)))
    return I().poly(pts).circle(12, 12, hole, hole=True)


def hexagon(r=9, t=2):
    outer = [(12 + r * math.cos(math.radians(60 * i + 30)), 12 + r * math.sin(math.radians(60 * i + 30))) for i in range(6)]
    inner = [(12 + (r - t) * math.cos(math.radians(60 * i + 30)), 12 + (r - t) * math.sin(math.radians(60 * i + 30))) for i in range(6)]
    return I().poly(outer).poly(inner, hole=True)


DESKTOP = {
    "plus": I().line(12, 5, 12, 19).line(5, 12, 19, 12),
    "minus": I().line(5, 12, 19, 12),
    "close": I().line(6, 6, 18, 18).line(18, 6, 6, 18),
    "check": I().polyline([(5, 12.5), (10, 17.5), (19, 7)]),
    "chevronDown": I().polyline([(6, 9), (12, 15), (18, 9)]),
    "chevronRight": I().polyline([(9, 6), (15, 12), (9, 18)]),
    "chevronLeft": I().polyline([(15, 6), (9, 12), (15, 18)]),
    "arrowRight": I().line(4, 12, 19, 12).polyline([(13, 6), (19, 12), (13, 18)]),
    "message": I().frame(3, 4, 18, 14, 3, 2).poly([(7, 17), (11, 17), (7, 21)]),
    "codeBrackets": I().polyline([(8, 7), (3, 12), (8, 17)]).polyline([(16, 7), (21, 12), (16, 17)]).line(14, 5, 10, 19),
    "copy": I().frame(8, 8, 13, 13, 2, 2).polyline([(16, 5), (16, 3), (3, 3), (3, 16), (5, 16)]),
    "trash": I().line(3, 6, 21, 6).rect(9, 2, 6, 2).frame(5, 6, 14, 16, 2, 2).line(10, 10, 10, 17, 1.6).line(14, 10, 14, 17, 1.6),
    "desktop": I().frame(2, 3, 20, 14, 2, 2).rect(11, 17, 2, 3).line(7, 21, 17, 21),
    "devices": I().frame(2, 4, 14, 11, 1.5, 2).line(2, 19, 14, 19).frame(16, 8, 6, 13, 1.5, 1.8),
    "download": I().line(12, 3, 12, 15).polyline([(7, 10), (12, 15), (17, 10)]).line(4, 20, 20, 20),
    "pencil": I().poly([(15, 4), (20, 9), (9, 20), (4, 20), (4, 15)]).poly([(15, 7), (17, 9), (8, 18), (6, 18), (6, 16)], hole=True),
    "doc": I().poly([(5, 2), (14, 2), (20, 8), (20, 22), (4, 22), (4, 2)]).poly([(6, 4), (13, 4), (13, 9), (18, 9), (18, 20), (6, 20)], hole=True),
    "filter": I().poly([(3, 4), (21, 4), (14, 13), (14, 20), (10, 22), (10, 13)]),
    "folder": I().poly([(2, 4), (10, 4), (12, 6), (22, 6), (22, 20), (2, 20)]).rect(4, 8, 16, 10, hole=True),
    "cog": gear(),
    "gear": gear(6, 10, 8.2, 3.2),
    "globe": I().ring(12, 12, 10, 2).line(3, 12, 21, 12, 1.6).line(12, 3, 12, 21, 1.6).arc(12, 12, 10, -60, 60, 0.01).poly(circle_pts(12, 12, 4.2)[::-1]).circle(12, 12, 2.6, hole=True),
    "grid": I().rrect(3, 3, 8, 8, 1.5).rrect(13, 3, 8, 8, 1.5).rrect(3, 13, 8, 8, 1.5).rrect(13, 13, 8, 8, 1.5),
    "history": I().arc(12, 12, 9, -150, 180).polyline([(12, 7), (12, 12), (15, 14)]).poly([(1, 6), (5, 11), (7, 5)]),
    "picture": I().frame(2, 4, 20, 16, 2, 2).poly([(4, 18), (9, 11), (13, 16), (16, 13), (20, 18)]).circle(16, 8.5, 1.8),
    "info": I().ring(12, 12, 10, 2).rect(11, 10, 2, 7).circle(12, 7.5, 1.3),
    "keyboard": I().frame(2, 5, 20, 14, 2, 2).rect(5, 8, 2, 2).rect(9, 8, 2, 2).rect(13, 8, 2, 2).rect(17, 8, 2, 2).rect(7, 14, 10, 2),
    "chain": I().line(10, 14, 14, 10).arc(8, 16, 4, 45, 315).arc(16, 8, 4, -135, 135),
    "list": I().line(8, 6, 21, 6).line(8, 12, 21, 12).line(8, 18, 21, 18).circle(4, 6, 1.4).circle(4, 12, 1.4).circle(4, 18, 1.4),
    "lock": I().frame(4, 10, 16, 12, 2, 2).arc(12, 9, 4.5, 180, 360).line(7.5, 9, 7.5, 10.5).line(16.5, 9, 16.5, 10.5).rect(11, 14, 2, 4),
    "lockOpen": I().frame(4, 10, 16, 12, 2, 2).arc(12, 7, 4.5, 180, 360).line(7.5, 7, 7.5, 10.5).rect(11, 14, 2, 4),
    "maximize": I().frame(4, 4, 16, 16, 2, 2),
    "merge": I().polyline([(6, 3), (6, 9), (12, 15), (12, 21)]).polyline([(18, 3), (18, 9), (12, 15)]),
    "moon": I().poly(circle_pts(12, 12, 9)).circle(16, 8, 7, hole=True),
    "more": I().circle(5, 12, 2).circle(12, 12, 2).circle(19, 12, 2),
    "osAndroid": I().poly(circle_pts(12, 12, 7, 24, math.pi, 2 * math.pi) + [(19, 12)]).rect(5, 13, 14, 7).line(8, 3, 9.5, 6, 1.4).line(16, 3, 14.5, 6, 1.4).circle(9, 9.5, 1, hole=True).circle(15, 9.5, 1, hole=True),
    "osIOS": I().poly(circle_pts(12, 14, 7.5)).circle(19, 11, 3, hole=True).poly([(12, 7), (14, 3), (16, 3), (14, 7)]),
    "osLinux": I().poly(circle_pts(12, 9, 5)).poly([(7, 10), (17, 10), (20, 20), (4, 20)]).circle(12, 15, 3.5, hole=True).circle(10, 8, 1, hole=True).circle(14, 8, 1, hole=True),
    "osMacOS": I().frame(2, 3, 20, 18, 3, 2).line(12, 3, 10, 13, 1.6).line(10, 13, 12, 13, 1.6).arc(12, 12, 5, 30, 150, 1.6),
    "osWindows": I().rect(3, 3, 8, 8).rect(13, 3, 8, 8).rect(3, 13, 8, 8).rect(13, 13, 8, 8),
    "box": I().poly([(12, 2), (21, 7), (21, 17), (12, 22), (3, 17), (3, 7)]).poly([(12, 4.3), (19, 8.2), (19, 15.8), (12, 19.7), (5, 15.8), (5, 8.2)], hole=True).polyline([(4, 7.5), (12, 12), (20, 7.5)], 1.8).line(12, 12, 12, 21, 1.8),
    "phone": I().frame(6, 2, 12, 20, 2.5, 2).rect(10, 18, 4, 1.5),
    "tablet": I().frame(4, 2, 16, 20, 2.5, 2).rect(10, 18, 4, 1.5),
    "pin": I().poly([(9, 3), (15, 3), (15, 10), (18, 14), (6, 14), (9, 10)]).line(12, 14, 12, 21),
    "puzzle": I().rrect(4, 7, 13, 13, 2).circle(10.5, 5.5, 2.5).circle(18.5, 13.5, 2.5),
    "flash": I().poly([(13, 2), (5, 14), (11, 14), (10, 22), (19, 9), (13, 9)]),
    "retry": I().arc(12, 12, 8, -60, 240).poly([(17, 2), (21, 8), (14, 9)]),
    "search": I().ring(10.5, 10.5, 7.5, 2).line(16, 16, 21, 21),
    "shield": I().poly([(12, 2), (20, 5), (20, 11), (12, 22), (4, 11), (4, 5)]).poly([(12, 4.2), (18, 6.4), (18, 10.6), (12, 19), (6, 10.6), (6, 6.4)], hole=True),
    "sidebar": I().frame(2, 4, 20, 16, 2, 2).rect(8, 5, 2, 14),
    "sun": I().circle(12, 12, 4.5).line(12, 1.5, 12, 3.5).line(12, 20.5, 12, 22.5).line(1.5, 12, 3.5, 12).line(20.5, 12, 22.5, 12).line(4.6, 4.6, 6, 6).line(18, 18, 19.4, 19.4).line(4.6, 19.4, 6, 18).line(18, 6, 19.4, 4.6),
    "tag": I().poly([(3, 3), (12, 3), (21, 12), (12, 21), (3, 12)]).circle(8, 8, 1.8, hole=True),
    "textLines": I().line(4, 6, 20, 6).line(4, 11, 20, 11).line(4, 16, 14, 16),
    "unknown": I().ring(12, 12, 10, 2).arc(12, 9.5, 3.2, 180, 405).line(12, 12.7, 12, 14.2).circle(12, 17.3, 1.3),
    "arrowUpCircle": I().ring(12, 12, 10, 2).line(12, 17, 12, 8).polyline([(8, 11), (12, 7), (16, 11)]),
    "warning": I().poly([(12, 2), (23, 21), (1, 21)]).poly([(12, 6), (19.5, 19), (4.5, 19)], hole=True).rect(11, 10, 2, 5).circle(12, 17, 1.2),
}

BASE = {
    "check": DESKTOP["check"],
    "close": DESKTOP["close"],
    "eye": I().poly(circle_pts(12, 12, 10, 32, math.pi * 1.2, math.pi * 1.8) + circle_pts(12, 12, 10, 32, math.pi * 0.2, math.pi * 0.8)).circle(12, 12, 5.5, hole=True).circle(12, 12, 3),
    "settings": hexagon().line(7, 17, 17, 7),
    "user": I().circle(12, 7.5, 4.5).poly(circle_pts(12, 21, 8, 24, math.pi, 2 * math.pi)),
    "chevron-down": I().polyline([(3, 6), (8, 11), (13, 6)], 2),  # drawn on a 16 grid
}

STATUS = {
    "neutral": I().poly([(12, 2.5), (17.5, 6), (18, 15), (20, 18), (4, 18), (6, 15), (6.5, 6)]).circle(12, 20, 2.2),
    "information": DESKTOP["info"],
    "success": I().ring(12, 12, 10, 2).polyline([(7.5, 12), (10.5, 15), (16.5, 9)]),
    "warning": DESKTOP["warning"],
    "error": I().ring(12, 12, 10, 2).rect(11, 6.5, 2, 7).circle(12, 16.8, 1.3),
}


def table(name, icons):
    rows = [f'    {{"{k}", "{v.text()}"}},' for k, v in icons.items()]
    return [f"constexpr IconPath {name}[] = {{"] + rows + ["};"]


def write(out, header, namespace, tables):
    o = ["// Generated by app/desktop/internal/desktopkit/gen_icons.py. Do not edit.",
         f'#include "{header}"', "", f"namespace {namespace} {{", "namespace {", ""]
    for name, icons in tables:
        o += table(name, icons)
    o += ["", "}  // namespace", ""]
    for name, _ in tables:
        fn = name[1:]
        o.append(f"std::span<const IconPath> {fn}() {{ return {name}; }}")
    o += ["", f"}}  // namespace {namespace}", ""]
    with open(out, "w", encoding="utf-8") as f:
        f.write("\n".join(o))


def main():
    assert len(DESKTOP) == 56, len(DESKTOP)
    write(sys.argv[1], "app/desktop/internal/desktopkit/icons_gen.h", "zuvi::desktopkit::gen",
          [("kGlyphs", DESKTOP)])
    write(sys.argv[2], "app/desktop/vadorir/icons_gen.h", "zuvi::vadorir::gen",
          [("kBaseIcons", BASE), ("kStatusIcons", STATUS)])


if __name__ == "__main__":
    main()
