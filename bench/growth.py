#!/usr/bin/python3
"""Prints one growth line of bench/run: how a cost grows with its input.

  growth.py NAME UNIT SIZE=KAVEL_NS ...
  growth.py --floor LABEL NAME UNIT SIZE=KAVEL_NS/FLOOR_NS ...

Three sizes or more, ascending; times in nanoseconds.

For each step from one size to the next the cost per unit is the added time
over the added units, so a fixed cost such as process start-up drops out.
The series is linear when no step costs more per unit than 1.5 times the
first step did: a cost of n log n or n squared over steps of ten exceeds it.
Where noise leaves the first step no positive cost, the later steps are
judged against the mean cost per unit at the second size, which is no less
than the cost per unit of a linear series with a fixed cost.
FLOOR_NS is the same input through the floor program LABEL, whose costs per
unit are printed beside kavel's so that a growth of the system's own shows
as such.
"""

import sys

LINEAR_TOLERANCE = 1.5


def show(ns):
    if abs(ns) >= 1e6:
        return f"{ns / 1e6:.2f} ms"
    if abs(ns) >= 1e3:
        return f"{ns / 1e3:.2f} us"
    return f"{ns:.0f} ns"


def per_unit(points):
    """The cost per unit of each step between consecutive (size, ns) points."""
    return [(t1 - t0) / (n1 - n0) for (n0, t0), (n1, t1) in zip(points, points[1:])]


def reference_cost(points, steps):
    """The cost per unit the later steps are judged against, and whether it
    is the mean at the second size rather than the first step."""
    if steps[0] > 0:
        return steps[0], False
    size, ns = points[1]
    return ns / size, True


def growth_line(name, unit, kavel, floor_label=None, floor=None):
    """kavel and floor: lists of (size, ns), sizes ascending."""
    steps = per_unit(kavel)
    line = (f"growth, {name}: kavel " + ", ".join(f"{show(t)} at {n:,}" for n, t in kavel)
            + f"; per {unit} " + " then ".join(show(s) for s in steps))
    if steps[0] > 0:
        line += f" (last step x{steps[-1] / steps[0]:.2f})"
    if floor:
        line += f"; {floor_label} per {unit} " + " then ".join(show(s) for s in per_unit(floor))
    reference, is_mean = reference_cost(kavel, steps)
    linear = all(step <= LINEAR_TOLERANCE * reference for step in steps[1:])
    line += f"; linear: {'yes' if linear else 'NO'}"
    if is_mean:
        line += f" (the first step is lost in the noise: judged against the mean at {kavel[1][0]:,})"
    return line


def main():
    args = sys.argv[1:]
    floor_label = None
    if args[:1] == ["--floor"]:
        floor_label, args = args[1], args[2:]
    if len(args) < 5:
        sys.exit("usage: growth.py [--floor LABEL] NAME UNIT SIZE=KAVEL_NS[/FLOOR_NS] ...")
    name, unit = args[0], args[1]
    kavel, floor = [], []
    for point in args[2:]:
        size, times = point.split("=")
        ns = [float(t) for t in times.split("/")]
        kavel.append((int(size), ns[0]))
        if floor_label:
            floor.append((int(size), ns[1]))
    print(growth_line(name, unit, kavel, floor_label, floor))


if __name__ == "__main__":
    main()
