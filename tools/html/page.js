// The film-list page: reads the rows from the JSON data element and shows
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
  const numberFormat = new Intl.NumberFormat('en-US');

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

  function showMessage(text) {
    message.textContent = text;
    message.hidden = false;
  }

  // ------------------------------------------------------------------ data

  // One list of the film list with everything derived from its rows. Rows
  // are [ID, depth, cell...] in pre-order, so a top-level row (a head) is
  // followed by the rest of its group.
  class ListModel {
    constructor(list) {
      this.name = list.Name;
      this.text = list.Text;
      this.columns = list.Columns;
      this.rows = list.Rows;
      const n = this.rows.length;
      const heads = [];
      for (let i = 0; i < n; i++) {
        if (this.rows[i][1] === 0 || heads.length === 0) heads.push(i);
      }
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
      this.expanded = new Uint8Array(heads.length);
      this.sortCache = new Map();
      this.sortColumn = -1;  // -1: the order of the file; 0: ID; c + 1: column c
      this.sortDescending = false;
      this.query = '';
      this.matchList = null;  // rows that match the query, ascending; null: no query
      this.matched = null;    // Uint8Array flag per row, set with matchList
      this.view = new Int32Array(n);  // rows in display order
      this.viewLength = 0;
      this.selected = -1;
    }

    // The search runs on the data's own JSON text, joined into one string:
    // each row is one line there (the writer puts a line break after every
    // row, and a line break inside a text is the escape \n), so finding a
    // word costs a few scans by the browser's regular expression engine and
    // nothing has to be built first. Line i (row i) starts at starts[i]; its
    // cells at cells[i], after "[ID,depth,".
    searchText() {
      if (this.starts === undefined) {
        const text = this.text;
        const n = this.rows.length;
        const starts = new Int32Array(n + 1);
        const cells = new Int32Array(n);
        let pos = 0;
        for (let i = 0; i < n; i++) {
          starts[i] = pos;
          const comma = text.indexOf(',', text.indexOf(',', pos) + 1);
          cells[i] = comma + 1;
          const end = text.indexOf('\n', comma);
          pos = end < 0 ? text.length + 1 : end + 1;
        }
        starts[n] = pos;
        this.starts = starts;
        this.cells = cells;
      }
      return this.text;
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
        return;
      }
      const text = this.searchText();
      const starts = this.starts;
      const cells = this.cells;
      const n = this.rows.length;
      // A word as the JSON text writes it. A hit that touches an escape
      // (\n, \u003c, ...) or the quotes, commas and brackets between texts
      // may not be a hit in the texts themselves, so its row is checked
      // against its cells.
      const patterns = terms.map((t) => new RegExp(
        jsonText(t).replace(/[.*+?^${}()|[\]\\\/-]/g, '\\$&').replace(/е/g, '[её]'), 'gi'));
      const rows = this.rows;
      const holds = (i, t) => fold(rows[i].slice(2).join('\n')).includes(terms[t]);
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
            if ((before.includes('\\') || /[\\",[\]]/.test(m[0])) && !holds(row, t)) {
              re.lastIndex = m.index + 1;
              continue;
            }
            hits[row] = t + 1;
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
      for (let j = 0; j < found; j++) {
        const i = list[j];
        if (i !== this.heads[this.groupOf[i]]) this.expanded[this.groupOf[i]] = 1;
      }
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
        for (let i = 0; i < k; i++) values[i] = this.rows[this.heads[i]][field];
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
      return this.matchList ? this.matchList.length : this.rows.length;
    }
  }

  // ---------------------------------------------------------------- table

  let model = null;
  let pool = [];  // row elements of the visible window, reused
  let renderQueued = false;

  // Column widths from the texts of the first rows.
  function columnWidths(m) {
    const sample = Math.min(m.rows.length, 2000);
    const widths = ['4.2em', '5em'];
    for (let c = 0; c < m.columns.length; c++) {
      let total = m.columns[c].length;
      for (let i = 0; i < sample; i++) total += String(m.rows[i][c + 2]).length;
      const average = total / (sample + 1);
      const chars = Math.max(m.columns[c].length + 3, Math.min(60, Math.ceil(average * 1.15) + 2));
      widths.push(Math.max(5, chars * 0.62).toFixed(1) + 'em');
    }
    return widths.join(' ');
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
      button.textContent = name;
      button.title = 'Sort by ' + name;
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
    const r = m.rows[index];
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
      toggle.title = (open ? 'Fold ' : 'Show ') + further + (further === 1 ? ' further disc' : ' further discs');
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
    count.textContent = m.matchList
      ? numberFormat.format(m.matchCount()) + ' of ' + numberFormat.format(m.rows.length) + ' rows'
      : numberFormat.format(m.rows.length) + (m.rows.length === 1 ? ' row' : ' rows');
    if (total === 0) {
      showMessage(m.rows.length === 0 ? 'This list has no rows.' : 'No row matches the search.');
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
    model = models[index] || (models[index] = new ListModel(data.Lists[index]));
    pool = [];
    win.replaceChildren();
    scroller.style.setProperty('--cols', columnWidths(model));
    buildHead(model);
    closeDetails();
    model.setQuery(search.value);
    scroller.scrollTop = 0;
    refresh();
  }

  // -------------------------------------------------------------- details

  function showDetails(index) {
    const m = model;
    const r = m.rows[index];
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
    model.setQuery(search.value);
    scroller.scrollTop = 0;
    refresh();
  });

  head.addEventListener('click', (event) => {
    const button = event.target.closest('button');
    if (!button) return;
    const column = Number(button.dataset.column);
    if (model.sortColumn === column) {
      model.sortDescending = !model.sortDescending;
    } else {
      model.sortColumn = column;
      model.sortDescending = false;
    }
    updateSortMarks();
    refresh();
  });

  win.addEventListener('click', (event) => {
    const rowEl = event.target.closest('.row');
    if (!rowEl) return;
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
    model.expanded.fill(1);
    refresh();
  });
  $('collapse-all').addEventListener('click', () => {
    model.expanded.fill(0);
    refresh();
  });
  listSelect.addEventListener('change', () => showList(Number(listSelect.value)));
  scroller.addEventListener('scroll', queueRender, { passive: true });
  window.addEventListener('resize', queueRender);

  // ----------------------------------------------------------------- start

  // The film list: a head element with the lists and their columns, then
  // the rows of list L in elements data-list="L", in order. Each element is
  // dropped once read, so its text does not stay in memory.
  let data;
  try {
    data = JSON.parse($('film-list').textContent);
    const texts = data.Lists.map(() => []);
    data.Lists.forEach((list) => { list.Rows = []; });
    for (const element of document.querySelectorAll('script[data-list]')) {
      const list = data.Lists[Number(element.dataset.list)];
      const text = element.textContent;
      element.remove();
      if (!list) continue;
      const part = JSON.parse(text);
      for (let i = 0; i < part.length; i++) list.Rows.push(part[i]);
      texts[Number(element.dataset.list)].push(text);
    }
    data.Lists.forEach((list, i) => { list.Text = texts[i].join('\n'); });
  } catch (e) {
    showMessage('The film list in this page cannot be read: ' + e.message);
    return;
  }
  const models = [];
  const author = data.Autor;
  if (author) $('title').textContent = author;
  document.title = author ? 'Film list \u2014 ' + author : 'Film list';
  if (data.Lists.length === 0) {
    showMessage('This film list holds no list.');
  } else {
    data.Lists.forEach((list, i) => {
      const option = document.createElement('option');
      option.value = String(i);
      option.textContent = (list.Name || 'List ' + (i + 1)) + ' (' + numberFormat.format(list.Rows.length) + ')';
      listSelect.appendChild(option);
    });
    listSelect.hidden = data.Lists.length < 2;
    showList(0);
  }
  // Read by the browser tests: the moment the first rows were on screen.
  window.filmListReadyMs = performance.now();
  document.body.dataset.ready = 'true';
})();
