"""mensurex-expr check --plot: gnuplot draws the read curve and the
round-trip error curve, one point per sample, over exactly the range checked,
in the format the file name asks for."""

import os
import re
import subprocess
import xml.etree.ElementTree as ET

import pytest

SVG = "{http://www.w3.org/2000/svg}"
TOOL = os.environ.get("MENSUREX_EXPR", "")
POINT = re.compile(r"[ML]\s*(-?[\d.]+),(-?[\d.]+)")
# A 300-character read expression.
LONG_READ = "+".join(f"0.001*x^{i % 4}/{i + 1}" for i in range(30))[:298].rstrip("+*/^0123456789.") + "+1"


def plot(tmp_path, name, *arguments):
    path = tmp_path / name
    run = subprocess.run([TOOL, "check", *arguments, "--plot", str(path)], capture_output=True, text=True,
                         timeout=60)
    return run, path


def texts(root):
    return [t.text or "" for t in root.iter(SVG + "text")]


def plots(svg):
    """[(left and right x of the frame, x of each point of the curve)] of
    every plot in the SVG, top to bottom."""
    root = ET.parse(svg).getroot()
    assert root.tag == SVG + "svg"
    # gnuplot may draw a frame twice (under and over the grid).
    borders = dict.fromkeys(path.get("d") for path in root.iter(SVG + "path")
                            if path.get("d", "").rstrip().endswith("Z") and path.get("stroke") == "black")
    frames = []
    for d in borders:
        xs = [float(x) for x, _ in POINT.findall(d)]
        frames.append((min(xs), max(xs)))
    curves = []
    for group in root.iter(SVG + "g"):
        if group.get("id", "").startswith("gnuplot_plot_"):
            d = "".join(p.get("d") for p in group.iter(SVG + "path"))
            curves.append([float(x) for x, _ in POINT.findall(d)])
    assert len(frames) == len(curves)
    return list(zip(frames, curves))


def test_svg_holds_both_curves_with_every_sample_over_the_range(tmp_path):
    assert os.access(TOOL, os.X_OK), "CTest gives the tool in MENSUREX_EXPR"
    # gnuplot's own axis would run to 25 for a range that ends at 20.644.
    run, svg = plot(tmp_path, "round-trip.svg", "2*x+1", "(x-1)/3", "x", "--from", "0", "--to", "20.644",
                    "--steps", "40")
    assert run.returncode == 1, run.stderr
    assert "largest absolute error: 6.881333333333332 at x = 20.644" in run.stdout
    assert run.stderr == ""
    drawn = plots(svg)
    assert [len(points) for _, points in drawn] == [41, 41]
    for (left, right), points in drawn:
        assert (points[0], points[-1]) == (left, right)
    assert drawn[0][0] == drawn[1][0], "the x axes of both plots line up"
    shown = texts(ET.parse(svg).getroot())
    assert "read(x) = 2*x+1" in shown
    assert "write(read(x)) - x where write(x) = (x-1)/3" in shown


def test_values_without_a_value_leave_gaps(tmp_path):
    # No read value below 0: both curves start at the 6th sample.
    run, svg = plot(tmp_path, "gaps.svg", "sqrt(x)", "x^2", "x", "--from", "-1", "--to", "1", "--steps", "10")
    assert run.returncode == 1
    assert [len(points) for _, points in plots(svg)] == [6, 6]


def test_a_flat_error_curve_draws_without_messages(tmp_path):
    # A perfect pair: the error is 0 everywhere, which gnuplot warns about;
    # its warnings stay out of the tool's output when the drawing succeeds.
    run, svg = plot(tmp_path, "flat.svg", "x", "x", "x", "--from", "0", "--to", "1", "--steps", "5")
    assert run.returncode == 0
    assert run.stderr == ""
    assert [len(points) for _, points in plots(svg)] == [6, 6]


def test_a_long_expression_is_shortened_in_the_title(tmp_path):
    assert len(LONG_READ) >= 290
    run, svg = plot(tmp_path, "long.svg", LONG_READ, "x", "x", "--from", "-1e6", "--to", "1e6", "--steps", "20")
    assert run.returncode == 1, run.stderr
    titles = [t for t in texts(ET.parse(svg).getroot()) if t.startswith("read(x) = ")]
    assert len(titles) == 1
    assert titles[0].endswith("...") and len(titles[0]) <= 95
    assert LONG_READ.startswith(titles[0][len("read(x) = "):-3])
    for (left, right), points in plots(svg):
        assert (points[0], points[-1]) == (left, right)


@pytest.mark.parametrize("name, magic", [("p.png", b"\x89PNG\r\n\x1a\n"), ("p.PNG", b"\x89PNG\r\n\x1a\n"),
                                         ("p.pdf", b"%PDF-"), ("p.Svg", b"<?xml")])
def test_the_format_follows_the_file_name(tmp_path, name, magic):
    run, path = plot(tmp_path, name, "2*x+1", "(x-1)/2", "x", "--from", "0", "--to", "20.644")
    assert run.returncode == 0, run.stderr
    assert run.stderr == ""
    assert path.read_bytes().startswith(magic)


@pytest.mark.parametrize("name", ["p.jpg", "p", "p.svg.txt", "svg", "p.png "])
def test_another_ending_is_refused_and_nothing_written(tmp_path, name):
    run, path = plot(tmp_path, name, "2*x+1", "(x-1)/2", "x", "--from", "0", "--to", "1")
    assert run.returncode == 2
    assert run.stdout == ""
    assert run.stderr.startswith("mensurex-expr: --plot draws SVG, PNG or PDF: the file name must end in .svg, "
                                 f".png or .pdf, not '{path}'\n")
    assert list(tmp_path.iterdir()) == []
