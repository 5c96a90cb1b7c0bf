#!/usr/bin/env python3
"""The page of `vlftool convert LIST OUT.html` in a real browser.

Headless Chromium, driven through Selenium and chromedriver (Debian packages
chromium, chromium-driver, python3-selenium; scripts/install-deps), opens pages
made by the built programs from file://:

  * the sample catalogue, converted by the built converter and vlftool: the
    rows shown and their count, a search typed in another letter case that
    narrows them, a sort by a click on a column, a group of discs opened and
    closed, no console error; its screenshot is kept in the artifacts folder;
  * a film list whose cells try to inject markup and script: no dialog, no
    element of theirs, every text shown as it is;
  * a film list of 200,000 rows: the page is ready (its first screen shown)
    and a search answers within one second of the browser's main-thread time;
    a search typed before all rows are in gives the whole list's answer.

Exit code 77 (skipped) only when Chromium, its driver or Selenium is missing.
"""
import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
from xml.sax.saxutils import escape, quoteattr

ARGS = None
SKIP = 77


def find_browser():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


def fold(text):
    """What the page's search compares: lower case, ё as е."""
    return text.lower().replace("ё", "е")


def run(args, cwd):
    result = subprocess.run(args, cwd=cwd, capture_output=True, text=True, timeout=120)
    if result.returncode != 0:
        raise AssertionError(f"{args} failed ({result.returncode}): {result.stderr}")
    return result.stdout


# ------------------------------------------------------------- film lists

def xvlf(author, list_name, columns, items):
    """An XML film-list file. columns: {number: name}; items: (ID, GroupID,
    {column: text}) in file order, a child after its parent."""
    return xvlf_lists(author, [(list_name, columns, items)])


def xvlf_lists(author, lists):
    """An XML film-list file of several lists: (name, columns, items) as for
    xvlf."""
    out = ['<?xml version="1.0"?>\n',
           f'<FilmList MajorVersion="2" MinorVersion="1" Autor={quoteattr(author)}>\n']
    for list_name, columns, items in lists:
        out.append(f'  <List Name={quoteattr(list_name)}>\n    <Columns>\n')
        for n in range(21):
            out.append(f'      <Column Name={quoteattr(columns.get(n, ""))} Width="0" Type="0" '
                       'Pattern="" NamesWithDot="0" SecondNames="0"/>\n')
        out.append("    </Columns>\n    <Items>\n")
        for item_id, group_id, fields in items:
            out.append(f'      <Item ID="{item_id}" GroupID="{group_id}">\n')
            for n, text in sorted(fields.items()):
                out.append(f'        <Field N="{n}">{escape(text)}</Field>\n')
            out.append("      </Item>\n")
        out.append("    </Items>\n  </List>\n")
    out.append("</FilmList>\n")
    return "".join(out)


def dump_rows(tool, path, cwd):
    """(columns, rows) of the first list: named columns as (number, name),
    rows in pre-order as (ID, depth, cells), from `vlftool dump`."""
    data = json.loads(run([tool, "dump", path], cwd))
    lst = data["Lists"][0]
    columns = [(n, c["Name"]) for n, c in enumerate(lst["Columns"]) if c["Name"]]
    rows = []
    stack = [(r, 0) for r in reversed(lst["Rows"])]
    while stack:
        row, depth = stack.pop()
        rows.append((row["ID"], depth, [row["Cells"][n] for n, _ in columns]))
        stack.extend((c, depth + 1) for c in reversed(row["Children"]))
    return columns, rows


def matching(rows, query):
    words = fold(query).split()
    return [r for r in rows if all(w in fold("\n".join(r[2])) for w in words)]


# ---------------------------------------------------------------- browser

