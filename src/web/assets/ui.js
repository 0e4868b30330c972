// Small building blocks of the page. Values only ever reach the page as text nodes.

export const $ = (id) => document.getElementById(id);

// An element with properties (className, type, ...), attributes under `attrs`, event handlers
// under `on`, and children (texts become text nodes; null and false are skipped).
export function el(tag, props, ...children) {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props || {})) {
    if (name === 'attrs') for (const [a, v] of Object.entries(value)) node.setAttribute(a, v);
    else if (name === 'on') for (const [event, fn] of Object.entries(value)) node.addEventListener(event, fn);
    else if (name === 'dataset') Object.assign(node.dataset, value);
    else node[name] = value;
  }
  append(node, children);
  return node;
}

function append(node, children) {
  for (const child of children.flat()) {
    if (child === null || child === undefined || child === false) continue;
    node.append(child instanceof Node ? child : document.createTextNode(String(child)));
  }
}

export const text = (value) => (value === null || value === undefined ? '' : String(value));

export function hint(message) {
  return el('p', { className: 'hint' }, message);
}

export function button(label, onclick, className) {
  return el('button', { type: 'button', className: className || '', on: { click: onclick } }, label);
}

// ---- banners ------------------------------------------------------------------------------
// One place for every notice, above the page. Errors stay until dismissed; a success notice
// stays until dismissed, the next notice or error, or the person moves to another view.

function banner(message, kind) {
  const close = el('button', { type: 'button', className: 'dismiss', title: 'Dismiss', attrs: { 'aria-label': 'Dismiss' } }, '×');
  const box = el('div', { className: 'banner ' + kind, attrs: { role: kind === 'error' ? 'alert' : 'status' } },
    el('span', { className: 'banner-text' }, message), close);
  close.addEventListener('click', () => box.remove());
  return box;
}

export function showError(error) {
  const message = error instanceof Error ? error.message : String(error);
  const area = $('banners');
  // The same failure twice (for example from two panes) is shown once.
  for (const existing of area.querySelectorAll('.banner.error .banner-text')) {
    if (existing.textContent === message) return;
  }
  // A success shown before the failure is no longer the news.
  clearNotices();
  area.append(banner(message, 'error'));
}

export function clearNotices() {
  $('banners').querySelectorAll('.banner.ok').forEach((b) => b.remove());
}

export function showNotice(message) {
  clearNotices();
  $('banners').prepend(banner(message, 'ok'));
}

export function clearErrors() {
  $('banners').querySelectorAll('.banner.error').forEach((b) => b.remove());
}

// ---- dialogs ------------------------------------------------------------------------------

// A modal dialog; resolves with the value of the button that closed it ('' for Escape).
function modal(title, body, actions, focusValue) {
  const dialog = el('dialog', { className: 'modal' });
  const form = el('form', { method: 'dialog' },
    el('h2', {}, title), body,
    el('div', { className: 'actions' }, actions.map(([label, value, className]) =>
      el('button', { value, className: className || '', type: value === 'cancel' ? 'button' : 'submit' }, label))));
  dialog.append(form);
  document.body.append(dialog);
  return new Promise((resolve) => {
    form.querySelectorAll('button[type=button]').forEach((b) => b.addEventListener('click', () => dialog.close('cancel')));
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue);
      dialog.remove();
    });
    dialog.showModal();
    const chosen = focusValue && form.querySelector('button[value="' + focusValue + '"]');
    if (chosen) chosen.focus();
  });
}

// A question with a confirming button; Enter confirms what is safe to undo, while a
// dangerous action starts on Cancel. `message` is text or a node.
export async function confirmDialog(title, message, confirmLabel, danger) {
  const body = message instanceof Node ? message : el('p', {}, message);
  const answer = await modal(title, body, [['Cancel', 'cancel'], [confirmLabel, 'ok', danger ? 'danger' : 'primary']],
    danger ? null : 'ok');
  return answer === 'ok';
}

// A message with one button, for what cannot go ahead.
export async function messageDialog(title, body) {
  await modal(title, body instanceof Node ? body : el('p', {}, body), [['Close', 'ok', 'primary']], 'ok');
}

// Asks for a value; resolves with it, or null when cancelled.
export async function askDialog(title, message, inputProps) {
  const input = el('input', Object.assign({ name: 'answer', required: true, autocomplete: 'off' }, inputProps || {}));
  const body = el('div', {}, el('p', {}, message), el('label', {}, input));
  const pending = modal(title, body, [['Cancel', 'cancel'], ['Continue', 'ok', 'primary']]);
  input.focus();
  const answer = await pending;
  return answer === 'ok' ? input.value.trim() : null;
}

// ---- tables -------------------------------------------------------------------------------

