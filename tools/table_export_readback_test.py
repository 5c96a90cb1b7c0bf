#!/usr/bin/env python3
"""vlftool's CSV and TSV read back by an independent reader, cell by cell.

Usage: table_export_readback_test.py VLFTOOL

Builds a film list as the JSON of `vlftool dump` (two lists, a tree of rows,
cells holding every character CP1251 has, commas, quotes, CR LF, lone CR and
LF, tabs and backslashes), converts it with vlftool to csv and tsv (with and
without --bom and --all-columns) and reads the tables back: CSV with Python's
csv module, TSV by splitting lines at tabs and undoing the documented escapes.
Every header name and every cell must come back exactly, and csv.DictReader
must find every column under a name of its own (columns named "ID",
"ParentID" or twice take the documented suffixes).
"""
import csv
import io
import json
import os
import subprocess
import sys
import tempfile

COLUMNS = 22

# Every CP1251 byte as the program decodes it (0x98, unassigned, is U+0098).
EVERY_CHAR = "".join("\x98" if b == 0x98 else bytes([b]).decode("cp1251") for b in range(256))

TRICKY = [
    "",
    "plain",
    "a,b",
    'say "hi"',
    '"',
    "line 1\r\nline 2",
    "lone\rCR",
    "lone\nLF",
    "tab\there",
    "back\\slash \\t \\n",
    " leading and trailing blanks ",
    "<br> & <script>",
    "Название «ёЁ» — №",
    EVERY_CHAR,
    "\r\n",
    ",\r\n\"",
]


def column(name):
    return {"Name": name, "Width": 0, "Type": 0, "Pattern": "", "ExtraText": "",
            "NamesWithDot": False, "SecondNames": False}


def row(row_id, group_id, cells, children=()):
    full = [cells.get(i, "") for i in range(COLUMNS)]
    return {"ID": row_id, "GroupID": group_id, "Cells": full, "Children": list(children)}


def film_list():
    # List 1: named columns 1, 2, 7 and 20 ("Фирма"), the rest unnamed.
    names1 = {1: "Название", 2: "Оригинальное, название", 7: "Сигнатура", 20: "Фирма"}
    cols1 = [column(names1.get(i, "")) for i in range(COLUMNS)]
    rows1 = []
    next_id = 0
    for i, text in enumerate(TRICKY):
        cells = {1: text, 2: TRICKY[-1 - i], 7: "S%d" % i, 20: text[::-1], 3: "hidden " + text}
        kids = [row(1000 + i, next_id, {1: "диск 2 " + text, 7: "S%d-2" % i})]
        rows1.append(row(next_id, -1, cells, kids))
        next_id += 1
    # List 2 shares "Название", adds "Носитель", names "Фирма" twice and
    # has columns named as the table's own "ID" and "ParentID".
    names2 = {0: "Носитель", 1: "Название", 5: "Фирма", 6: "Фирма", 8: "ID", 9: "ParentID",
              10: "ID (2)"}
    cols2 = [column(names2.get(i, "")) for i in range(COLUMNS)]
    rows2 = [row(5, -1, {0: "DVD-9", 1: "Второй список", 5: "first", 6: "second", 8: "not 5",
                         9: "not -1", 10: "id 2"},
                 [row(6, 5, {1: "child"}, [row(7, 6, {1: "grandchild, \"deep\""})])])]
    return {"Autor": "Автор", "Lists": [
        {"Name": "Сигнатуры", "RowCount": len(rows1), "MaxID": 2000, "Columns": cols1,
         "Rows": rows1},
        {"Name": "Второй, \"список\"", "RowCount": len(rows2), "MaxID": 7, "Columns": cols2,
         "Rows": rows2},
    ]}


