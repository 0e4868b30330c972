// The Table tab: every parameter with the columns Parameter Store keeps (type, tier, last
// change, description, version), sorted by any of them and filtered by text, type and tier,
// and the actions on the filtered selection: export as the command line exports, and delete
// with its replication guards after one confirmation that names every parameter.
import { api } from './api.js';
import { $, el, button, hint, showError, showNotice, confirmDialog, messageDialog, text, formatTime, download, breakableName } from './ui.js';
import { state, emit } from './state.js';

const SHOWN_ROWS = 500;
const COLUMNS = [
  ['name', 'Name'], ['type', 'Type'], ['tier', 'Tier'], ['last_modified', 'Last modified'],
  ['description', 'Description'], ['version', 'Version'],
];
const sort = { key: 'name', asc: true };
const chosen = new Set();

function allRows() {
  const listing = state.listing || new Map();
  return state.names.map((name) => listing.get(name) || { name });
}

function filteredRows() {
  const query = $('catalog-filter').value.trim().toLowerCase();
  const type = $('catalog-type').value;
  const tier = $('catalog-tier').value;
  // Names only, unless asked: a selection made by a path must not take in every parameter whose
  // description mentions that path.
  const descriptions = $('catalog-descriptions').checked;
  return allRows().filter((r) => (!query || r.name.toLowerCase().includes(query) || (descriptions && text(r.description).toLowerCase().includes(query)))
    && (!type || r.type === type) && (!tier || r.tier === tier));
}

function compareRows(a, b) {
  const x = a[sort.key];
  const y = b[sort.key];
  // Rows without the field go last whichever the direction.
  if (x === null || x === undefined || x === '') return y === null || y === undefined || y === '' ? a.name.localeCompare(b.name) : 1;
  if (y === null || y === undefined || y === '') return -1;
  const order = typeof x === 'number' && typeof y === 'number' ? x - y : String(x).localeCompare(String(y));
  return (sort.asc ? order : -order) || a.name.localeCompare(b.name);
}

// The chosen names that the filters still show: what the actions act on.
function selection() {
  return filteredRows().map((r) => r.name).filter((n) => chosen.has(n));
}

function typeCell(row) {
  if (!row.type) return el('span', { className: 'hint' }, state.listing ? '' : '…');
  return row.type === 'SecureString'
    ? el('span', { className: 'secret-marker', title: 'Secret: the value is encrypted and stays masked until revealed' }, row.type)
    : row.type;
}

function renderHead() {
  const cells = [el('th', { className: 'pick' }, el('input', {
    type: 'checkbox', id: 'catalog-all', attrs: { 'aria-label': 'Choose every parameter shown' },
    on: { change: (e) => { for (const r of filteredRows()) { if (e.target.checked) chosen.add(r.name); else chosen.delete(r.name); } renderCatalog(); } },
  }))];
  for (const [key, label] of COLUMNS) {
    const active = sort.key === key;
    cells.push(el('th', { attrs: { 'aria-sort': active ? (sort.asc ? 'ascending' : 'descending') : 'none' } },
      button(label + (active ? (sort.asc ? ' ▲' : ' ▼') : ''), () => {
        if (sort.key === key) sort.asc = !sort.asc;
        else Object.assign(sort, { key, asc: key !== 'last_modified' });
        renderCatalog();
        // The head is drawn again: the keyboard stays on the column it sorted by.
        $('catalog-table').tHead.querySelector('th[aria-sort]:not([aria-sort=none]) button').focus();
      }, 'sort')));
  }
  $('catalog-table').tHead.replaceChildren(el('tr', {}, cells));
}

