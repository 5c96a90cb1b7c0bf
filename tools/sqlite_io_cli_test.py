#!/usr/bin/env python3
"""vlftool's SQLite databases as a user meets them, checked from outside.

Usage: sqlite_io_cli_test.py BIN_DIR

Runs the built vlftool (and the converter, for the sample film list) in a
scratch folder. Databases are read by Python's sqlite3 module and edited by
the sqlite3 shell, as a user would:
- convert a.vlf a.sqlite && convert a.sqlite b.vlf && cmp (also .db, -t
  sqlite, the XML film list);
- the schema: user_version, the per-list view, full-text search in any
  letter case;
- edits made with the shell (UPDATE, DELETE, INSERT) read back as such;
- notes edited with the shell survive the next edition; orphans listed;
- one refusal per kind of misfit, naming table and row, nothing written;
- every command reads a database, recognised by its content, from a file
  of any name and from standard input.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import tempfile

COLUMNS = 22
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what, file=sys.stderr)


def run(args, cwd, stdin=None, expect=0):
    done = subprocess.run(args, cwd=cwd, stdin=stdin, capture_output=True,
                          env={"PATH": os.environ.get("PATH", ""), "LC_ALL": "C.UTF-8"})
    if done.returncode != expect:
        print(done.stderr.decode(errors="replace"), file=sys.stderr)
    check(done.returncode == expect, f"{args[1:]} exits {done.returncode}, not {expect}")
    return done


def shell(db, sql):
    done = subprocess.run(["sqlite3", "-bail", db, sql], capture_output=True, text=True)
    check(done.returncode == 0, f"sqlite3 {sql}: {done.stderr}")
    return done.stdout


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


def edition(titles):
    """A film list in the converter's layout: (signature, title, children)."""
    names = {1: "Название", 2: "Оригинальное название", 7: "Сигнатура", 10: "Носитель"}
    columns = [{"Name": names.get(i, ""), "Width": 0, "Type": 0, "Pattern": "", "ExtraText": "",
                "NamesWithDot": False, "SecondNames": False} for i in range(COLUMNS)]
    next_id = [0]

    def row(signature, title, children, parent):
        cells = [""] * COLUMNS
        cells[1], cells[7], cells[10] = title, signature, "DVD-9"
        my_id = next_id[0]
        next_id[0] += 1
        return {"ID": my_id, "GroupID": parent, "Cells": cells,
                "Children": [row(s, t, c, my_id) for s, t, c in children]}

    rows = [row(s, t, c, -1) for s, t, c in titles]
    return {"Autor": "Vesk", "Lists": [{"Name": "Сигнатуры", "RowCount": len(rows),
                                        "MaxID": next_id[0] - 1, "Columns": columns,
                                        "Rows": rows}]}


FIRST = [("VD-1", "Тайна третьей планеты", [("VD-1-2", "Тайна третьей планеты, диск 2", [])]),
         ("VD-2", "Зеркало", []), ("VD-3", "Сталкер", [])]
# The next edition: VD-2 retitled, VD-3 gone, VD-4 new.
SECOND = [FIRST[0], ("VD-2", "Зеркало (реставрация)", []), ("VD-4", "Солярис", [])]


def write_json(path, doc):
    with open(path, "w", encoding="utf-8") as f:
        json.dump(doc, f, ensure_ascii=False)


def dump(vlftool, path, cwd):
    return json.loads(run([vlftool, "dump", path], cwd).stdout)


