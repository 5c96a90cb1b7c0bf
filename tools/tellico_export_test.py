#!/usr/bin/env python3
"""vlftool's Tellico files checked against Tellico's own DTD and stylesheets.

Usage: tellico_export_test.py BIN_DIR

Converts the sample catalogue (run through the converter) and a film list
with hard texts (markup characters, quotes, control characters, two lists, a
deep tree) to Tellico files, then for each:
- the zip holds tellico.xml: syntax version 11, one video collection
  (type 3) titled by the list's name, one entry per top-level row, the
  further discs in the entry's table;
- with the elements of the collection's own declared fields and the bare
  `<field name="_default"/>` left out, it is valid against
  /usr/share/tellico/tellico.dtd (xmllint --dtdvalid): nothing else is
  outside the DTD;
- tellico2html.xsl (xsltproc) gives a page holding every title, and
  tellico2gcstar.xsl a GCstar collection with an item per entry holding
  every title.
Tellico's files come from Debian's tellico-data; exit 77 (skipped) without.
"""
import html
import io
import json
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
import zipfile

TELLICO = "/usr/share/tellico"
NS = "{http://periapsis.org/tellico/}"
COLUMNS = 22
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(args, cwd):
    done = subprocess.run(args, cwd=cwd, capture_output=True)
    check(done.returncode == 0, f"{args}: {done.stderr.decode(errors='replace')}")
    return done


def hard_list():
    """Two lists in the converter's layout with texts XML must escape."""
    names = {1: "Название", 2: "Оригинальное название", 5: "Видео", 6: "Аудио", 7: "Сигнатура",
             8: "Язык", 9: "Переводчик", 10: "Носитель", 14: "Описание", 18: "Фирма"}
    columns = [{"Name": names.get(i, ""), "Width": 0, "Type": 0, "Pattern": "", "ExtraText": "",
                "NamesWithDot": False, "SecondNames": False} for i in range(COLUMNS)]

    def row(i, title, children=(), group=-1):
        cells = [""] * COLUMNS
        cells[1], cells[2], cells[5], cells[6] = title, "Orig <" + title + ">", "2.35:1, NTSC", \
            "DD/DTS, 5.1, дубляж"
        cells[7], cells[8], cells[9], cells[10] = f"S-{i}", "Русский, Английский", "А, Б", "DVD-9"
        cells[14], cells[17], cells[18] = "строка 1\r\nстрока 2 \x01\x1f ]]> &amp;", "Film", "Студия"
        return {"ID": i, "GroupID": group, "Cells": cells, "Children": list(children)}

    deep = row(3, "Третий диск", group=2)
    rows1 = [row(0, 'Tom & Jerry <"\'>'), row(1, "Война и мир", [row(2, "Диск 2", [deep], 1)])]
    rows2 = [row(10, "Второй список ]]>")]
    lists = [{"Name": "Сигнатуры & <co>", "RowCount": 2, "MaxID": 3, "Columns": columns,
              "Rows": rows1},
             {"Name": "Другой", "RowCount": 1, "MaxID": 10, "Columns": columns, "Rows": rows2}]
    return {"Autor": "A", "Lists": lists}


def top_titles(doc):
    return [r["Cells"][1] for lst in doc["Lists"] for r in lst["Rows"]]


def discs(row):
    out = []
    for child in row["Children"]:
        out.append((child["Cells"][7], child["Cells"][10]))
        out.extend(discs(child))
    return out