export function renderCatalog() {
  renderHead();
  const rows = filteredRows().sort(compareRows);
  const body = $('catalog-table').tBodies[0];
  body.replaceChildren(...rows.slice(0, SHOWN_ROWS).map((row) => el('tr', { dataset: { name: row.name }, className: chosen.has(row.name) ? 'selected' : '' },
    el('td', { className: 'pick' }, el('input', {
      type: 'checkbox', checked: chosen.has(row.name), attrs: { 'aria-label': 'Choose ' + row.name },
      on: { change: (e) => { if (e.target.checked) chosen.add(row.name); else chosen.delete(row.name); e.target.closest('tr').classList.toggle('selected', e.target.checked); renderStatus(); } },
    })),
    el('td', { className: 'name' }, el('button', { type: 'button', className: 'link open', on: { click: () => emit('open', row.name) } }, breakableName(row.name))),
    el('td', {}, typeCell(row)),
    el('td', {}, text(row.tier)),
    el('td', { className: 'time' }, row.last_modified ? formatTime(row.last_modified) : ''),
    el('td', { className: 'description' }, text(row.description)),
    el('td', {}, text(row.version)))));
  if (!rows.length) body.append(el('tr', {}, el('td', { colSpan: COLUMNS.length + 1, className: 'hint' }, state.names.length ? 'No parameter matches the filters.' : 'No parameters.')));
  $('catalog-count').textContent = (rows.length > SHOWN_ROWS ? 'First ' + SHOWN_ROWS + ' of ' : '') + rows.length + ' of ' + state.names.length + ' parameters';
  const all = $('catalog-all');
  all.checked = rows.length > 0 && rows.every((r) => chosen.has(r.name));
  renderStatus();
}

function renderStatus() {
  const n = selection().length;
  $('catalog-selected').textContent = n ? n + ' chosen' : 'None chosen';
  for (const id of ['catalog-export-dotenv', 'catalog-export-json', 'catalog-delete']) $(id).disabled = n === 0;
}

async function exportChosen(format) {
  const names = selection();
  try {
    const data = await api('POST', '/config/export', null, { names, format });
    download(data.file_name, data.text, format === 'json' ? 'application/json;charset=utf-8' : 'text/plain;charset=utf-8');
    showNotice('Exported ' + data.count + ' parameters to ' + data.file_name + '. It holds the values in the clear: keep it safe.');
  } catch (e) {
    showError(e);
  }
}

async function deleteChosen() {
  const names = selection();
  let plan;
  try {
    plan = await api('POST', '/config/bulk-delete/plan', null, { names });
  } catch (e) {
    showError(e);
    return;
  }
  if (plan.refused) {
    const sources = plan.items.filter((i) => i.replication === 'source');
    await messageDialog('Nothing can be deleted', el('div', { id: 'bulk-delete-refused' },
      el('p', {}, 'The selection holds sources of replication. A source may not be deleted while it replicates: delete its destinations first, or leave it out.'),
      el('ul', { className: 'name-list' }, sources.map((i) => el('li', {}, el('code', {}, i.name), ' replicates to ', i.destinations.join(', '))))));
    return;
  }
  const list = el('ul', { className: 'name-list', id: 'bulk-delete-names' }, plan.items.map((i) => el('li', {}, el('code', {}, i.name),
    i.replication === 'destination' ? el('span', { className: 'warning' }, ' (a replication destination mapped by ' + text(i.mapped_by) + ': its mapping is deleted too)') : null)));
  const body = el('div', {}, el('p', {}, 'Delete these ' + names.length + ' parameters and all their versions?'), list);
  if (!(await confirmDialog('Delete ' + names.length + ' parameters', body, 'Delete ' + names.length, true))) return;
  try {
    const result = await api('POST', '/config/bulk-delete', null, { names });
    for (const n of result.deleted) chosen.delete(n);
    // The failures first: a notice shown before them would give way to them.
    for (const f of result.failed) showError(f.reason);
    if (result.deleted.length) showNotice('Deleted ' + result.deleted.length + ' parameters' + (result.failed.length ? ' of ' + names.length : '') + '.');
  } catch (e) {
    showError(e);
  }
  emit('names-changed');
}

export function resetCatalog() {
  chosen.clear();
  $('catalog-table').tBodies[0].replaceChildren(el('tr', {}, el('td', { colSpan: COLUMNS.length + 1 }, hint('Loading…'))));
  $('catalog-count').textContent = '';
}

export function focusCatalog() {
  $('catalog-filter').focus();
}

export function initCatalog() {
  for (const id of ['catalog-filter', 'catalog-type', 'catalog-tier']) $(id).addEventListener('input', renderCatalog);
  $('catalog-descriptions').addEventListener('change', renderCatalog);
  $('catalog-form').addEventListener('submit', (e) => e.preventDefault());
  $('catalog-export-dotenv').addEventListener('click', () => exportChosen('dotenv'));
  $('catalog-export-json').addEventListener('click', () => exportChosen('json'));
  $('catalog-delete').addEventListener('click', deleteChosen);
  resetCatalog();
}
