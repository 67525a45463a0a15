"""Reads a workbook back with openpyxl, as a spreadsheet program would, and prints what a
test needs to check as JSON: the sheets, the Records sheet's cells with their types and
number formats, its frozen panes and column widths, and the chart's series.

Usage: read_workbook.py FILE.xlsx
       read_workbook.py --rows FILE.xlsx   (only the count of rows of Records, read fast)
"""

import json
import re
import sys
import zipfile

import openpyxl


def cell(c):
    value = c.value
    if hasattr(value, "isoformat"):
        value = value.isoformat(sep=" ")
    return [value, c.data_type, c.number_format]


def chart_series(path):
    with zipfile.ZipFile(path) as archive:
        names = [n for n in archive.namelist() if re.match(r"xl/charts/chart\d+\.xml$", n)]
        series = []
        for name in names:
            xml = archive.read(name).decode("utf-8")
            kind = re.findall(r"<c:(\w+Chart)>", xml)
            for ser in re.findall(r"<c:ser>(.*?)</c:ser>", xml, re.S):
                series.append({
                    "kind": kind[0] if kind else None,
                    "name": re.search(r"<c:v>(.*?)</c:v>", ser).group(1),
                    "categories": re.search(r"<c:cat>.*?<c:f>(.*?)</c:f>", ser, re.S).group(1),
                    "values": re.search(r"<c:val>.*?<c:f>(.*?)</c:f>", ser, re.S).group(1),
                })
        return series


def main(path):
    workbook = openpyxl.load_workbook(path)
    records = workbook["Records"]
    report = {
        "sheets": workbook.sheetnames,
        "chartsheets": [sheet.title for sheet in workbook.chartsheets],
        "freeze": records.freeze_panes,
        "widths": {letter: records.column_dimensions[letter].width for letter in "ABCDEFGHIJ"},
        "rows": [[cell(c) for c in row] for row in records.iter_rows()],
        "series": chart_series(path),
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
