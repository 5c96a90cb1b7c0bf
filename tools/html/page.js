// The film-list page: inflates the rows from the data elements and shows
// them as a table of which only the rows on screen exist in the document, so
// that 200,000 rows load and filter quickly. Every text from the film list
// reaches the document through textContent or a property, never as markup.
(function () {
  'use strict';

  // Every row is this tall (px); the style sheet reads it from --row-h.
  const ROW_H = 24;
  // Browsers cap an element's height (Chromium near 2^25 px); a taller list
  // scrolls proportionally within this height instead.
  const MAX_BODY_PX = 8000000;

  const $ = (id) => document.getElementById(id);
  document.documentElement.style.setProperty('--row-h', ROW_H + 'px');
  const scroller = $('scroller');
  const head = $('head');
  const body = $('body');
  const win = $('window');
  const search = $('search');
  const count = $('count');
  const listSelect = $('list');
  const message = $('message');
  const details = $('details');
  const detailsList = $('details-list');

  const collator = new Intl.Collator('ru', { numeric: true, sensitivity: 'base' });

  // ------------------------------------------------------------- language

  // The texts of the controls. Counts take their word from the language's
  // plural rules: in Russian 1 строка, 2 строки, 5 строк, 21 строка, and
  // after "из" the genitive: из 1 строки, из 5 строк.
  const TEXTS = {
    en: {
      title: 'Film list',
      search: 'Search',
      searchLabel: 'Search every column',
      list: 'List',
      listName: (n) => 'List ' + n,
      expandAll: 'Expand all',
      collapseAll: 'Collapse all',
      close: 'Close',
      loading: 'Loading\u2026',
      rows: (n, form) => n + (form === 'one' ? ' row' : ' rows'),
      rowsOf: (m, n, form) => m + ' of ' + n + (form === 'one' ? ' row' : ' rows'),
      noRows: 'This list has no rows.',
      noMatch: 'No row matches the search.',
      noList: 'This film list holds no list.',
      unreadable: 'The film list in this page cannot be read: ',
      sortBy: (name) => 'Sort by ' + name,
      discs: (open, n, form) => (open ? 'Fold ' : 'Show ') + n +
        (form === 'one' ? ' further disc' : ' further discs'),
    },
    ru: {
      title: 'Список фильмов',
      search: 'Поиск',
      searchLabel: 'Поиск по всем столбцам',
      list: 'Список',
      listName: (n) => 'Список ' + n,
      expandAll: 'Развернуть все',
      collapseAll: 'Свернуть все',
      close: 'Закрыть',
      loading: 'Загрузка\u2026',
      rows: (n, form) => n + (form === 'one' ? ' строка' : form === 'few' ? ' строки' : ' строк'),
      rowsOf: (m, n, form) => m + ' из ' + n + (form === 'one' ? ' строки' : ' строк'),
      noRows: 'В этом списке нет строк.',
      noMatch: 'Ни одна строка не подходит под запрос.',
      noList: 'В этом файле нет ни одного списка.',
      unreadable: 'Список фильмов на этой странице не читается: ',
      sortBy: (name) => 'Сортировать по столбцу \u00AB' + name + '\u00BB',
      discs: (open, n, form) => (open ? 'Свернуть ' : 'Показать ещё ') + n +
        (form === 'one' ? ' диск' : form === 'few' ? ' диска' : ' дисков'),
    },
  };

  // The language of the list's names, which vlftool writes as the page's
  // lang attribute; failing that, the first of the browser's languages that
  // the page has; failing that, English.
  const language = (() => {
    const wanted = [document.documentElement.lang].concat(
      navigator.languages || [], navigator.language || []);
    for (const tag of wanted) {
      const base = String(tag || '').toLowerCase().split('-')[0];
      if (Object.prototype.hasOwnProperty.call(TEXTS, base)) return base;
    }
    return 'en';
  })();
  const T = TEXTS[language];
  const plural = new Intl.PluralRules(language);
  const numberFormat = new Intl.NumberFormat(language);
  const format = (n) => numberFormat.format(n);
  const rowsText = (n) => T.rows(format(n), plural.select(n));
  const rowsOfText = (m, n) => T.rowsOf(format(m), format(n), plural.select(n));

  // The controls' texts; until they are set the style sheet keeps the bar
  // hidden, so that no other language shows while a long page is parsed.
  function labelControls() {
    const root = document.documentElement;
    if (!root.lang) root.lang = language;
    document.title = T.title;
    $('title').textContent = T.title;
    search.placeholder = T.search;
    search.setAttribute('aria-label', T.searchLabel);
    listSelect.setAttribute('aria-label', T.list);
    $('expand-all').textContent = T.expandAll;
    $('collapse-all').textContent = T.collapseAll;
    $('details-close').setAttribute('aria-label', T.close);
    $('details-close').title = T.close;
    root.dataset.labelled = language;
  }
  labelControls();

  // Case-insensitive comparison of Cyrillic and Latin text; ё counts as е,
  // as a reader of Russian expects when searching.
  function fold(text) {
    return text.toLowerCase().replace(/ё/g, 'е');
  }

  // A text as the data's JSON writes it: '<', '>' and '&' as \u escapes.
  function jsonText(text) {
    return JSON.stringify(text).slice(1, -1).replace(/[<>&]/g,
      (c) => '\\u' + c.charCodeAt(0).toString(16).padStart(4, '0'));
  }

  // Whether the quote at `at` of a JSON text is escaped: an odd number of
  // backslashes before it.
  function escaped(text, at) {
    let n = 0;
    while (text.charCodeAt(at - 1 - n) === 92) n++;
    return n % 2 === 1;
  }

  function showMessage(text) {
    message.textContent = text;
    message.hidden = false;
  }

  // ------------------------------------------------------------------ data

  // One list of the film list with everything derived from its rows. Its
  // text holds one row per line, the JSON array [ID, depth, cell...], in
  // pre-order, so a top-level row (a head) is followed by the rest of its
  // group. A row is parsed when it is first needed (on screen, sorted by,
  // checked by a search), so a list is ready after one scan of its lines.
  // While the rest of a long list is inflated, a model of its first lines
  // (`loading`) shows the first screen; searching and sorting wait for the
  // whole list.
  class ListModel {
    constructor(list, text, loading) {
      this.name = list.Name;
      this.columns = list.Columns;
      this.loading = loading;
      this.text = text;
      // Line i (row i) starts at starts[i]; its cells at cells[i], after
      // "[ID,depth,". A line break inside a text is the escape \n.
      let starts = new Int32Array(1024);
      let cells = new Int32Array(1024);
      const heads = [];
      let n = 0;
      for (let pos = 0; pos < text.length; n++) {
        if (n + 1 >= starts.length) {
          const grown = new Int32Array(starts.length * 2);
          grown.set(starts);
          starts = grown;
          const grownCells = new Int32Array(cells.length * 2);
          grownCells.set(cells);
          cells = grownCells;
        }
        starts[n] = pos;
        let at = text.indexOf(',', pos) + 1;
        let depth = 0;
        let ch;
        while ((ch = text.charCodeAt(at)) >= 48 && ch <= 57) {
          depth = depth * 10 + ch - 48;
          at++;
        }
        cells[n] = at + 1;
        if (depth === 0 || heads.length === 0) heads.push(n);
        const end = text.indexOf('\n', at);
        pos = end < 0 ? text.length + 1 : end + 1;
      }
      starts[n] = text.length + (text.endsWith('\n') ? 0 : 1);
      this.starts = starts.subarray(0, n + 1);
      this.cells = cells.subarray(0, n);
      this.size = n;
      this.total = loading ? list.Rows : n;  // rows of the whole list
      this.parsed = new Array(n);
      this.heads = Int32Array.from(heads);
      // groupEnd[k]: the row after the last one of group k.
      this.groupEnd = new Int32Array(heads.length);
      for (let k = 0; k < heads.length; k++) {
        this.groupEnd[k] = k + 1 < heads.length ? heads[k + 1] : n;
      }
      // Position of each row's group in heads.
      this.groupOf = new Int32Array(n);
      for (let k = 0; k < heads.length; k++) {
        this.groupOf.fill(k, heads[k], this.groupEnd[k]);
      }
      // Which groups are open: folds outside a search; during a search,
      // expanded is a copy of it with the groups that hold a matching
      // further disc opened, so that clearing the search brings back the
      // folds as they were.
      this.folds = new Uint8Array(heads.length);
      this.expanded = this.folds;
      this.sortCache = new Map();
      this.sortColumn = -1;  // -1: the order of the file; 0: ID; c + 1: column c
      this.sortDescending = false;
      this.query = '';
      this.matchList = null;  // rows that match the query, ascending; null: no query
      this.matched = null;    // Uint8Array flag per row, set with matchList
      this.view = new Int32Array(n);  // rows in display order
      this.viewLength = 0;
      this.selected = -1;
      this.widths = null;  // columnWants, once the list is first shown
      this.expandRest = 0;  // a loading model: whether groups yet to come start open
    }

    // Takes over what was done while this list was loading: the groups
    // opened or closed, the row selected, the sort chosen.
    takeOver(early) {
      this.folds.fill(early.expandRest);
      this.folds.set(early.folds);
      this.widths = early.widths;
      this.selected = early.selected;
      this.sortColumn = early.sortColumn;
      this.sortDescending = early.sortDescending;
    }

    // The ID of row i.
    id(i) {
      return parseInt(this.text.substr(this.starts[i] + 1, 12), 10);
    }

    // Cell c of row i, read from the text without parsing the whole row (a
    // sort reads one cell of every group).
    cell(i, c) {
      const text = this.text;
      let at = this.cells[i];  // the opening quote of cell 0
      for (let k = 0; k <= c; k++) {
        const open = at;
        // The closing quote: the next one not escaped by a backslash.
        do {
          at = text.indexOf('"', at + 1);
        } while (text.charCodeAt(at - 1) === 92 && escaped(text, at));
        if (k === c) {
          const raw = text.slice(open + 1, at);
          return raw.indexOf('\\') < 0 ? raw : JSON.parse(text.slice(open, at + 1));
        }
        at += 2;  // past the quote and the comma
      }
      return '';
    }

    // Row i as [ID, depth, cell...].
    row(i) {
      let r = this.parsed[i];
      if (r === undefined) {
        r = JSON.parse(this.text.slice(this.starts[i], this.starts[i + 1] - 1));
        this.parsed[i] = r;
      }
      return r;
    }

    // Rows that hold every blank-separated word of `query` in some cell,
    // regardless of letter case; ё and е count as one letter.
    setQuery(query) {
      const folded = fold(query).trim();
      if (folded === this.query) return;
      const terms = folded === '' ? [] : folded.split(/\s+/).filter(Boolean);
      if (terms.length === 0) {
        this.query = '';
        this.matchList = null;
        this.matched = null;
        this.expanded = this.folds;
        return;
      }
      // The search runs on the data's own JSON text: each row is one line
      // there, so finding a word costs a few scans by the browser's regular
      // expression engine and nothing has to be built first.
      const text = this.text;
      const starts = this.starts;
      const cells = this.cells;
      const n = this.size;
      // A word as the JSON text writes it. A hit that touches an escape
      // (\n, \u003c, ...) or the quotes, commas and brackets between texts
      // may not be a hit in the texts themselves, so its row is checked
      // against its cells, once: the check answers for the whole row, so
      // the scan goes on at the next row whatever it says. (A row of many
      // escapes would otherwise be checked once per hit, in time growing
      // with the square of its length.)
      const patterns = terms.map((t) => new RegExp(
        jsonText(t).replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&').replace(/е/g, '[её]'), 'gi'));
      const holds = (i, t) => fold(this.row(i).slice(2).join('\n')).includes(terms[t]);
      const matched = new Uint8Array(n);
      const previous = this.matchList;
      if (previous !== null && folded.startsWith(this.query) && previous.length < n / 16) {
        // The query extends the previous one, whose few matches hold all of
        // its matches: test those rows alone.
        for (let j = 0; j < previous.length; j++) {
          const i = previous[j];
          if (terms.every((_, t) => holds(i, t))) matched[i] = 1;
        }
      } else {
        // hits[i]: how many of the words row i holds, counting each word
        // once and only after the words before it.
        const hits = terms.length === 1 ? matched : new Uint8Array(n);
        patterns.forEach((re, t) => {
          let row = 0;
          let m;
          re.lastIndex = 0;
          while ((m = re.exec(text)) !== null) {
            while (starts[row + 1] <= m.index) row++;
            if (m.index < cells[row]) {
              re.lastIndex = cells[row];  // the ID or depth, not a cell
              continue;
            }
            if (hits[row] !== t) {
              re.lastIndex = starts[row + 1];
              continue;
            }
            // An escape is at most 6 characters long: looking 5 back finds
            // the backslash of one the hit starts inside.
            const before = text.slice(Math.max(cells[row], m.index - 5), m.index);
            if (!(before.includes('\\') || /[\\",[\]]/.test(m[0])) || holds(row, t)) {
              hits[row] = t + 1;
            }
            re.lastIndex = starts[row + 1];
          }
        });
        if (hits !== matched) {
          for (let i = 0; i < n; i++) matched[i] = hits[i] === terms.length ? 1 : 0;
        }
      }
      let found = 0;
      for (let i = 0; i < n; i++) found += matched[i];
      const list = new Int32Array(found);
      for (let i = 0, j = 0; i < n; i++) if (matched[i]) list[j++] = i;
      this.query = folded;
      this.matchList = list;
      this.matched = matched;
      // Groups holding a match among their further discs open to show it.
      const expanded = this.folds.slice();
      for (let j = 0; j < found; j++) {
        const i = list[j];
        if (i !== this.heads[this.groupOf[i]]) expanded[this.groupOf[i]] = 1;
      }
      this.expanded = expanded;
    }

    // Positions in heads in display order: by the sort column, ties and empty
    // cells (always last) in the order of the file.
    groupOrder() {
      const key = this.sortColumn + (this.sortDescending ? 'd' : 'a');
      let order = this.sortCache.get(key);
      if (order) return order;
      const k = this.heads.length;
      order = new Int32Array(k);
      for (let i = 0; i < k; i++) order[i] = i;
      if (this.sortColumn >= 0) {
        const sign = this.sortDescending ? -1 : 1;
        const field = this.sortColumn === 0 ? 0 : this.sortColumn + 1;
        const values = new Array(k);
        for (let i = 0; i < k; i++) {
          values[i] = field === 0 ? this.id(this.heads[i]) : this.cell(this.heads[i], field - 2);
        }
        let compare;
        if (field === 0) {
          compare = (a, b) => sign * (values[a] - values[b]) || a - b;
        } else {
          compare = (a, b) => {
            const x = values[a];
            const y = values[b];
            if (x === '' || y === '') return (x === '') - (y === '') || a - b;
            return sign * collator.compare(x, y) || a - b;
          };
        }
        order.sort(compare);
      }
      this.sortCache.set(key, order);
      return order;
    }

    // Fills view with the rows to show: each group's head when the group has
    // a match, then, when the group is expanded, its further rows that match.
    buildView() {
      const order = this.groupOrder();
      const view = this.view;
      const matched = this.matched;
      let n = 0;
      for (let p = 0; p < order.length; p++) {
        const k = order[p];
        const h = this.heads[k];
        const end = this.groupEnd[k];
        if (matched) {
          let any = matched[h];
          for (let i = h + 1; !any && i < end; i++) any = matched[i];
          if (!any) continue;
        }
        view[n++] = h;
        if (this.expanded[k]) {
          for (let i = h + 1; i < end; i++) {
            if (!matched || matched[i]) view[n++] = i;
          }
        }
      }
      this.viewLength = n;
    }

    matchCount() {
      return this.matchList ? this.matchList.length : this.size;
    }
  }

  // ---------------------------------------------------------------- table

  let model = null;
  let pool = [];  // row elements of the visible window, reused
  let renderQueued = false;

  // Column widths, in px. A named column wants the width of its longer
  // texts (nine in ten of the non-empty texts among the first rows fit; for
  // the first column, a film list's title, all of them) or of its heading,
  // whichever is wider, up to MAX_WANT_PX. When the window is
  // narrower than the sum, the columns that want most give up width first,
  // down to MIN_COLUMN_PX, and their texts are cut (the row's details show
  // them whole); the first column (a film list's title) keeps what it wants
  // up to a third of the window. When the window is wider, the columns whose
  // texts are cut get the rest. So the table fits the window whenever it
  // can, and nothing can scroll it sideways.
  const MAX_WANT_PX = 480;
  const MAX_FULL_PX = 1600;
  const MIN_COLUMN_PX = 56;
  const CELL_PAD_PX = 14;   // the cell's padding and a pixel to spare
  const ARROW_PX = 16;      // a heading's sort arrow
  const WIDTH_SAMPLE = 2000;

  // The widths of texts as the table shows them ([text, bold] each), laid
  // out together once in a hidden box of the table (a canvas would have to
  // load its font first, which costs more than the whole measure).
  function textWidths(items) {
    const box = document.createElement('div');
    box.style.cssText = 'position:absolute;left:0;top:0;visibility:hidden;white-space:nowrap';
    const spans = items.map(([text, bold]) => {
      const span = document.createElement('span');
      span.textContent = text;
      if (bold) span.style.fontWeight = '600';
      box.append(span, document.createElement('br'));
      return span;
    });
    scroller.appendChild(box);
    const widths = spans.map((span) => span.getBoundingClientRect().width);
    box.remove();
    return widths;
  }

  // Characters of a column's texts measured for their average width: enough
  // to average over, few enough to cost little before the first screen.
  const MEASURED_CHARS = 400;

  // What each column of m wants and what would show its longest text whole;
  // computed once per list from its first rows.
  function columnWants(m) {
    const rows = Math.min(m.size, WIDTH_SAMPLE);
    const columns = m.columns.length;
    const all = new Uint32Array(rows);
    const typical = [];
    const longest = [];
    const measured = [];
    for (let c = 0; c < columns; c++) {
      let count = 0;
      let sample = '';
      for (let i = 0; i < rows; i++) {
        const text = m.row(i)[c + 2];
        if (text === '') continue;
        all[count++] = text.length;
        if (sample.length < MEASURED_CHARS) sample += text.slice(0, 80);
      }
      const lengths = all.subarray(0, count).sort();
      typical.push(count ? lengths[Math.floor((count - 1) * 0.9)] : 0);
      longest.push(count ? lengths[count - 1] : 0);
      measured.push(sample);
    }
    let longestId = '000000';
    for (let i = 0; i < rows; i++) {
      const id = String(m.row(i)[0]);
      if (id.length > longestId.length) longestId = id;
    }
    const widths = textWidths(measured.map((text) => [text, false])
      .concat(m.columns.map((name) => [name, true]),
              [['\u25BE 99', false], [longestId, false], ['ID', true]]));
    const want = [];
    const full = [];
    for (let c = 0; c < columns; c++) {
      // The width of a character of this column's texts, on average.
      const perChar = measured[c] ? widths[c] / measured[c].length : 0;
      const heading = widths[columns + c] + CELL_PAD_PX + ARROW_PX;
      const texts = (c === 0 ? longest[c] : typical[c]) * perChar + CELL_PAD_PX;
      want.push(Math.min(MAX_WANT_PX, Math.max(heading, texts)));
      full.push(Math.min(MAX_FULL_PX, Math.max(want[c], longest[c] * perChar + CELL_PAD_PX)));
    }
    const toggle = Math.ceil(widths[2 * columns] + CELL_PAD_PX + 4);
    const id = Math.ceil(Math.max(widths[2 * columns + 1] + CELL_PAD_PX,
                                  widths[2 * columns + 2] + CELL_PAD_PX + ARROW_PX));
    return { want, full, toggle, id };
  }

  // The grid's columns for the window's width now.
  function columnWidths(m) {
    if (!m.widths) m.widths = columnWants(m);
    const { want, full, toggle, id } = m.widths;
    const available = Math.max(0, scroller.clientWidth - toggle - id);
    const sum = (list) => list.reduce((a, b) => a + b, 0);
    let widths;
    if (sum(want) > available) {
      const floors = want.map((w, c) => Math.min(w, c === 0 ? Math.max(MIN_COLUMN_PX, available / 3)
                                                            : MIN_COLUMN_PX));
      // The widest a column may stay, found by halving.
      let low = 0;
      let high = Math.max(...want);
      for (let k = 0; k < 30; k++) {
        const level = (low + high) / 2;
        if (sum(want.map((w, c) => Math.max(floors[c], Math.min(w, level)))) > available) {
          high = level;
        } else {
          low = level;
        }
      }
      widths = want.map((w, c) => Math.max(floors[c], Math.min(w, low)));
    } else {
      const spare = available - sum(want);
      const lack = full.map((f, c) => f - want[c]);
      const lacking = sum(lack);
      widths = want.map((w, c) => w + (lacking > 0 ? Math.min(lack[c], spare * lack[c] / lacking) : 0));
    }
    return [toggle, id].concat(widths.map(Math.floor)).map((w) => w + 'px').join(' ');
  }

  function fitColumns() {
    if (!model) return;
    scroller.style.setProperty('--cols', columnWidths(model));
    scroller.style.setProperty('--toggle-w', model.widths.toggle + 'px');
  }

  function buildHead(m) {
    head.replaceChildren();
    const names = ['', 'ID'].concat(m.columns);
    names.forEach((name, i) => {
      if (i === 0) {
        head.appendChild(document.createElement('span'));
        return;
      }
      const button = document.createElement('button');
      button.type = 'button';
      button.className = 'sort' + (i === 1 ? ' id' : '');
      // The name in a span of its own, so that a narrow column cuts the
      // name and not the arrow after it.
      const label = document.createElement('span');
      label.textContent = name;
      button.appendChild(label);
      button.title = T.sortBy(name);
      button.dataset.column = String(i - 1);
      head.appendChild(button);
    });
    updateSortMarks();
  }

  function updateSortMarks() {
    for (const button of head.querySelectorAll('button')) {
      const column = Number(button.dataset.column);
      if (column === model.sortColumn) {
        button.setAttribute('aria-sort', model.sortDescending ? 'descending' : 'ascending');
      } else {
        button.removeAttribute('aria-sort');
      }
    }
  }

  function makeRowElement(columnCount) {
    const row = document.createElement('div');
    row.className = 'row';
    row.setAttribute('role', 'row');
    const toggleCell = document.createElement('span');
    const toggle = document.createElement('button');
    toggle.type = 'button';
    toggle.className = 'toggle';
    toggleCell.appendChild(toggle);
    row.appendChild(toggleCell);
    const id = document.createElement('span');
    id.className = 'id';
    row.appendChild(id);
    for (let c = 0; c < columnCount; c++) {
      const cell = document.createElement('span');
      if (c === 0) cell.className = 'first';
      row.appendChild(cell);
    }
    return row;
  }

  function fillRow(el, index) {
    const m = model;
    const r = m.row(index);
    const k = m.groupOf[index];
    const isHead = m.heads[k] === index;
    el.dataset.index = String(index);
    el.className = 'row' + (isHead ? ' group' : ' child') +
      (m.matched && !m.matched[index] ? ' context' : '') +
      (index === m.selected ? ' selected' : '');
    if (!isHead) el.style.setProperty('--depth', String(Math.min(r[1], 8)));
    const toggle = el.firstChild.firstChild;
    const further = m.groupEnd[k] - m.heads[k] - 1;
    if (isHead && further > 0) {
      const open = m.expanded[k] === 1;
      toggle.hidden = false;
      toggle.textContent = (open ? '\u25BE ' : '\u25B8 ') + further;
      toggle.setAttribute('aria-expanded', String(open));
      toggle.title = T.discs(open, format(further), plural.select(further));
    } else {
      toggle.hidden = true;
      toggle.textContent = '';
    }
    const cells = el.children;
    cells[1].textContent = String(r[0]);
    for (let c = 0; c < m.columns.length; c++) {
      const text = r[c + 2];
      const cell = cells[c + 2];
      cell.textContent = text;
      cell.title = text;
    }
  }

  function render() {
    renderQueued = false;
    const m = model;
    if (!m) return;
    const total = m.viewLength;
    const full = total * ROW_H;
    const bodyHeight = Math.min(full, MAX_BODY_PX);
    body.style.height = bodyHeight + 'px';
    const viewport = Math.max(ROW_H, scroller.clientHeight - head.offsetHeight);
    const visible = Math.ceil(viewport / ROW_H) + 1;
    const top = scroller.scrollTop;
    let first;
    let offset;
    if (full <= MAX_BODY_PX) {
      first = Math.floor(top / ROW_H);
      offset = first * ROW_H;
    } else {
      const maxScroll = Math.max(1, bodyHeight - viewport);
      first = Math.floor(Math.min(1, top / maxScroll) * Math.max(0, total - visible + 1));
      offset = top;
    }
    first = Math.max(0, Math.min(first, Math.max(0, total - 1)));
    win.style.transform = 'translateY(' + offset + 'px)';
    while (pool.length < visible) {
      const el = makeRowElement(m.columns.length);
      pool.push(el);
      win.appendChild(el);
    }
    for (let i = 0; i < pool.length; i++) {
      const el = pool[i];
      const v = first + i;
      if (i < visible && v < total) {
        el.hidden = false;
        fillRow(el, m.view[v]);
      } else {
        el.hidden = true;
      }
    }
    if (m.loading && (search.value.trim() !== '' || m.sortColumn >= 0)) {
      count.textContent = T.loading;
    } else {
      count.textContent = m.matchList ? rowsOfText(m.matchCount(), m.total) : rowsText(m.total);
    }
    if (total === 0) {
      showMessage(m.size === 0 ? T.noRows : T.noMatch);
    } else {
      message.hidden = true;
    }
  }

  function queueRender() {
    if (!renderQueued) {
      renderQueued = true;
      requestAnimationFrame(render);
    }
  }

  function refresh() {
    model.buildView();
    render();
  }

  function showList(index) {
    model = models[index];
    pool = [];
    win.replaceChildren();
    fitColumns();
    buildHead(model);
    closeDetails();
    model.setQuery(search.value);
    scroller.scrollTop = 0;
    refresh();
  }

  // -------------------------------------------------------------- details

  function showDetails(index) {
    const m = model;
    const r = m.row(index);
    m.selected = index;
    detailsList.replaceChildren();
    const add = (name, text) => {
      const dt = document.createElement('dt');
      dt.textContent = name;
      const dd = document.createElement('dd');
      dd.textContent = text;
      detailsList.append(dt, dd);
    };
    add('ID', String(r[0]));
    m.columns.forEach((name, c) => {
      if (r[c + 2] !== '') add(name, r[c + 2]);
    });
    details.hidden = false;
    render();
  }

  function closeDetails() {
    details.hidden = true;
    if (model) model.selected = -1;
  }

  // --------------------------------------------------------------- events

  search.addEventListener('input', () => {
    if (!model) return;
    if (model.loading) {
      render();  // the query is applied once the whole list is in
      return;
    }
    model.setQuery(search.value);
    scroller.scrollTop = 0;
    refresh();
  });

  head.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button || !model) return;
    const column = Number(button.dataset.column);
    if (model.sortColumn === column) {
      model.sortDescending = !model.sortDescending;
    } else {
      model.sortColumn = column;
      model.sortDescending = false;
    }
    updateSortMarks();
    if (model.loading) {
      render();  // sorted once the whole list is in
    } else {
      refresh();
    }
  });

  win.addEventListener('click', (event) => {
    const rowEl = event.target.closest('.row');
    if (!rowEl || !model) return;
    const index = Number(rowEl.dataset.index);
    if (event.target.closest('.toggle')) {
      const k = model.groupOf[index];
      model.expanded[k] ^= 1;
      refresh();
      return;
    }
    showDetails(index);
  });

  $('details-close').addEventListener('click', () => {
    closeDetails();
    render();
  });
  $('expand-all').addEventListener('click', () => {
    if (!model) return;
    model.folds.fill(1);
    model.expanded.fill(1);
    model.expandRest = 1;
    refresh();
  });
  $('collapse-all').addEventListener('click', () => {
    if (!model) return;
    model.folds.fill(0);
    model.expanded.fill(0);
    model.expandRest = 0;
    refresh();
  });
  listSelect.addEventListener('change', () => showList(Number(listSelect.value)));
  scroller.addEventListener('scroll', queueRender, { passive: true });
  window.addEventListener('resize', () => {
    fitColumns();
    queueRender();
  });

  // ----------------------------------------------------------------- start

  // The bytes of a data element's base64 text.
  function base64Bytes(text) {
    if (Uint8Array.fromBase64) return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  // Lets the browser handle input and paint before the script goes on.
  function yieldToPage() {
    return new Promise((resolve) => setTimeout(resolve, 0));
  }

  // Rows read before the first screen of a long list is shown: enough for
  // the column widths (columnWidths).
  const EARLY_ROWS = 2000;

  // The text of a list's rows: its elements' bytes form one deflate (zlib)
  // stream of UTF-8, which the browser's own decompressor inflates. Once the
  // text holds EARLY_ROWS whole lines and more is to come, early(text) gets
  // those lines.
  async function readRows(parts, early) {
    if (parts.length === 0) return '';
    const reader = new Blob(parts).stream()
      .pipeThrough(new DecompressionStream('deflate'))
      .pipeThrough(new TextDecoderStream()).getReader();
    const pieces = [];
    let lines = 0;
    let slice = performance.now();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      // The stream's steps follow each other without a break: let the page
      // answer now and then.
      if (performance.now() - slice > 25) {
        await yieldToPage();
        slice = performance.now();
      }
      if (early && lines >= EARLY_ROWS) {
        const text = pieces.join('');
        early(text.slice(0, text.lastIndexOf('\n') + 1));
        early = null;
      }
      pieces.push(value);
      if (early) {
        for (let at = value.indexOf('\n'); at >= 0; at = value.indexOf('\n', at + 1)) lines++;
      }
    }
    return pieces.join('');
  }

  // Read by the browser tests: the moment the first rows were on screen
  // (ready), and the moment every list was in (loaded).
  function mark(what) {
    window['filmList' + what + 'Ms'] = performance.now();
    document.body.dataset[what.toLowerCase()] = 'true';
  }

  // The film list: a head element with the lists, their columns and their
  // numbers of rows, then the rows of list L in elements data-list="L", in
  // order. Each element is dropped once read, so its text does not stay in
  // memory. The first list is shown as soon as its first rows are in.
  const models = [];
  let data;
  async function start() {
    data = JSON.parse($('film-list').textContent);
    const parts = data.Lists.map(() => []);
    for (const element of document.querySelectorAll('script[data-list]')) {
      const list = parts[Number(element.dataset.list)];
      const text = element.textContent;
      element.remove();
      if (list) list.push(base64Bytes(text));
    }
    const author = data.Autor;
    if (author) $('title').textContent = author;
    document.title = author ? T.title + ' \u2014 ' + author : T.title;
    if (data.Lists.length === 0) {
      showMessage(T.noList);
      mark('Ready');
      mark('Loaded');
      return;
    }
    const first = data.Lists[0];
    const text = await readRows(parts[0], (early) => {
      models[0] = new ListModel(first, early, true);
      showList(0);
      mark('Ready');
    });
    const whole = new ListModel(first, text, false);
    const early = models[0];
    models[0] = whole;
    if (early) {
      whole.takeOver(early);
      model = whole;
      model.setQuery(search.value);
      if (model.matchList) scroller.scrollTop = 0;
      updateSortMarks();
      refresh();
    } else {
      showList(0);
      mark('Ready');
    }
    for (let i = 1; i < data.Lists.length; i++) {
      models[i] = new ListModel(data.Lists[i], await readRows(parts[i], null), false);
    }
    data.Lists.forEach((list, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = (list.Name || T.listName(i + 1)) + ' (' + format(models[i].size) + ')';
      listSelect.appendChild(option);
    });
    listSelect.hidden = data.Lists.length < 2;
    mark('Loaded');
  }

  start().catch((e) => {
    count.textContent = '';
    showMessage(T.unreadable + e.message);
  });
})();
