"""Which grid points a polygon covers, by Shapely: the reference for mapclick's
polygon test. Run with Debian's python3 (python3-shapely).

Input, one polygon a line: "x1 y1 x2 y2 ... | xmin ymin xmax ymax step".
Output, one line a polygon: "0" or "1" for every grid point, rows of growing
y, each row of growing x.

A simple ring is a Shapely polygon as it stands. A ring that crosses or
overlaps itself is taken by the even-odd rule: its region is made of the
faces that lie in an odd number of the triangles fanning out from its first
vertex (a point lies in an odd number of them exactly when the ring winds
round it an odd number of times), and its boundary is the ring itself.
"""
import sys

from shapely.geometry import LineString, Point, Polygon
from shapely.ops import polygonize, unary_union
from shapely.prepared import prep


def region_of(ring):
    if len(set(ring)) < 3:
        return Polygon()
    polygon = Polygon(ring)
    if polygon.is_valid:
        return polygon
    # Cut the plane along the ring and the fan's diagonals: no line crosses a
    # face then, so a point inside a face is inside or outside each triangle
    # without doubt, and the face's parity is that of its count.
    triangles = [Polygon([ring[0], a, b]) for a, b in zip(ring[1:], ring[2:])]
    triangles = [t for t in triangles if t.area > 0]
    lines = [LineString([a, b]) for a, b in zip(ring, ring[1:] + ring[:1]) if a != b]
    lines += [LineString([ring[0], a]) for a in ring[1:] if a != ring[0]]
    odd = []
    for face in polygonize(unary_union(lines)):
        inner = face.representative_point()
        if sum(1 for t in triangles if t.contains(inner)) % 2:
            odd.append(face)
    return unary_union(odd) if odd else Polygon()


def covered(line):
    ring_text, grid_text = line.split("|")
    numbers = [int(n) for n in ring_text.split()]
    ring = list(zip(numbers[0::2], numbers[1::2]))
    xmin, ymin, xmax, ymax, step = (int(n) for n in grid_text.split())
    region = prep(region_of(ring))
    # A single point is no polygon: it covers nothing, not even itself.
    boundary = prep(LineString(ring + [ring[0]])) if len(set(ring)) > 1 else None
    bits = []
    for y in range(ymin, ymax + 1, step):
        for x in range(xmin, xmax + 1, step):
            point = Point(x, y)
            inside = region.covers(point) or (boundary is not None and boundary.covers(point))
            bits.append("1" if inside else "0")
    return "".join(bits)


def main():
    with open(sys.argv[1]) as source, open(sys.argv[2], "w") as target:
        for line in source:
            if line.strip():
                target.write(covered(line) + "\n")


if __name__ == "__main__":
    main()
