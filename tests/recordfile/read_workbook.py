"""Reads a workbook back with openpyxl, as a spreadsheet program would, and prints what a
test needs to check as JSON: the sheets, the Records sheet's cells with their types and
number formats, its frozen panes and column widths, and each chart's kind, axes and series
as its XML in the package says.

Usage: read_workbook.py FILE.xlsx
       read_workbook.py --rows FILE.xlsx   (only the count of rows of Records, read fast)
"""

import json
import re
import sys
import zipfile
from xml.etree import ElementTree

import openpyxl


def cell(c):
    value = c.value
    if hasattr(value, "isoformat"):
        value = value.isoformat(sep=" ")
    return [value, c.data_type, c.number_format]


CHART = "{http://schemas.openxmlformats.org/drawingml/2006/chart}"
DRAWING = "{http://schemas.openxmlformats.org/drawingml/2006/main}"


def value_of(element, path):
    found = element.find(path)
    return None if found is None else found.get("val")


def text_of(element):
    """The text of a title, run by run."""
    return "".join(t.text or "" for t in element.iter(DRAWING + "t")) if element is not None \
        else None


def number_or_none(text):
    return None if text is None else float(text)


def charts(path):
    """Each chart's kind, style, axes and series, from its XML in the package."""
    found = []
    with zipfile.ZipFile(path) as archive:
        names = sorted(n for n in archive.namelist() if re.match(r"xl/charts/chart\d+\.xml$", n))
        for name in names:
            root = ElementTree.fromstring(archive.read(name))
            plot = root.find(f"{CHART}chart/{CHART}plotArea")
            kinds = [child for child in plot if child.tag.endswith("Chart")]
            axes = []
            for axis in plot:
                if not axis.tag.endswith("Ax"):
                    continue
                number_format = axis.find(CHART + "numFmt")
                axes.append({
                    "type": axis.tag[len(CHART):],
                    "position": value_of(axis, CHART + "axPos"),
                    "title": text_of(axis.find(CHART + "title")),
                    "format": None if number_format is None else number_format.get("formatCode"),
                    "min": number_or_none(value_of(axis, f"{CHART}scaling/{CHART}min")),
                    "max": number_or_none(value_of(axis, f"{CHART}scaling/{CHART}max")),
                    "step": number_or_none(value_of(axis, CHART + "majorUnit")),
                    "crosses": value_of(axis, CHART + "crosses"),
                })
            series = []
            for kind in kinds:
                for ser in kind.findall(CHART + "ser"):
                    x = ser.find(f"{CHART}xVal//{CHART}f")
                    if x is None:
                        x = ser.find(f"{CHART}cat//{CHART}f")
                    y = ser.find(f"{CHART}yVal//{CHART}f")
                    if y is None:
                        y = ser.find(f"{CHART}val//{CHART}f")
                    series.append({
                        "kind": kind.tag[len(CHART):],
                        "name": ser.find(f"{CHART}tx/{CHART}v").text,
                        "x": x.text,
                        "y": y.text,
                        "marker": value_of(ser, f"{CHART}marker/{CHART}symbol"),
                    })
            found.append({
                "kinds": [kind.tag[len(CHART):] for kind in kinds],
                "style": value_of(kinds[0], CHART + "scatterStyle") if kinds else None,
                "title": text_of(root.find(f"{CHART}chart/{CHART}title")),
                "axes": axes,
                "series": series,
            })
    return found


def main(path):
    workbook = openpyxl.load_workbook(path)
    records = workbook["Records"]
    chart_list = charts(path)
    report = {
        "sheets": workbook.sheetnames,
        "chartsheets": [sheet.title for sheet in workbook.chartsheets],
        "freeze": records.freeze_panes,
        "widths": {letter: records.column_dimensions[letter].width for letter in "ABCDEFGHIJ"},
        "rows": [[cell(c) for c in row] for row in records.iter_rows()],
        "charts": chart_list,
        "series": [series for chart in chart_list for series in chart["series"]],
    }
    json.dump(report, sys.stdout)


def rows_only(path):
    workbook = openpyxl.load_workbook(path, read_only=True)
    json.dump({"rows": workbook["Records"].max_row}, sys.stdout)


if __name__ == "__main__":
    if sys.argv[1] == "--rows":
        rows_only(sys.argv[2])
    else:
        main(sys.argv[1])