// A cell a spreadsheet would take for a formula ("=", "+", "-", "@", a tab or a carriage
// return first) is written with a leading "'", so opening the export shows text and runs nothing.
function csvCell(value) {
  let t = text(value);
  if (/^[=+\-@\t\r]/.test(t)) t = "'" + t;
  return /[",\r\n]/.test(t) ? '"' + t.replace(/"/g, '""') + '"' : t;
}

export function toCsv(columns, rows) {
  const lines = [columns.map((c) => csvCell(c.label)).join(',')];
  for (const row of rows) lines.push(columns.map((c) => csvCell(c.csv ? c.csv(row) : cellText(c, row))).join(','));
  return lines.join('\r\n') + '\r\n';
}

function cellText(column, row) {
  return column.format ? column.format(row[column.key], row) : text(row[column.key]);
}

export function download(name, content, type) {
  const url = URL.createObjectURL(new Blob([content], { type }));
  const link = el('a', { href: url, download: name });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

export function formatTime(ms) {
  if (ms === null || ms === undefined || ms === 0) return '';
  const d = new Date(Number(ms));
  const pad = (n) => String(n).padStart(2, '0');
  return d.getFullYear() + '-' + pad(d.getMonth() + 1) + '-' + pad(d.getDate()) + ' ' + pad(d.getHours()) + ':' + pad(d.getMinutes()) + ':' + pad(d.getSeconds());
}

// A sortable, paged table whose pages the server makes. `load({page, size, sortKey,
// direction})` answers a page ({data, total}); the CSV export fetches every page.
export class PagedTable {
  constructor({ name, columns, load, sortKey, direction = 'desc', size = 15, onRow, empty = 'Nothing found.' }) {
    Object.assign(this, { name, columns, load, onRow, empty });
    this.query = { page: 0, size, sortKey, direction };
    this.table = el('table', { className: 'data' });
    this.status = el('span', { className: 'pager-status', attrs: { 'aria-live': 'polite' } });
    this.prev = button('‹ Previous', () => this.go(this.query.page - 1));
    this.next = button('Next ›', () => this.go(this.query.page + 1));
    this.csv = button('Export CSV', () => this.exportCsv().catch(showError));
    this.node = el('div', { className: 'paged' }, el('div', { className: 'table-scroll' }, this.table),
      el('div', { className: 'pager' }, this.prev, this.status, this.next, this.csv));
    this.total = 0;
    this.rows = [];
    this.renderHead();
    this.renderBody();
  }

  renderHead() {
    const cells = this.columns.map((c) => {
      const active = c.key === this.query.sortKey;
      const th = el('th', { attrs: { 'aria-sort': active ? (this.query.direction === 'asc' ? 'ascending' : 'descending') : 'none' } });
      if (c.sortable === false) {
        th.append(c.label);
      } else {
        th.append(button(c.label + (active ? (this.query.direction === 'asc' ? ' ▲' : ' ▼') : ''), () => this.sortBy(c.key), 'sort'));
      }
      return th;
    });
    this.table.replaceChildren(el('thead', {}, el('tr', {}, cells)), el('tbody'));
  }

  renderBody() {
    const body = this.table.tBodies[0];
    body.replaceChildren();
    for (const row of this.rows) {
      const tr = el('tr', {}, this.columns.map((c) => el('td', { className: c.className || '' },
        c.render ? c.render(row) : c.className === 'name' ? breakableName(cellText(c, row)) : cellText(c, row))));
      if (this.onRow) {
        tr.tabIndex = 0;
        tr.className = 'clickable';
        tr.addEventListener('click', () => this.select(tr, row));
        tr.addEventListener('keydown', (e) => { if (e.key === 'Enter') this.select(tr, row); });
      }
      body.append(tr);
    }
    if (!this.rows.length) body.append(el('tr', {}, el('td', { colSpan: this.columns.length, className: 'hint' }, this.loaded ? this.empty : '')));
    const { page, size } = this.query;
    const first = this.total ? page * size + 1 : 0;
    this.status.textContent = this.loaded ? first + '–' + Math.min(this.total, (page + 1) * size) + ' of ' + this.total : '';
    this.prev.disabled = page <= 0;
    this.next.disabled = (page + 1) * size >= this.total;
    this.csv.disabled = !this.total;
  }

  select(tr, row) {
    this.table.querySelectorAll('tr.selected').forEach((r) => r.classList.remove('selected'));
    tr.classList.add('selected');
    this.onRow(row);
  }

  sortBy(key) {
    if (this.query.sortKey === key) this.query.direction = this.query.direction === 'asc' ? 'desc' : 'asc';
    else Object.assign(this.query, { sortKey: key, direction: 'asc' });
    this.renderHead();
    return this.go(0);
  }

  async go(page) {
    this.query.page = Math.max(0, page);
    const asked = (this.asked = {});
    this.node.classList.add('loading');
    try {
      const answer = await this.load(this.query);
      if (asked !== this.asked) return;
      this.rows = answer.data;
      this.total = answer.total;
      this.loaded = true;
    } catch (e) {
      if (asked !== this.asked) return;
      this.rows = [];
      this.total = 0;
      showError(e);
    } finally {
      if (asked === this.asked) this.node.classList.remove('loading');
    }
    this.renderBody();
  }

  // Every page in the current order, bounded so that a huge log cannot hang the tab.
  async exportCsv() {
    const rows = [];
    const size = 200;
    for (let page = 0; page < 50; page++) {
      const answer = await this.load(Object.assign({}, this.query, { page, size }));
      rows.push(...answer.data);
      if ((page + 1) * size >= answer.total) break;
    }
    download(this.name + '.csv', toCsv(this.columns, rows), 'text/csv;charset=utf-8');
    showNotice('Exported ' + rows.length + ' rows to ' + this.name + '.csv.');
  }
}

// A parameter name that may wrap only after its "/" and "-" separators, never inside a word.
export function breakableName(name) {
  const node = el('span', { className: 'pname' });
  for (const part of text(name).split(/(?<=[/\-_.])/)) node.append(part, el('wbr'));
  return node;
}

// A definition list of label/value pairs; values are text or nodes.
export function details(pairs) {
  const dl = el('dl');
  for (const [label, value] of pairs) {
    const empty = value === null || value === undefined || value === '';
    dl.append(el('dt', {}, label), el('dd', { className: empty ? 'empty' : '' }, empty ? '—' : value));
  }
  return dl;
}
