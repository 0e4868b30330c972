// The Compare tab: one namespace in every environment the user has a role in (in the region
// chosen at the top), name by name: present, missing or different. Values are compared by the
// server's digests; a value itself shows only when the person reveals that row.
import { api, apiIn } from './api.js';
import { $, el, button, hint, showError, text, breakableName } from './ui.js';
import { state, roleLabel } from './state.js';

const MASK = '••••••••';
const STATUS_TEXT = { same: 'same everywhere', missing: 'missing somewhere', different: 'different' };

// Where comparisons come from. A comparison kept elsewhere (a drift report of the same shape:
// environments with labels and errors, rows with a status and a digest per environment) can be
// plugged in here in place of the server's live reading.
let source = (namespace) => api('GET', '/config/compare', { namespace });
export function useComparisonSource(load) {
  source = load;
}

let result = null;

function environmentOf(label) {
  const role = state.user.assumable_roles.find((r) => roleLabel(r) === label);
  return role ? { role, region: result.region || $('region').value } : null;
}

function cell(row, label, revealed) {
  const v = row.values[label];
  if (result.environments.find((e) => e.label === label).error) return el('td', { className: 'hint' }, 'not read');
  if (!v) return el('td', { className: 'missing' }, 'missing');
  const shown = revealed && label in revealed ? text(revealed[label]) : null;
  return el('td', { className: 'present', title: 'digest ' + v.digest },
    v.type === 'SecureString' ? el('span', { className: 'secret-marker' }, 'secret') : null,
    shown === null ? el('code', { className: 'digest' }, v.digest.slice(0, 8)) : el('span', { className: 'value' }, shown));
}

async function reveal(row, tr) {
  const values = {};
  await Promise.all(result.environments.filter((e) => !e.error && row.values[e.label]).map(async (e) => {
    const env = environmentOf(e.label);
    if (!env) return;
    try {
      const zel = await apiIn(env, 'GET', '/config', { name: row.name, type: 'simple' });
      values[e.label] = zel.value;
    } catch (err) {
      values[e.label] = MASK;
      showError(err);
    }
  }));
  tr.replaceWith(rowNode(row, values));
}

// What differs of a "different" row: the value, the type, the KMS key (the same comparison
// as `zelko config diff`).
function differences(row) {
  const what = [['value_differs', 'value'], ['type_differs', 'type'], ['key_differs', 'key']]
    .filter(([field]) => row[field]).map(([, word]) => word);
  return what.length ? ': ' + what.join(', ') : '';
}

function rowNode(row, revealed) {
  const tr = el('tr', { className: 'status-' + row.status, dataset: { name: row.name, status: row.status } },
    el('td', { className: 'name' }, breakableName(row.name)),
    result.environments.map((e) => cell(row, e.label, revealed)),
    el('td', { className: 'status' }, STATUS_TEXT[row.status] + differences(row) +
      (row.missing_in.length ? ' (not in ' + row.missing_in.join(', ') + ')' : '')),
    el('td', {}, revealed
      ? button('Hide', () => tr.replaceWith(rowNode(row, null)), 'small')
      : button('Reveal', () => reveal(row, tr), 'small')));
  return tr;
}

function render() {
  const pane = $('compare-results');
  if (!result) {
    pane.replaceChildren();
    return;
  }
  const onlyDifferences = $('compare-differences').checked;
  const rows = result.rows.filter((r) => !onlyDifferences || r.status !== 'same');
  const counts = { same: 0, missing: 0, different: 0 };
  for (const r of result.rows) counts[r.status]++;
  const unread = result.environments.filter((e) => e.error);
  pane.replaceChildren(...[
    el('p', { id: 'compare-summary' }, result.rows.length + ' names under ' + result.namespace + ' in ' + result.region + ': ' +
      counts.same + ' the same, ' + counts.different + ' different, ' + counts.missing + ' missing somewhere.'),
    unread.length ? el('ul', { className: 'warning' }, unread.map((e) => el('li', {}, e.label + ' could not be read: ' + e.error))) : null,
    el('div', { className: 'table-scroll' }, el('table', { className: 'data', id: 'compare-table' },
      el('thead', {}, el('tr', {}, el('th', {}, 'Name'), result.environments.map((e) => el('th', {}, e.label)), el('th', {}, 'Status'), el('th', {}))),
      el('tbody', {}, rows.length ? rows.map((r) => rowNode(r, null))
        : el('tr', {}, el('td', { colSpan: result.environments.length + 3, className: 'hint' }, result.rows.length ? 'Every name is the same everywhere.' : 'No parameters under ' + result.namespace + '.')))))]
    .filter(Boolean));
}

export async function compareNamespace(namespace) {
  $('compare-namespace').value = namespace;
  $('compare-results').replaceChildren(hint('Reading ' + namespace + ' in every environment…'));
  try {
    result = await source(namespace);
  } catch (e) {
    result = null;
    showError(e);
  }
  render();
}

export function resetCompare() {
  result = null;
  render();
}

export function initCompare() {
  $('compare-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const ns = $('compare-namespace').value.trim();
    if (ns) compareNamespace(ns);
  });
  $('compare-differences').addEventListener('change', render);
}
