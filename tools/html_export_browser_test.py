#!/usr/bin/env python3
"""The page of `vlftool convert LIST OUT.html` in a real browser.

Headless Chromium, driven through Selenium and chromedriver (Debian packages
chromium, chromium-driver, python3-selenium; scripts/install-deps), opens pages
made by the built programs from file://:

  * the sample catalogue, converted by the built converter and vlftool: the
    rows shown and their count, a search typed in another letter case that
    narrows them, a sort by a click on a column, a group of discs opened and
    closed, the folds as they were once a search is cleared, a click on a row
    that scrolls nothing sideways, columns as wide as their texts, headings
    that show they sort, no console error; its screenshot is kept in the
    artifacts folder, in Russian and (with English column names) in English;
  * the controls in the list's language or else the browser's, with Russian
    plural forms;
  * a film list whose cells try to inject markup and script: no dialog, no
    element of theirs, every text shown as it is;
  * a cell of 160,000 escapes: a search hitting every one of them answers
    within a fraction of a second;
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


def plural_ru(n):
    """The Russian plural form of n: 'one' (1, 21), 'few' (2-4, 22) or 'many'."""
    if n % 10 == 1 and n % 100 != 11:
        return "one"
    if 2 <= n % 10 <= 4 and not 12 <= n % 100 <= 14:
        return "few"
    return "many"


def number(lang, n):
    """n as the page writes it: 200,000 in English, 200 000 (no-break space)
    in Russian."""
    return f"{n:,}".replace(",", "\u00a0" if lang == "ru" else ",")


def rows_text(lang, n):
    """The count of a list without a search: '5 rows', '5 строк'."""
    if lang == "ru":
        return number(lang, n) + {"one": " строка", "few": " строки"}.get(plural_ru(n), " строк")
    return number(lang, n) + (" row" if n == 1 else " rows")


def rows_of_text(lang, m, n):
    """The count during a search: '4 of 34 rows', '4 из 34 строк'."""
    if lang == "ru":
        return f"{number(lang, m)} из {number(lang, n)} " + ("строки" if plural_ru(n) == "one" else "строк")
    return f"{number(lang, m)} of {number(lang, n)} " + ("row" if n == 1 else "rows")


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
    def __init__(self, width, height, lang="ru"):
        """A headless Chromium whose user asks for `lang` (navigator.language)."""
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        options = webdriver.ChromeOptions()
        for arg in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-extensions",
                    f"--window-size={width},{height}", f"--lang={lang}", "--no-first-run"):
            options.add_argument(arg)
        options.add_experimental_option("prefs", {"intl.accept_languages": lang})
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

    def click_at(self, x, y):
        """A click of the mouse at a point of the window, as a person makes
        it (WebDriver's click on an element first scrolls it into view)."""
        for kind in ("mousePressed", "mouseReleased"):
            self.driver.execute_cdp_cmd("Input.dispatchMouseEvent", {
                "type": kind, "x": x, "y": y, "button": "left", "clickCount": 1})

    def controls(self):
        """The page's control texts: lang, tab title, heading, placeholder,
        the two buttons."""
        return self.js("""const $ = (id) => document.getElementById(id);
            return [document.documentElement.lang, document.title, $('title').textContent,
                    $('search').placeholder, $('expand-all').textContent,
                    $('collapse-all').textContent];""")

    def scroll_left(self):
        return self.js("return document.getElementById('scroller').scrollLeft")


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

    def shown_with_open(self, open_ids):
        """The rows shown without a search when the groups headed by
        `open_ids` are open."""
        shown, is_open = [], False
        for row_id, depth, cells in self.rows:
            if depth == 0:
                is_open = row_id in open_ids
            if depth == 0 or is_open:
                shown.append((row_id, depth > 0, cells))
        return shown

    def heads_with_discs(self):
        """(index in pre-order, ID) of each release of several discs."""
        return [(i, r[0]) for i, r in enumerate(self.rows)
                if r[1] == 0 and i + 1 < len(self.rows) and self.rows[i + 1][1] > 0]

    def test_rows_shown_with_their_count(self):
        b = self.browser
        self.assertEqual(b.count_text(), rows_text("ru", len(self.rows)))
        heads = b.js("return [...document.querySelectorAll('#head > *')].map((h) => h.textContent)")
        self.assertEqual(heads, ["", "ID"] + [name for _, name in self.columns])
        # Further discs start folded: the top-level rows, in file order, with
        # every named cell.
        self.assertEqual(b.shown_rows(), [(r[0], False, r[2]) for r in self.top_level()])
        author = json.loads(run([ARGS.tool, "dump", "vesk.vlf"], os.path.dirname(self.page)))["Autor"]
        # The column names are Russian: so are the controls, in a browser
        # asking for Russian or English alike (the English page is in
        # test_english_column_names_give_english_controls).
        self.assertEqual(b.controls(), ["ru", "Список фильмов \u2014 " + author, author, "Поиск",
                                        "Развернуть все", "Свернуть все"])

    def test_search_typed_in_another_case_narrows_the_rows(self):
        b = self.browser
        box = b.driver.find_element("id", "search")
        for query in ("ВОЙНА", "война МИР диск 2", "dts", "Оригинал"):
            with self.subTest(query=query):
                box.clear()
                box.send_keys(query)  # typed key by key, as a person does
                expected = matching(self.rows, query)
                self.assertTrue(0 < len(expected) < len(self.rows))
                self.assertEqual(b.count_text(), rows_of_text("ru", len(expected), len(self.rows)))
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
        self.assertEqual(b.count_text(), rows_of_text("ru", 0, len(self.rows)))
        self.assertEqual(b.shown_rows(), [])
        self.assertEqual(b.js("return document.getElementById('message').textContent"),
                         "Ни одна строка не подходит под запрос.")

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
        self.assertEqual(toggle.get_attribute("title"), "Показать ещё 2 диска")
        toggle.click()
        shown = b.shown_rows()
        at = [r[0] for r in shown].index(release[0])
        self.assertEqual(shown[at + 1:at + 1 + len(discs)], [(r[0], True, r[2]) for r in discs])
        self.assertEqual(len(shown), len(heads) + len(discs))
        self.assertEqual(b.driver.find_element("css selector", selector).get_attribute("aria-expanded"), "true")
        self.assertEqual(b.driver.find_element("css selector", selector).get_attribute("title"),
                         "Свернуть 2 диска")
        b.driver.find_element("css selector", selector).click()
        self.assertEqual(b.shown_rows(), [(r[0], False, r[2]) for r in heads])
        # Shown open, for the screenshot in the README.
        b.driver.find_element("css selector", selector).click()
        os.makedirs(ARGS.artifacts, exist_ok=True)
        b.driver.save_screenshot(os.path.join(ARGS.artifacts, "catalogue-page.png"))


    def test_clearing_a_search_brings_back_the_folds(self):
        from selenium.webdriver.common.keys import Keys
        b = self.browser
        heads = self.heads_with_discs()
        # "диск 2" matches a further disc of the first release of several
        # discs: the search opens that group.
        query = "диск 2"
        self.assertTrue(any(r[1] > 0 for r in matching(self.rows, query)))
        toggle = '#window .row[data-index="%d"] .toggle'
        for name, prepare, open_ids in (
                ("as the page opens", lambda: None, set()),
                ("the second group opened", lambda: b.click(toggle % heads[1][0]), {heads[1][1]}),
                ("every group opened", lambda: b.click("#expand-all"), {i for _, i in heads})):
            for clear in ("key by key", "at once"):
                with self.subTest(name=name, clear=clear):
                    b.open(self.page)
                    prepare()
                    before = b.shown_rows()
                    self.assertEqual(before, self.shown_with_open(open_ids))
                    box = b.driver.find_element("id", "search")
                    box.send_keys(query)
                    self.assertTrue(any(r[1] for r in b.shown_rows()))
                    if clear == "key by key":
                        box.send_keys(Keys.BACKSPACE * len(query))
                    else:
                        b.search("")
                    self.assertEqual(b.count_text(), rows_text("ru", len(self.rows)))
                    self.assertEqual(b.shown_rows(), before)

    def test_a_click_on_a_row_scrolls_nothing_sideways(self):
        b = self.browser
        rows = "#window .row:not([hidden])"
        toggles_in_view = """
            const box = document.getElementById('scroller').getBoundingClientRect();
            return [...document.querySelectorAll('#window .row:not([hidden]) .toggle:not([hidden]),'
                                                + ' #window .row:not([hidden]) .id')]
              .every((e) => { const r = e.getBoundingClientRect();
                              return r.width > 0 && r.left >= box.left && r.right <= box.right; });"""
        try:
            # Wide enough for the table: it fits, so even WebDriver's clicks,
            # which scroll an element into view first, move nothing.
            for width in (1400, 1000):
                b.driver.set_window_size(width, 900)
                b.open(self.page)
                self.assertLessEqual(b.js("return scroller.scrollWidth - scroller.clientWidth"), 0, width)
                count = len(b.driver.find_elements("css selector", rows))
                for i in range(0, count, 3):
                    for part in ("", " > :nth-child(3)", " > :last-child"):
                        b.click(f"{rows}:nth-child({i + 1}){part}")
                        self.assertEqual(b.scroll_left(), 0, (width, i, part))
                        self.assertTrue(b.js(toggles_in_view), (width, i, part))
                        self.assertFalse(b.js("return document.getElementById('details').hidden"))
                        b.click("#details-close")
            # Too narrow for the table: it scrolls sideways by the user's hand
            # alone, and the fold arrows and IDs stay in view.
            b.driver.set_window_size(640, 900)
            b.open(self.page)
            self.assertGreater(b.js("return scroller.scrollWidth - scroller.clientWidth"), 0)
            for left in (0, 150):
                b.js("document.getElementById('scroller').scrollLeft = arguments[0]", left)
                for x, y in b.js("""return [...document.querySelectorAll(arguments[0])].slice(0, 12)
                        .map((r) => { const b = r.getBoundingClientRect();
                                      return [innerWidth / 2, b.top + b.height / 2]; });""", rows):
                    b.click_at(x, y)
                    self.assertEqual(b.scroll_left(), left, (x, y))
                    self.assertTrue(b.js(toggles_in_view), (left, y))
                self.assertFalse(b.js("return document.getElementById('details').hidden"))
        finally:
            b.driver.set_window_size(1400, 1000)

    def test_columns_are_as_wide_as_their_texts(self):
        b = self.browser
        b.click("#expand-all")
        names = [name for _, name in self.columns]
        title, description = names.index("Название"), names.index("Описание")
        widths = b.js("""return [...document.querySelectorAll('#head > *')].slice(2)
            .map((h) => h.getBoundingClientRect().width);""")
        # The title is the widest column, and every title is shown whole.
        self.assertEqual(max(widths), widths[title])
        cut = b.js("""return [...document.querySelectorAll('#window .row:not([hidden])')]
            .map((r) => [...r.children].slice(2).map((c) => c.scrollWidth > c.clientWidth));""")
        self.assertEqual(len(cut), len(self.rows))
        self.assertFalse(any(r[title] for r in cut))
        # Long descriptions are cut to fit the window...
        self.assertLessEqual(b.js("return scroller.scrollWidth - scroller.clientWidth"), 0)
        at = next(i for i, r in enumerate(cut) if r[description])
        # ...and a click on the row shows the whole text.
        b.click(f"#window .row:not([hidden]):nth-child({at + 1}) > :nth-child(3)")
        details = b.js("""return [...document.querySelectorAll('#details-list dt')]
            .map((dt) => [dt.textContent, dt.nextElementSibling.textContent]);""")
        self.assertIn(["Описание", self.rows[at][2][description]], details)

    def test_headings_show_that_they_sort(self):
        from selenium.webdriver.common.action_chains import ActionChains
        b = self.browser
        arrow = "return getComputedStyle(arguments[0], '::after').content.replace(/^\"|\"$/g, '')"
        buttons = b.driver.find_elements("css selector", "#head button")
        self.assertEqual(len(buttons), 1 + len(self.columns))
        for button in buttons:
            self.assertEqual(b.js("return getComputedStyle(arguments[0]).cursor", button), "pointer")
            self.assertEqual(b.js(arrow, button), "")
        title = [name for _, name in self.columns].index("Название") + 1
        heading = b.driver.find_element("css selector", f'#head button[data-column="{title}"]')
        self.assertEqual(heading.get_attribute("title"), "Сортировать по столбцу «Название»")
        search = b.driver.find_element("id", "search")
        # Clicks add up: none, none, the first (ascending), the second.
        for hovered, click, want in ((True, False, "\u25B2"), (False, False, ""),
                                     (False, True, "\u25B2"), (False, True, "\u25BC")):
            with self.subTest(hovered=hovered, click=click, want=want):
                if click:
                    heading.click()
                ActionChains(b.driver).move_to_element(heading if hovered else search).perform()
                self.assertEqual(b.js(arrow, heading), want)

    def test_english_column_names_give_english_controls(self):
        # The sample's rows under English column names, in a browser asking
        # for Russian: the list's language wins.
        english = {"Название": "Title", "Оригинальное название": "Original title",
                   "Видео": "Video", "Аудио": "Audio", "Сигнатура": "Signature",
                   "Язык": "Language", "Переводчик": "Translator", "Носитель": "Medium",
                   "Описание": "Description", "Фирма": "Company"}
        columns = {n: english[name] for n, name in self.columns}
        items, parents = [], []
        for row_id, depth, cells in self.rows:
            del parents[depth:]
            items.append((row_id, parents[-1] if parents else -1,
                          {n: cells[i] for i, (n, _) in enumerate(self.columns) if cells[i]}))
            parents.append(row_id)
        work = os.path.dirname(self.page)
        with open(os.path.join(work, "english.xvlf"), "w", encoding="utf-8") as f:
            f.write(xvlf("Vesk", "Films", columns, items))
        page = os.path.join(work, "english.html")
        run([ARGS.tool, "convert", "english.xvlf", page], work)
        b = self.browser
        b.open(page)
        self.assertEqual(b.controls(), ["en", "Film list \u2014 Vesk", "Vesk", "Search",
                                        "Expand all", "Collapse all"])
        self.assertEqual(b.count_text(), f"{len(self.rows)} rows")
        self.assertEqual(b.shown_rows(), [(r[0], False, r[2]) for r in self.top_level()])
        b.search("диск 2")
        self.assertEqual(b.count_text(), f"{len(matching(self.rows, 'диск 2'))} of {len(self.rows)} rows")
        b.search("")
        index = self.heads_with_discs()[0][0]
        b.click('#window .row[data-index="%d"] .toggle' % index)
        self.assertEqual(b.driver.find_element("css selector", "#window .toggle:not([hidden])")
                         .get_attribute("title"), "Fold 2 further discs")
        os.makedirs(ARGS.artifacts, exist_ok=True)
        b.driver.save_screenshot(os.path.join(ARGS.artifacts, "catalogue-page-en.png"))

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
                                 "Список фильмов \u2014 <img src=x onerror=alert(8)>")
                self.assertEqual(b.js("""return [...document.querySelectorAll('#head > *')]
                    .map((h) => h.textContent)"""), ["", "ID", "<i>Название</i>", "</script>"])
                # Words are found in the texts, not in how the data spells them.
                for query, count in (("</SCRIPT>", 3), ("u003c", 1), ('\\"', 1), ("&", 1),
                                     ('"', 2), (",", 0), ("]", 1), ("[", 0), ("n", 3)):
                    b.search(query)
                    self.assertEqual(b.count_text(), rows_of_text("ru", count, len(items)), query)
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
                    .map((o) => o.textContent)"""), ["Фильмы (2)", "Список 2 (0)", "Музыка (3)"])
                self.assertEqual(b.shown_rows(), [(0, False, ["Один"])])
                for index, count, shown in (("2", "3 строки", [(i, False, [f"Альбом {i}", str(1990 + i)])
                                                                for i in range(3)]),
                                            ("1", "0 строк", []),
                                            ("0", "2 строки", [(0, False, ["Один"])])):
                    b.js("""const select = document.getElementById('list');
                        select.value = arguments[0];
                        select.dispatchEvent(new Event('change'));""", index)
                    self.assertEqual(b.count_text(), count)
                    self.assertEqual(b.shown_rows(), shown)
                self.assertEqual(b.console_errors(), [])
            finally:
                b.close()


class Languages(unittest.TestCase):
    CONTROLS = {
        "ru": ["Список фильмов", "Поиск", "Развернуть все", "Свернуть все"],
        "en": ["Film list", "Search", "Expand all", "Collapse all"],
    }

    def test_the_lists_language_or_else_the_browsers(self):
        # (browser's language, author, list name, column name, the page's)
        cases = [("en-US", "Vesk", "Films", "Название", "ru"),
                 ("ru", "Веск", "Фильмы", "Title", "en"),  # the column names decide
                 ("ru", "", "", "1", "ru"),  # no letter in any name: the browser's
                 ("en-US", "", "", "1", "en"),
                 ("de-DE", "", "", "1", "en")]  # one the page lacks: English
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            for browser_lang in sorted({c[0] for c in cases}):
                b = Browser(1000, 700, browser_lang)
                try:
                    for n, (_, author, list_name, column, lang) in enumerate(
                            c for c in cases if c[0] == browser_lang):
                        with self.subTest(browser=browser_lang, author=author, column=column):
                            name = f"{browser_lang}-{n}"
                            with open(os.path.join(tmp, name + ".xvlf"), "w", encoding="utf-8") as f:
                                f.write(xvlf(author, list_name, {1: column},
                                             [(i, -1, {1: f"{i} x"}) for i in range(3)]))
                            run([ARGS.tool, "convert", name + ".xvlf", name + ".html"], tmp)
                            b.open(os.path.join(tmp, name + ".html"))
                            title, placeholder, expand, collapse = self.CONTROLS[lang]
                            self.assertEqual(b.controls(), [
                                lang, f"{title} \u2014 {author}" if author else title,
                                author or title, placeholder, expand, collapse])
                            self.assertEqual(b.count_text(), rows_text(lang, 3))
                            b.search("1")
                            self.assertEqual(b.count_text(), rows_of_text(lang, 1, 3))
                            self.assertEqual(b.console_errors(), [])
                finally:
                    b.close()

    def test_counts_in_each_languages_plural_forms(self):
        sizes = [1, 2, 5, 11, 21, 22, 104]
        # The forms spelled out, besides rows_text's rule.
        literal = {"ru": {1: "1 строка", 2: "2 строки", 5: "5 строк", 11: "11 строк",
                          21: "21 строка", 22: "22 строки"},
                   "en": {1: "1 row", 2: "2 rows", 21: "21 rows"}}
        literal_of = {"ru": {1: "1 из 1 строки", 5: "1 из 5 строк", 21: "1 из 21 строки",
                             22: "1 из 22 строк"},
                      "en": {1: "1 of 1 row", 21: "1 of 21 rows"}}
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            for lang, column in (("ru", "Название"), ("en", "Title")):
                # One list of each size; "one" is in the first row alone.
                lists = [(f"L{n}", {1: column},
                          [(i, -1, {1: "one" if i == 0 else f"row {i}"}) for i in range(n)])
                         for n in sizes]
                with open(os.path.join(tmp, lang + ".xvlf"), "w", encoding="utf-8") as f:
                    f.write(xvlf_lists("", lists))
                run([ARGS.tool, "convert", lang + ".xvlf", lang + ".html"], tmp)
                # A browser asking for the other language: the list's wins.
                b = Browser(1000, 700, "en-US" if lang == "ru" else "ru")
                try:
                    b.open(os.path.join(tmp, lang + ".html"))
                    b.wait_loaded()
                    for index, n in enumerate(sizes):
                        with self.subTest(lang=lang, rows=n):
                            b.search("")
                            b.js("""const select = document.getElementById('list');
                                select.value = arguments[0];
                                select.dispatchEvent(new Event('change'));""", str(index))
                            self.assertEqual(b.count_text(), rows_text(lang, n))
                            if n in literal[lang]:
                                self.assertEqual(b.count_text(), literal[lang][n])
                            b.search("one")
                            self.assertEqual(b.count_text(), rows_of_text(lang, 1, n))
                            if n in literal_of[lang]:
                                self.assertEqual(b.count_text(), literal_of[lang][n])
                    self.assertEqual(b.console_errors(), [])
                finally:
                    b.close()


class EscapesInOneCell(unittest.TestCase):
    def test_a_search_hitting_every_escape_stays_quick(self):
        # The data writes '<' as \u003c: a search for "u" or "0" hits each of
        # a cell's 160,000 escapes, and none of them is a hit in the text.
        many = "<" * 160000
        texts = [many, many + " u0", "<" * 1000 + "u" + "<" * 1000, "plain u", "10", "\\u003c",
                 "строка\nu", "x"]
        rows = [(i, 0, [t]) for i, t in enumerate(texts)]
        with tempfile.TemporaryDirectory(prefix="vesk-html-") as tmp:
            with open(os.path.join(tmp, "escapes.xvlf"), "w", encoding="utf-8") as f:
                f.write(xvlf("", "", {1: "Описание"}, [(i, -1, {1: t}) for i, t in enumerate(texts)]))
            run([ARGS.tool, "convert", "escapes.xvlf", "escapes.html"], tmp)
            b = Browser(1000, 700)
            timings = []
            try:
                b.open(os.path.join(tmp, "escapes.html"))
                b.wait_loaded()
                for query in ("u", "0", "u0", "<", "003c", "u 0"):
                    with self.subTest(query=query):
                        cpu, wall = b.search(query)
                        timings.append(f"{query!r} {cpu:.3f} / {wall:.3f}")
                        want = matching(rows, query)
                        self.assertEqual(b.count_text(), rows_of_text("ru", len(want), len(texts)))
                        self.assertEqual({r[0] for r in b.shown_rows()}, {r[0] for r in want})
                        # Each escape checked its row anew: 6 and 13 s here.
                        self.assertLess(cpu, 0.5)
                        b.search("")
                print("\n  a search, seconds of main-thread time / wall time: " + ", ".join(timings),
                      flush=True)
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
                self.assertEqual(b.count_text(), "200\u00a0000 строк")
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
                self.assertEqual(b.count_text(), rows_of_text("ru", len(expected), self.ROWS))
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
                    self.assertEqual(b.count_text(), rows_of_text("ru", expected, self.ROWS))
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