def expected_table(doc, all_columns):
    """The header and rows the documented layout gives."""
    header = []
    if len(doc["Lists"]) > 1:
        header.append("List")
    header += ["ID", "ParentID"]
    places = {}
    slots = []
    for lst in doc["Lists"]:
        seen = {}
        slot = {}
        for c, col in enumerate(lst["Columns"]):
            name = col["Name"]
            if not name and not all_columns:
                continue
            title = name or "Column %d" % c
            k = seen.get(title, 0)
            seen[title] = k + 1
            where = places.setdefault(title, [])
            if k == len(where):
                where.append(len(header))
                header.append(title)
            slot[c] = where[k]
        slots.append(slot)
    taken = set()
    for i, name in enumerate(header):
        n = 2
        while name in taken:
            name = "%s (%d)" % (header[i], n)
            n += 1
        taken.add(name)
        header[i] = name
    rows = []
    for lst, slot in zip(doc["Lists"], slots):
        stack = [(r, None) for r in reversed(lst["Rows"])]
        while stack:
            r, parent = stack.pop()
            fields = [""] * len(header)
            i = 0
            if len(doc["Lists"]) > 1:
                fields[0] = lst["Name"]
                i = 1
            fields[i] = str(r["ID"])
            fields[i + 1] = "" if parent is None else str(parent)
            for c, place in slot.items():
                fields[place] = r["Cells"][c]
            rows.append(fields)
            stack.extend((k, r["ID"]) for k in reversed(r["Children"]))
    return [header] + rows


def read_csv(data, bom):
    text = data.decode("utf-8")
    assert text.startswith("\ufeff") == bom, "byte-order mark"
    if bom:
        text = text[1:]
    assert text.endswith("\r\n"), "CSV ends with CR LF"
    return list(csv.reader(io.StringIO(text, newline=""), strict=True))


def unescape_tsv(field):
    out = []
    i = 0
    while i < len(field):
        ch = field[i]
        if ch == "\\":
            nxt = field[i + 1]
            out.append({"\\": "\\", "t": "\t", "n": "\n", "r": "\r"}[nxt])
            i += 2
        else:
            assert ch not in "\t\r\n"
            out.append(ch)
            i += 1
    return "".join(out)


def read_tsv(data, bom):
    text = data.decode("utf-8")
    assert text.startswith("\ufeff") == bom, "byte-order mark"
    if bom:
        text = text[1:]
    assert text.endswith("\n") and "\r" not in text, "TSV lines end in LF only"
    return [[unescape_tsv(f) for f in line.split("\t")] for line in text[:-1].split("\n")]


def main():
    tool = sys.argv[1]
    doc = film_list()
    failures = 0
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "list.json")
        with open(src, "w", encoding="utf-8") as f:
            json.dump(doc, f, ensure_ascii=False)
        for fmt, reader in (("csv", read_csv), ("tsv", read_tsv)):
            for bom in (False, True):
                for all_columns in (False, True):
                    out = os.path.join(tmp, "out." + fmt)
                    args = [tool, "convert", src, out]
                    args += ["--bom"] if bom else []
                    args += ["--all-columns"] if all_columns else []
                    subprocess.run(args, check=True)
                    with open(out, "rb") as f:
                        got = reader(f.read(), bom)
                    want = expected_table(doc, all_columns)
                    label = "%s bom=%s all_columns=%s" % (fmt, bom, all_columns)
                    if len(got) != len(want):
                        print("%s: %d lines, expected %d" % (label, len(got), len(want)))
                        failures += 1
                        continue
                    for n, (g, w) in enumerate(zip(got, want)):
                        if g != w:
                            print("%s: line %d differs:\n  got  %r\n  want %r" % (label, n, g, w))
                            failures += 1
                    if fmt == "csv":
                        with open(out, encoding="utf-8-sig", newline="") as f:
                            by_name = list(csv.DictReader(f))
                        if any(list(r.values()) != w for r, w in zip(by_name, want[1:])):
                            print("%s: csv.DictReader does not give every column" % label)
                            failures += 1
    if failures:
        sys.exit(1)
    print("every cell read back exactly")


if __name__ == "__main__":
    main()