class Browser:
    def __init__(self, width, height):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-extensions",
                    f"--window-size={width},{height}", "--lang=ru", "--no-first-run"):
            options.add_argument(arg)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(ARGS.driver), options=options)
        # Counts dialogs instead of showing them: an injected alert() would
        # raise the counter.
        self.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": """
            window.dialogs = 0;
            for (const name of ['alert', 'confirm', 'prompt'])
              window[name] = () => { window.dialogs++; };"""})
        self.driver.execute_cdp_cmd("Performance.enable", {})

    def close(self):
        self.driver.quit()

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def main_thread_seconds(self):
        metrics = self.driver.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
        return {m["name"]: m["value"] for m in metrics}.get("ThreadTime", 0.0)

    def open(self, path, timeout=120):
        self.driver.get("file://" + path)
        deadline = time.monotonic() + timeout
        while not self.js("return document.body && document.body.dataset.ready === 'true'"):
            if time.monotonic() > deadline:
                raise AssertionError(f"{path} not ready after {timeout} s")
            time.sleep(0.01)

    def wait_loaded(self, timeout=120):
        """Waits until every row of the page is in (ready shows the first
        screen of a long list before)."""
        deadline = time.monotonic() + timeout
        while not self.js("return document.body.dataset.loaded === 'true'"):
            if time.monotonic() > deadline:
                raise AssertionError(f"not loaded after {timeout} s")
            time.sleep(0.01)

    def console_errors(self):
        return [e for e in self.driver.get_log("browser") if e["level"] == "SEVERE"]

    def count_text(self):
        return self.js("return document.getElementById('count').textContent")

    def shown_rows(self):
        """The rows on screen: (ID, is a further disc, cells)."""
        return [(int(r[0]), r[1], r[2]) for r in self.js("""
            return [...document.querySelectorAll('#window .row')].filter((r) => !r.hidden)
              .map((r) => [r.children[1].textContent, r.classList.contains('child'),
                           [...r.children].slice(2).map((c) => c.textContent)]);""")]

    def search(self, text):
        """Puts `text` into the search box as one edit; the seconds of
        main-thread time and of wall time until the table shows the result."""
        before = self.main_thread_seconds()
        wall = self.js("""
            const box = document.getElementById('search');
            const start = performance.now();
            box.value = arguments[0];
            box.dispatchEvent(new Event('input'));
            document.getElementById('window').getBoundingClientRect();  // layout done
            return (performance.now() - start) / 1000;""", text)
        return self.main_thread_seconds() - before, wall

    def click(self, css):
        self.driver.find_element("css selector", css).click()


# ------------------------------------------------------------------ tests

class SampleCatalogue(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="vesk-html-")
        app = os.path.join(cls.dir.name, "app")
        work = os.path.join(cls.dir.name, "work")
        shutil.copytree(os.path.join(ARGS.source_dir, "samples"), app)
        shutil.copy2(os.path.join(ARGS.bin_dir, "veskxml2vlf"), app)
        os.mkdir(work)
        run([os.path.join(app, "veskxml2vlf")], work)
        cls.page = os.path.join(work, "catalogue.html")
        run([ARGS.tool, "convert", "vesk.vlf", cls.page], work)
        cls.columns, cls.rows = dump_rows(ARGS.tool, "vesk.vlf", work)
        cls.browser = Browser(1400, 1000)
        cls.browser.open(cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.dir.cleanup()

    def setUp(self):
        # Every test starts from the page as it opens.
        self.browser.open(self.page)

    def tearDown(self):
        self.assertEqual(self.browser.console_errors(), [])
        self.assertEqual(self.browser.js("return window.dialogs"), 0)

    def top_level(self):
        return [r for r in self.rows if r[1] == 0]

    def test_rows_shown_with_their_count(self):
        b = self.browser
        self.assertEqual(b.count_text(), f"{len(self.rows)} rows")
        heads = b.js("return [...document.querySelectorAll('#head > *')].map((h) => h.textContent)")
        self.assertEqual(heads, ["", "ID"] + [name for _, name in self.columns])
        # Further discs start folded: the top-level rows, in file order, with
        # every named cell.
        self.assertEqual(b.shown_rows(), [(r[0], False, r[2]) for r in self.top_level()])
        self.assertEqual(b.js("return document.title"),
                         "Film list \u2014 " + json.loads(
                             run([ARGS.tool, "dump", "vesk.vlf"],
                                 os.path.dirname(self.page)))["Autor"])

    def test_search_typed_in_another_case_narrows_the_rows(self):
        b = self.browser
        box = b.driver.find_element("id", "search")
        for query in ("ВОЙНА", "война МИР диск 2", "dts", "Оригинал"):
            with self.subTest(query=query):
                box.clear()
                box.send_keys(query)  # typed key by key, as a person does
                expected = matching(self.rows, query)
                self.assertTrue(0 < len(expected) < len(self.rows))
                self.assertEqual(b.count_text(), f"{len(expected)} of {len(self.rows)} rows")
                shown = b.shown_rows()
                want = {r[0] for r in expected}
                # Every match is on screen; a row that does not match is only
                # the first disc of a group holding a match.
                self.assertTrue(want <= {r[0] for r in shown})
                for row_id, is_child, _ in shown:
                    if row_id not in want:
                        self.assertFalse(is_child, row_id)
        box.clear()
        box.send_keys("нет такого фильма")
        self.assertEqual(b.count_text(), f"0 of {len(self.rows)} rows")
        self.assertEqual(b.shown_rows(), [])
        self.assertIn("No row matches", b.js("return document.getElementById('message').textContent"))

    def test_sort_by_a_click_keeps_discs_in_their_group(self):
        b = self.browser
        title = [name for _, name in self.columns].index("Название")
        b.click('#head button[data-column="%d"]' % (title + 1))
        titles = [r[2][title] for r in b.shown_rows()]
        self.assertEqual(len(titles), len(self.top_level()))
        # In Russian order Cyrillic letters come before Latin ones.
        key = [[(1 if c.isalpha() and ord(c) < 0x400 else 0, c) for c in fold(t)] for t in titles]
        self.assertEqual(key, sorted(key))
        self.assertNotEqual(titles, [r[2][title] for r in self.top_level()])
        self.assertEqual(b.js("return document.querySelector('[aria-sort]').textContent"), "Название")
        b.click('#head button[data-column="%d"]' % (title + 1))
        # Descending; equal titles stay in file order.
        again = [r[2][title] for r in b.shown_rows()]
        self.assertEqual(sorted(again), sorted(titles))
        self.assertEqual([fold(t) for t in again], [fold(t) for t in titles][::-1])
        # Opened after sorting, a group still lists its discs in file order
        # under its first disc.
        b.click("#window .row.group .toggle:not([hidden])")
        shown = b.shown_rows()
        first_child = next(i for i, r in enumerate(shown) if r[1])
        head_id = shown[first_child - 1][0]
        order = [r[0] for r in self.rows]
        at = order.index(head_id)
        group = [r[0] for r in self.rows[at + 1:]]
        group = group[:next((i for i, r in enumerate(self.rows[at + 1:]) if r[1] == 0), len(group))]
        self.assertEqual([r[0] for r in shown[first_child:first_child + len(group)]], group)

    def test_group_opens_and_closes(self):
        b = self.browser
        heads = self.top_level()
        # The first release of several discs.
        index = next(i for i, r in enumerate(self.rows) if r[1] == 1) - 1
        release = self.rows[index]
        discs = []
        for r in self.rows[index + 1:]:
            if r[1] == 0:
                break
            discs.append(r)
        selector = '#window .row[data-index="%d"] .toggle' % index
        toggle = b.driver.find_element("css selector", selector)
        self.assertEqual(toggle.text, f"\u25B8 {len(discs)}")
        self.assertEqual(toggle.get_attribute("aria-expanded"), "false")
        toggle.click()
        shown = b.shown_rows()
        at = [r[0] for r in shown].index(release[0])
        self.assertEqual(shown[at + 1:at + 1 + len(discs)], [(r[0], True, r[2]) for r in discs])
        self.assertEqual(len(shown), len(heads) + len(discs))
        self.assertEqual(b.driver.find_element("css selector", selector).get_attribute("aria-expanded"), "true")
        b.driver.find_element("css selector", selector).click()
        self.assertEqual(b.shown_rows(), [(r[0], False, r[2]) for r in heads])
        # Shown open, for the screenshot in the README.
        b.driver.find_element("css selector", selector).click()
        os.makedirs(ARGS.artifacts, exist_ok=True)
        b.driver.save_screenshot(os.path.join(ARGS.artifacts, "catalogue-page.png"))


class HostileCells(unittest.TestCase):
    TEXTS = [
        "<script>alert(1)</script>",
        '"><img src=x onerror=alert(2)>',
        "</script><script>alert(3)</script>",
        "<!--<script>alert(4)//",
        "]]><svg onload=alert(5)>",
        "<b>bold</b> &amp; &lt;",
        "\\u003c/script> \\\" ' `${alert(6)}`",
        "строка\nвторая",
    ]

    def test_cells_and_names_cannot_inject_markup_or_script(self):
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            columns = {1: "<i>Название</i>", 7: "</script>"}
            items = [(i, -1, {1: t, 7: t}) for i, t in enumerate(self.TEXTS)]
            items.append((len(self.TEXTS), 0, {1: "child </script><img src=x onerror=alert(7)>"}))
            with open(os.path.join(tmp, "bad.xvlf"), "w", encoding="utf-8") as f:
                f.write(xvlf("<img src=x onerror=alert(8)>", "</script>", columns, items))
            run([ARGS.tool, "convert", "bad.xvlf", "bad.html"], tmp)
            b = Browser(1200, 800)
            try:
                b.open(os.path.join(tmp, "bad.html"))
                b.click("#window .row.group .toggle:not([hidden])")
                self.assertEqual(b.js("return window.dialogs"), 0)
                self.assertEqual(b.js("""return document.querySelectorAll(
                    'img, svg, i, b, iframe, object, embed, [onerror], [onload]').length"""), 0)
                # The page's own two scripts: the list head and the program.
                self.assertEqual(b.js("return document.scripts.length"), 2)
                shown = [(i, False, [t, t]) for i, t in enumerate(self.TEXTS)]
                shown.insert(1, (len(self.TEXTS), True, [items[-1][2][1], ""]))
                self.assertEqual(b.shown_rows(), shown)
                self.assertEqual(b.js("return document.title"),
                                 "Film list \u2014 <img src=x onerror=alert(8)>")
                self.assertEqual(b.js("""return [...document.querySelectorAll('#head > *')]
                    .map((h) => h.textContent)"""), ["", "ID", "<i>Название</i>", "</script>"])
                # Words are found in the texts, not in how the data spells them.
                for query, count in (("</SCRIPT>", 3), ("u003c", 1), ('\\"', 1), ("&", 1),
                                     ('"', 2), (",", 0), ("]", 1), ("[", 0), ("n", 3)):
                    b.search(query)
                    self.assertEqual(b.count_text(), f"{count} of {len(items)} rows", query)
                # A sort reads the cells from the data's text, escapes and
                # all: the order is the browser's own for the texts shown.
                b.search("")
                b.click('#head button[data-column="1"]')
                titles = [r[2][0] for r in b.shown_rows() if not r[1]]
                self.assertEqual(sorted(titles), sorted(self.TEXTS))
                self.assertEqual(titles, b.js("""return arguments[0].slice().sort(
                    new Intl.Collator('ru', {numeric: true, sensitivity: 'base'}).compare)""",
                                              self.TEXTS))
                self.assertEqual(b.console_errors(), [])
            finally:
                b.close()


class SeveralLists(unittest.TestCase):
    def test_the_picker_shows_each_list(self):
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            lists = [("Фильмы", {1: "Название"}, [(0, -1, {1: "Один"}), (1, 0, {1: "Диск 2"})]),
                     ("", {}, []),
                     ("Музыка", {1: "Название", 5: "Год"},
                      [(i, -1, {1: f"Альбом {i}", 5: str(1990 + i)}) for i in range(3)])]
            with open(os.path.join(tmp, "lists.xvlf"), "w", encoding="utf-8") as f:
                f.write(xvlf_lists("Веск", lists))
            run([ARGS.tool, "convert", "lists.xvlf", "lists.html"], tmp)
            b = Browser(1200, 800)
            try:
                b.open(os.path.join(tmp, "lists.html"))
                b.wait_loaded()
                self.assertEqual(b.js("""return [...document.querySelectorAll('#list option')]
                    .map((o) => o.textContent)"""), ["Фильмы (2)", "List 2 (0)", "Музыка (3)"])
                self.assertEqual(b.shown_rows(), [(0, False, ["Один"])])
                for index, count, shown in (("2", "3 rows", [(i, False, [f"Альбом {i}", str(1990 + i)])
                                                             for i in range(3)]),
                                            ("1", "0 rows", []),
                                            ("0", "2 rows", [(0, False, ["Один"])])):
                    b.js("""const select = document.getElementById('list');
                        select.value = arguments[0];
                        select.dispatchEvent(new Event('change'));""", index)
                    self.assertEqual(b.count_text(), count)
                    self.assertEqual(b.shown_rows(), shown)
                self.assertEqual(b.console_errors(), [])
            finally:
                b.close()


class TwoHundredThousandRows(unittest.TestCase):
    ROWS = 200000

    def test_ready_and_search_within_a_second(self):
        started = time.monotonic()
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            # The sample catalogue's rows over and over, each copy with its own
            # titles and signatures: a catalogue of the sample's row sizes.
            app = os.path.join(tmp, "app")
            shutil.copytree(os.path.join(ARGS.source_dir, "samples"), app)
            shutil.copy2(os.path.join(ARGS.bin_dir, "veskxml2vlf"), app)
            run([os.path.join(app, "veskxml2vlf")], tmp)
            _, sample = dump_rows(ARGS.tool, "vesk.vlf", tmp)
            dump = json.loads(run([ARGS.tool, "dump", "vesk.vlf"], tmp))
            lst = dump["Lists"][0]
            named = [n for n, c in enumerate(lst["Columns"]) if c["Name"]]
            columns = {n: lst["Columns"][n]["Name"] for n in named}
            title, sign = named.index(1), named.index(7)
            items, rows = [], []
            copy = 0
            while len(items) < self.ROWS:
                base = copy * len(sample)
                parent = -1
                for offset, (_, depth, cells) in enumerate(sample):
                    if len(items) == self.ROWS:
                        break
                    cells = list(cells)
                    cells[title] = f"{cells[title]} {copy}"
                    cells[sign] = f"{cells[sign]}-{copy}"
                    row_id = base + offset
                    if depth == 0:
                        parent = row_id
                    items.append((row_id, -1 if depth == 0 else parent,
                                  {n: cells[i] for i, n in enumerate(named) if cells[i]}))
                    rows.append((row_id, depth, cells))
                copy += 1
            with open(os.path.join(tmp, "big.xvlf"), "w", encoding="utf-8") as f:
                f.write(xvlf(dump["Autor"], lst["Name"], columns, items))
            run([ARGS.tool, "convert", "big.xvlf", "big.html"], tmp)
            print(f"\n  list made and converted in {time.monotonic() - started:.0f} s", flush=True)

            b = Browser(1400, 900)
            try:
                # A page of the same folder first, so the list's page opens in
                # the same renderer and its main-thread time can be told apart.
                blank = os.path.join(tmp, "blank.html")
                with open(blank, "w") as f:
                    f.write("<!DOCTYPE html><title>blank</title><body data-ready=true>")
                b.open(blank)
                before = b.main_thread_seconds()
                b.open(os.path.join(tmp, "big.html"))
                ready_cpu = b.main_thread_seconds() - before
                ready_wall = b.js("return window.filmListReadyMs") / 1000
                print(f"  page open after {time.monotonic() - started:.0f} s", flush=True)
                # The first screen, while the rest of the rows come in.
                self.assertEqual(b.count_text(), "200,000 rows")
                # Only about a screen of rows exists in the document.
                self.assertLess(b.js("return document.querySelectorAll('#window .row').length"), 60)
                self.assertGreater(len(b.shown_rows()), 20)
                # A search typed before all rows are in answers for them all
                # once they are.
                query = "МИР 4711"
                early = b.js("""
                    const box = document.getElementById('search');
                    box.value = arguments[0];
                    box.dispatchEvent(new Event('input'));
                    return document.body.dataset.loaded !== 'true';""", query)
                b.wait_loaded()
                loaded_cpu = b.main_thread_seconds() - before
                loaded_wall = b.js("return window.filmListLoadedMs") / 1000
                expected = matching(rows, query)
                self.assertEqual(b.count_text(), f"{len(expected):,} of 200,000 rows")
                self.assertTrue(0 < len(expected) < 20)
                self.assertTrue({r[0] for r in expected} <= {r[0] for r in b.shown_rows()})
                print(f"  a search typed {'before' if early else 'after'} all rows were in",
                      flush=True)

                timings = [("ready (first screen)", ready_cpu, ready_wall),
                           ("all rows in", loaded_cpu, loaded_wall)]
                for query in ("ВОЙНА И МИР 4711", "north", "dts 5.1 оригинал"):
                    cpu, wall = b.search(query)
                    timings.append((query, cpu, wall))
                    expected = len(matching(rows, query))
                    self.assertEqual(b.count_text(), f"{expected:,} of 200,000 rows")
                print(f"\n{os.path.getsize(os.path.join(tmp, 'big.html')) / 1e6:.0f} MB page, "
                      "seconds of main-thread time / wall time:")
                for name, cpu, wall in timings:
                    print(f"  {name}: {cpu:.3f} / {wall:.3f}")
                # Main-thread time rather than wall time: the machine may be
                # busy with other work, which is no fault of the page. On a
                # 2-core test machine shared with builds the first screen
                # takes 0.3 to 0.6 s and all rows 1.5 to 2.6 s (inflating and
                # decoding 61 MB of rows); the margins are for such machines
                # and still catch what scales badly (the rows as plain JSON in
                # the document took 2.5 to 3 s to ready).
                self.assertLess(ready_cpu, 1.0, "ready")
                self.assertLess(loaded_cpu, 5.0, "all rows in")
                for name, cpu, _ in timings[2:]:
                    self.assertLess(cpu, 1.0, name)
                os.makedirs(ARGS.artifacts, exist_ok=True)
                b.driver.save_screenshot(os.path.join(ARGS.artifacts, "catalogue-200000.png"))
                self.assertEqual(b.console_errors(), [])
            finally:
                b.close()


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--artifacts", required=True)
    ARGS, rest = parser.parse_known_args()
    for name in ("bin_dir", "source_dir", "artifacts"):
        setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    ARGS.tool = os.path.join(ARGS.bin_dir, "vlftool")
    ARGS.browser = find_browser()
    ARGS.driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
    missing = []
    if not ARGS.browser:
        missing.append("chromium")
    if not os.path.exists(ARGS.driver):
        missing.append("chromium-driver")
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium")
    if missing:
        print("SKIPPED: not installed: " + ", ".join(missing) + " (scripts/install-deps installs them)")
        return SKIP
    program = unittest.main(argv=[sys.argv[0]] + rest, exit=False, verbosity=2)
    return 0 if program.result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
