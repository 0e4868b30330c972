// The History tab: a parameter's versions with who and when, a side-by-side diff of two of
// them, and restoring one as the newest version.
import { api } from './api.js';
import { $, el, button, hint, showError, showNotice, confirmDialog, text, formatTime } from './ui.js';
import { keyLabel } from './state.js';
import { diffLines } from './diff.js';

const VERSIONS = 100;
const MASK = '••••••••';
let entries = [];
let current = null;

function shownValue(entry) {
  return entry.type === 'SecureString' && !$('history-reveal').checked ? MASK : text(entry.value);
}

function pickers(entry, index) {
  const pick = (side) => el('input', {
    type: 'radio', name: 'history-' + side, value: String(index), checked: index === (side === 'a' ? 1 : 0),
    attrs: { 'aria-label': (side === 'a' ? 'Compare from' : 'Compare to') + ' version ' + text(entry.version) },
    on: { change: renderDiff },
  });
  return [el('td', {}, pick('a')), el('td', {}, pick('b'))];
}

// What a change did, against the version before it (entries are newest first): the fields it
// changed, "created" for the first, "deleted" for a deletion.
export function changeOf(entry, older) {
  if (entry.action === 'DeleteParameter') return 'deleted';
  if (!older || older.action === 'DeleteParameter') return older ? 'created again' : 'created';
  const changed = [];
  if (text(entry.value) !== text(older.value)) changed.push('value');
  if (text(entry.description) !== text(older.description)) changed.push('description');
  if (text(entry.type) !== text(older.type)) changed.push('type');
  if (text(entry.key_id) !== text(older.key_id)) changed.push('key');
  return changed.length ? changed.join(', ') : 'saved unchanged';
}

function renderVersions() {
  const body = $('history-table').tBodies[0];
  body.replaceChildren();
  entries.forEach((entry, index) => {
    const deletion = entry.action === 'DeleteParameter';
    const restore = entry.value !== null && entry.value !== undefined
      ? button(deletion ? 'Restore deleted value' : 'Restore', () => restoreVersion(entry), 'small') : '';
    body.append(el('tr', { className: deletion ? 'deletion' : '' },
      ...pickers(entry, index),
      el('td', {}, text(entry.version)),
      el('td', { className: 'time' }, formatTime(entry.time)),
      el('td', { className: 'user' }, entry.user),
      el('td', {}, text(entry.type)),
      el('td', { className: 'change' }, changeOf(entry, entries[index + 1])),
      el('td', { className: 'value' }, shownValue(entry)),
      el('td', {}, restore)));
  });
  if (!entries.length) body.append(el('tr', {}, el('td', { colSpan: 9, className: 'hint' }, 'No history for ' + current + '.')));
  renderDiff();
}

function chosen(side) {
  const input = document.querySelector('input[name=history-' + side + ']:checked');
  return input ? entries[Number(input.value)] : null;
}

function renderDiff() {
  const pane = $('history-diff');
  const a = chosen('a');
  const b = chosen('b');
  if (!a || !b) {
    pane.replaceChildren(entries.length > 1 ? hint('Choose two versions to compare.') : '');
    return;
  }
  const reveal = $('history-reveal').checked;
  const secret = a.type === 'SecureString' || b.type === 'SecureString';
  const label = (e) => 'Version ' + text(e.version) + ' · ' + formatTime(e.time) + ' · ' + text(e.user);
  if (secret && !reveal) {
    pane.replaceChildren(el('h3', {}, 'Differences'), hint('Secret values are compared once “Show values” is ticked.'));
    return;
  }
  const rows = diffLines(a.value, b.value);
  const fieldRows = [['Description', a.description, b.description], ['Type', a.type, b.type]]
    .filter(([, x, y]) => text(x) !== text(y))
    .map(([what, x, y]) => el('tr', { className: 'changed' }, el('td', {}, what + ': ' + text(x)), el('td', {}, what + ': ' + text(y))));
  pane.replaceChildren(
    el('h3', {}, 'Differences'),
    el('table', { className: 'diff', id: 'diff-table' },
      el('thead', {}, el('tr', {}, el('th', {}, label(a)), el('th', {}, label(b)))),
      el('tbody', {}, fieldRows, rows.map(([left, right, kind]) => el('tr', { className: kind },
        el('td', { className: left === null ? 'gap' : '' }, text(left)),
        el('td', { className: right === null ? 'gap' : '' }, text(right)))))),
    rows.every(([, , kind]) => kind === 'same') && !fieldRows.length ? hint('The two versions are the same.') : '');
}

async function restoreVersion(entry) {
  const what = entry.action === 'DeleteParameter' ? 'the value deleted on ' + formatTime(entry.time) : 'version ' + text(entry.version);
  if (!(await confirmDialog('Restore version', 'Make ' + what + ' the newest version of ' + current + '?', 'Restore'))) return;
  const body = { name: entry.parameter_name, value: entry.value, description: entry.description || '', type: entry.type || 'String' };
  if (entry.type === 'SecureString' && entry.key_id) body.kms_key_id = entry.key_id;
  try {
    await api('POST', '/config', null, body);
  } catch (e) {
    showError(e);
    return;
  }
  showNotice('Restored ' + what + ' of ' + entry.parameter_name + '.');
  await showHistory(entry.parameter_name);
}

export async function showHistory(name) {
  current = name;
  $('history-name').value = name;
  const body = $('history-table').tBodies[0];
  body.replaceChildren(el('tr', {}, el('td', { colSpan: 9, className: 'hint' }, 'Loading…')));
  $('history-diff').replaceChildren();
  try {
    const page = await api('GET', '/audit/logs', { name, size: VERSIONS, 'sort-key': 'time', 'sort-direction': 'desc' });
    if (current !== name) return;
    entries = page.data;
    $('history-count').textContent = page.total > VERSIONS ? 'Latest ' + VERSIONS + ' of ' + page.total + ' changes' : page.total + ' changes';
    // Keys by alias, once per distinct key.
    const labels = new Map();
    for (const e of entries) if (e.key_id && !labels.has(e.key_id)) labels.set(e.key_id, await keyLabel(e.key_id));
    $('history-keys').textContent = labels.size ? 'Encrypted with: ' + Array.from(new Set(labels.values())).join(', ') : '';
  } catch (e) {
    entries = [];
    showError(e);
  }
  renderVersions();
}

export function resetHistory() {
  entries = [];
  current = null;
  $('history-table').tBodies[0].replaceChildren();
  $('history-diff').replaceChildren();
  $('history-count').textContent = '';
  $('history-keys').textContent = '';
}

export function initHistory() {
  $('history-form').addEventListener('submit', (e) => {
    e.preventDefault();
    const name = $('history-name').value.trim();
    if (name) showHistory(name);
  });
  $('history-reveal').addEventListener('change', renderVersions);
}