def main():
    bin_dir = os.path.abspath(sys.argv[1])
    vlftool = os.path.join(bin_dir, "vlftool")
    if shutil.which("sqlite3") is None:
        print("the sqlite3 shell is not installed (scripts/install-deps)", file=sys.stderr)
        return 77
    with tempfile.TemporaryDirectory() as d:
        # The sample catalogue converted, and its XML film list.
        for name in ("options.ini", "list-all.xml", "langs.txt", "Transl.txt", "manuf.txt"):
            shutil.copy(os.path.join(bin_dir, name), d)
        run([os.path.join(bin_dir, "veskxml2vlf")], d)
        run([vlftool, "convert", "vesk.vlf", "vesk.xvlf"], d)

        # Round trips to the same bytes, whatever names the database.
        for source, database, extra in [("vesk.vlf", "a.sqlite", []), ("vesk.vlf", "a.db", []),
                                        ("vesk.vlf", "a.catalogue", ["-t", "sqlite"]),
                                        ("vesk.xvlf", "x.sqlite", [])]:
            back = "back" + os.path.splitext(source)[1]
            run([vlftool, "convert", *extra, source, database], d)
            run([vlftool, "convert", database, back], d)
            check(same_bytes(os.path.join(d, source), os.path.join(d, back)),
                  f"{source} -> {database} -> {back} differs")

        # The schema as Python's sqlite3 sees it.
        write_json(os.path.join(d, "first.json"), FIRST_DOC)
        db = os.path.join(d, "films.sqlite")
        run([vlftool, "convert", "first.json", "films.sqlite"], d)
        con = sqlite3.connect(db)
        check(con.execute("PRAGMA user_version").fetchone() == (1,), "user_version 1")
        check(con.execute('SELECT ID, parent_ID, "Название" FROM list_1 WHERE "Сигнатура" = ?',
                          ("VD-1-2",)).fetchall() == [(1, 0, "Тайна третьей планеты, диск 2")],
              "the per-list view")
        for query in ("тайна", "ТАЙНА", "Тайна"):
            found = con.execute("SELECT r.c7 FROM rows_fts JOIN rows r ON r.row = rows_fts.rowid "
                                "WHERE rows_fts MATCH ? ORDER BY r.row", (query,)).fetchall()
            check(found == [("VD-1",), ("VD-1-2",)], f"MATCH {query!r}: {found}")
        con.close()

        # Edits made with the sqlite3 shell.
        shutil.copy(db, os.path.join(d, "edited.sqlite"))
        shell(os.path.join(d, "edited.sqlite"),
              "UPDATE rows SET c1 = 'Сталкер (1979)' WHERE c7 = 'VD-3';"
              "DELETE FROM rows WHERE c7 = 'VD-1-2';"
              "INSERT INTO rows(list, c1, c7) VALUES(1, 'Солярис', 'VD-4');")
        rows = dump(vlftool, "edited.sqlite", d)["Lists"][0]["Rows"]
        check([(r["Cells"][7], r["Cells"][1], len(r["Children"])) for r in rows] ==
              [("VD-1", "Тайна третьей планеты", 0), ("VD-2", "Зеркало", 0),
               ("VD-3", "Сталкер (1979)", 0), ("VD-4", "Солярис", 0)], f"edited rows: {rows}")
        check(rows[3]["ID"] == 4 and rows[3]["GroupID"] == -1, "an inserted row's ID")

        # Notes, edited with the shell, survive the next edition.
        shell(db, "ALTER TABLE notes ADD COLUMN box TEXT;"
                  "INSERT INTO notes(signature, owned, watched, lent_to, box) "
                  "VALUES('VD-2', 1, 1, 'Маша', 'A');"
                  "INSERT INTO notes(signature, rating) VALUES('VD-3', 5);"
                  "INSERT INTO notes(signature) VALUES('VD-1');")
        write_json(os.path.join(d, "second.json"), SECOND_DOC)
        run([vlftool, "convert", "second.json", "films.sqlite"], d)
        con = sqlite3.connect(db)
        check(con.execute("SELECT signature, owned, watched, lent_to, rating, box FROM notes "
                          "ORDER BY signature").fetchall() ==
              [("VD-1", None, None, None, None, None), ("VD-2", 1, 1, "Маша", None, "A"),
               ("VD-3", None, None, None, 5, None)], "notes kept as they were")
        check(con.execute('SELECT "Название", lent_to, box FROM list_1 WHERE "Сигнатура" = '
                          "'VD-2'").fetchall() == [("Зеркало (реставрация)", "Маша", "A")],
              "the view joins the notes to the new edition's row")
        check(con.execute("SELECT signature FROM notes_orphans").fetchall() == [("VD-3",)],
              "orphans: the notes of the row that left")
        check(con.execute('SELECT "Сигнатура" FROM list_1 ORDER BY row').fetchall() ==
              [("VD-1",), ("VD-1-2",), ("VD-2",), ("VD-4",)], "the new edition's rows")
        con.close()

        # Misfits: refused naming table and row, nothing written.
        misfits = [
            ("DROP TABLE lists", "table lists: missing"),
            ("PRAGMA user_version = 9", "schema version 9"),
            ("UPDATE rows SET c1 = '漢字' WHERE row = 2", "table rows, row 2: c1 holds"),
            ("UPDATE rows SET parent = 42 WHERE row = 2", "table rows, row 2: parent 42"),
        ]
        for sql, message in misfits:
            bad = os.path.join(d, "bad.sqlite")
            shutil.copy(db, bad)
            shell(bad, sql)
            out = os.path.join(d, "out.vlf")
            done = run([vlftool, "convert", "bad.sqlite", "out.vlf"], d, expect=1)
            err = done.stderr.decode(errors="replace")
            check(message in err and err.startswith("vlftool: bad.sqlite: "), f"{sql}: {err}")
            check(not os.path.exists(out), f"{sql}: something written")

        # Recognised by content, from any name and from standard input.
        shutil.copy(db, os.path.join(d, "films.bin"))
        whole = dump(vlftool, "films.sqlite", d)
        check(dump(vlftool, "films.bin", d) == whole, "a database named .bin")
        with open(db, "rb") as f:
            check(json.loads(run([vlftool, "dump", "-"], d, stdin=f).stdout) == whole,
                  "a database on standard input")
        check("Солярис" in run([vlftool, "show", "films.bin"], d).stdout.decode(),
              "show")
        check(run([vlftool, "find", "films.bin", "солярис"], d).stdout.count(b"\n") == 1, "find")
        run([vlftool, "diff", "first.json", "films.bin"], d, expect=1)
        for source in ("vesk.vlf", "vesk.xvlf", "first.json", "films.bin"):
            run([vlftool, "stats", source], d)
    return 1 if failures else 0


FIRST_DOC = edition(FIRST)
SECOND_DOC = edition(SECOND)

if __name__ == "__main__":
    sys.exit(main())