def check_file(tc, doc, d):
    name = os.path.basename(tc)
    with zipfile.ZipFile(tc) as z:
        check(z.namelist() == ["tellico.xml"], f"{name}: {z.namelist()}")
        xml_bytes = z.read("tellico.xml")
    root = ET.fromstring(xml_bytes)
    check(root.tag == NS + "tellico" and root.get("syntaxVersion") == "11", f"{name}: root")
    collections = root.findall(NS + "collection")
    check(len(collections) == 1, f"{name}: one collection")
    coll = collections[0]
    check(coll.get("type") == "3", f"{name}: a video collection")
    check(coll.get("title") == doc["Lists"][0]["Name"], f"{name}: title {coll.get('title')!r}")
    entries = coll.findall(NS + "entry")
    titles = top_titles(doc)
    check([e.findtext(NS + "title") for e in entries] == titles, f"{name}: entry titles")
    tops = [r for lst in doc["Lists"] for r in lst["Rows"]]
    for entry, row in zip(entries, tops):
        got = [tuple(c.text or "" for c in disc.findall(NS + "column"))
               for disc in entry.findall(f"{NS}discs/{NS}disc")]
        check(got == discs(row), f"{name}: discs of {row['Cells'][1]!r}: {got}")

    # Leave out what the DTD cannot list: the own fields' elements (and their
    # plural containers) and the bare _default field.
    fields = coll.find(NS + "fields")
    own = set()
    for field in list(fields):
        if field.get("name") == "_default" and len(field.attrib) == 1:
            fields.remove(field)
        else:
            own.add(field.get("name"))
    check("origtitle" in own and "disc" in own, f"{name}: own fields {own}")
    for entry in entries:
        for child in list(entry):
            tag = child.tag[len(NS):]
            if tag in own or (tag.endswith("s") and tag[:-1] in own):
                entry.remove(child)
    ET.register_namespace("", NS[1:-1])
    stripped = os.path.join(d, name + ".stripped.xml")
    with open(stripped, "wb") as f:
        f.write(ET.tostring(root, encoding="utf-8", xml_declaration=True))
    run(["xmllint", "--noout", "--nonet", "--dtdvalid", os.path.join(TELLICO, "tellico.dtd"),
         stripped], d)

    # Tellico's own stylesheets read the file as written.
    full = os.path.join(d, name + ".xml")
    with open(full, "wb") as f:
        f.write(xml_bytes)
    page = run(["xsltproc", "--nonet", "--novalid", os.path.join(TELLICO, "tellico2html.xsl"),
                full], d).stdout.decode()
    page_text = html.unescape(page)
    for title in titles:
        check(title in page_text, f"{name}: the page lacks {title!r}")
    gcstar = run(["xsltproc", "--nonet", "--novalid",
                  os.path.join(TELLICO, "tellico2gcstar.xsl"), full], d).stdout
    items = ET.fromstring(gcstar).findall("item")
    check([i.get("title") for i in items] == titles, f"{name}: GCstar items")


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    vlftool = os.path.join(bin_dir, "vlftool")
    if not os.path.exists(os.path.join(TELLICO, "tellico.dtd")) or not shutil.which("xsltproc"):
        print("Tellico's files or xsltproc are missing (scripts/install-deps)", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as d:
        for name in ("options.ini", "list-all.xml", "langs.txt", "Transl.txt", "manuf.txt"):
            shutil.copy(os.path.join(bin_dir, name), d)
        run([os.path.join(bin_dir, "veskxml2vlf")], d)
        with open(os.path.join(d, "hard.json"), "w", encoding="utf-8") as f:
            json.dump(hard_list(), f, ensure_ascii=False)
        sample = json.loads(run([vlftool, "dump", "vesk.vlf"], d).stdout)
        run([vlftool, "convert", "vesk.vlf", "sample.tc"], d)
        run([vlftool, "convert", "-t", "tellico", "hard.json", "hard.zip"], d)
        check_file(os.path.join(d, "sample.tc"), sample, d)
        check_file(os.path.join(d, "hard.zip"), hard_list(), d)
        # Streamed from the binary file and written from memory: the same.
        run([vlftool, "convert", "hard.json", "hard.vlf"], d)
        run([vlftool, "convert", "hard.vlf", "streamed.tc"], d)
        with zipfile.ZipFile(os.path.join(d, "hard.zip")) as a, \
                zipfile.ZipFile(os.path.join(d, "streamed.tc")) as b:
            check(a.read("tellico.xml") == b.read("tellico.xml"), "streamed differs")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
