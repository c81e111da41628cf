"""mensurex-expr check --plot: gnuplot's SVG holds the read curve and the
round-trip error curve, one point per sample."""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

SVG = "{http://www.w3.org/2000/svg}"
TOOL = os.environ.get("MENSUREX_EXPR", "")


def plot(tmp_path, *arguments):
    svg = tmp_path / "round-trip.svg"
    run = subprocess.run([TOOL, "check", *arguments, "--plot", str(svg)], capture_output=True, text=True,
                         timeout=60)
    return run, svg


def curves(svg):
    """{legend text: number of points of the curve} of every plot in the SVG."""
    root = ET.parse(svg).getroot()
    assert root.tag == SVG + "svg"
    found = {}
    for group in root.iter(SVG + "g"):
        if not group.get("id", "").startswith("gnuplot_plot_"):
            continue
        legend = "".join(t.text or "" for t in group.iter(SVG + "text"))
        # The first segment of the path is the legend's sample line, the
        # rest the curve: one point per sample, "M" where it is broken.
        path = [p.get("d") for p in group.iter(SVG + "path")][0]
        points = re.findall(r"[ML]\s*-?[\d.]+,-?[\d.]+", path)
        found[legend] = len(points) - 2
    return found


def test_svg_holds_both_curves_with_every_sample(tmp_path):
    assert os.access(TOOL, os.X_OK), "CTest gives the tool in MENSUREX_EXPR"
    run, svg = plot(tmp_path, "2*x+1", "(x-1)/3", "x", "--from", "-10", "--to", "10", "--steps", "40")
    assert run.returncode == 1, run.stderr
    assert "largest absolute error: 3.333333333333333 at x = -10" in run.stdout
    assert run.stderr == ""
    assert curves(svg) == {"read: 2*x+1": 41, "write(read(x)) - x": 41}


def test_values_without_a_value_leave_gaps(tmp_path):
    # No read value below 0: both curves start at the 6th sample.
    run, svg = plot(tmp_path, "sqrt(x)", "x^2", "x", "--from", "-1", "--to", "1", "--steps", "10")
    assert run.returncode == 1
    assert curves(svg) == {"read: sqrt(x)": 6, "write(read(x)) - x": 6}


def test_a_flat_error_curve_draws_without_messages(tmp_path):
    # A perfect pair: the error is 0 everywhere, which gnuplot warns about;
    # its warnings stay out of the tool's output when the drawing succeeds.
    run, svg = plot(tmp_path, "x", "x", "x", "--from", "0", "--to", "1", "--steps", "5")
    assert run.returncode == 0
    assert run.stderr == ""
    assert curves(svg) == {"read: x": 6, "write(read(x)) - x": 6}
