// The Parameters tab: the namespace tree, the filtered name list and one parameter's details,
// with create, edit (value, description, key, name), delete and copy.
import { api } from './api.js';
import { $, el, button, hint, details, showError, showNotice, confirmDialog, askDialog, text, formatTime } from './ui.js';
import { state, emit, kmsKeys, keyLabel } from './state.js';

const SHOWN_NAMES = 1000;
const MASK = '••••••••••••';
let selected = null;
let openTimer = null;
// The parameter on show and what its page can do, for the keys that act on it.
let shown = null;

// Where the list is depends on the width: beside the details, or above them.
function chooseHint() {
  return el('p', { className: 'hint choose' },
    el('span', { className: 'wide-only' }, 'Choose a parameter on the left.'),
    el('span', { className: 'narrow-only' }, 'Choose a parameter in the list above.'));
}

// ---- tree -----------------------------------------------------------------------------------

function treeNode(node) {
  if (!node.children.length) {
    return el('li', { attrs: { role: 'treeitem' } },
      el('button', { type: 'button', className: 'leaf', dataset: { name: node.full_name }, on: { click: () => openParameter(node.full_name) } }, node.node_name));
  }
  const summary = el('summary', { dataset: { dir: node.full_name } }, node.node_name + '/');
  // Opening a directory also narrows the list to it.
  summary.addEventListener('click', () => setFilter(node.full_name + '/'));
  return el('li', { attrs: { role: 'treeitem' } },
    el('details', { open: node.dir_name === '/' }, summary, el('ul', { attrs: { role: 'group' } }, node.children.map(treeNode))));
}

export async function loadTree() {
  const pane = $('tree');
  pane.replaceChildren(hint('Loading…'));
  try {
    const orchard = await api('GET', '/config/tree');
    pane.replaceChildren(orchard.trees.length
      ? el('ul', { className: 'tree', attrs: { role: 'tree', 'aria-label': 'Namespaces' } }, orchard.trees.map(treeNode))
      : hint('This role sees no parameters.'));
  } catch (e) {
    pane.replaceChildren(hint('The namespaces could not be read.'));
    showError(e);
  }
}

// ---- name list ------------------------------------------------------------------------------

export async function loadNames() {
  const list = $('names');
  list.replaceChildren(hint('Loading…'));
  try {
    const data = await api('GET', '/config/names');
    state.names = data.names.slice().sort();
    $('names-list').replaceChildren(...state.names.map((n) => el('option', { value: n })));
    renderNames();
    loadListing();
  } catch (e) {
    state.names = [];
    list.replaceChildren(hint('The names could not be read.'));
    showError(e);
  }
}

// The columns Parameter Store keeps of every name, read after the names so that the list
// shows at once and its markers follow.
export async function loadListing() {
  const asked = (state.listingAsked = {});
  try {
    const data = await api('GET', '/config/list');
    if (asked !== state.listingAsked) return;
    state.listing = new Map(data.parameters.map((p) => [p.name, p]));
  } catch (e) {
    if (asked !== state.listingAsked) return;
    state.listing = new Map();
    showError(e);
  }
  // The items are marked where they are: drawn again, the one in focus would lose it.
  for (const li of $('names').querySelectorAll('li[data-name]')) describeItem(li, state.listing.get(li.dataset.name));
  emit('listing');
}

// The type (for the secret marker) and a summary of a list item's parameter.
function describeItem(li, row) {
  if (!row) return;
  li.title = [row.type, row.tier, row.last_modified ? 'changed ' + formatTime(row.last_modified) : '', row.description].filter(Boolean).join(' · ');
  if (row.type) li.dataset.type = row.type;
}

function setFilter(value) {
  $('filter').value = value;
  renderNames();
}

// Filtering happens here, on the names read once, so that every key press answers at once.
function renderNames() {
  const filter = $('filter').value.trim().toLowerCase();
  const matching = filter ? state.names.filter((n) => n.toLowerCase().includes(filter)) : state.names;
  const list = $('names');
  list.replaceChildren(...matching.slice(0, SHOWN_NAMES).map((name) => {
    // The secret marker is drawn by the style sheet, so the item's text stays the name.
    const li = el('li', { tabIndex: -1, className: name === selected ? 'selected' : '', attrs: { role: 'option', 'aria-selected': String(name === selected) }, dataset: { name } }, name);
    describeItem(li, state.listing && state.listing.get(name));
    return li;
  }));
  if (!matching.length) list.append(hint(state.names.length ? 'No name contains “' + $('filter').value.trim() + '”.' : 'No parameters.'));
  $('names-count').textContent = matching.length > SHOWN_NAMES
    ? 'First ' + SHOWN_NAMES + ' of ' + matching.length + ' names' : matching.length + ' of ' + state.names.length + ' names';
}

function markSelected() {
  for (const li of $('names').querySelectorAll('li[data-name]')) {
    const on = li.dataset.name === selected;
    li.classList.toggle('selected', on);
    li.setAttribute('aria-selected', String(on));
  }
  for (const b of $('tree').querySelectorAll('button.leaf')) b.classList.toggle('selected', b.dataset.name === selected);
}

function listKeys(event) {
  const items = Array.from($('names').querySelectorAll('li[data-name]'));
  if (!items.length) return;
  const at = items.indexOf(document.activeElement);
  let next = null;
  if (event.key === 'ArrowDown') next = items[Math.min(items.length - 1, at + 1)];
  else if (event.key === 'ArrowUp') next = at <= 0 ? null : items[at - 1];
  else if (event.key === 'Home') next = items[0];
  else if (event.key === 'End') next = items[items.length - 1];
  else if (event.key === 'Enter' && at >= 0) {
    event.preventDefault();
    clearTimeout(openTimer);
    openParameter(items[at].dataset.name);
    return;
  } else return;
  event.preventDefault();
  if (!next) {
    if (event.key === 'ArrowUp') $('filter').focus();
    return;
  }
  next.focus();
  next.scrollIntoView({ block: 'nearest' });
  // Moving through the list shows each parameter, once the keys rest for a moment.
  clearTimeout(openTimer);
  openTimer = setTimeout(() => openParameter(next.dataset.name, true), 150);
}

// ---- details --------------------------------------------------------------------------------

// Parts left out (null) are skipped: replaceChildren would write them as text.
function detailPane(...children) {
  $('detail').replaceChildren(...children.filter((c) => c !== null && c !== undefined && c !== false));
}

function sourceText(source) {
  return Array.isArray(source) ? source.join('') : text(source);
}

function valueView(zel) {
  const secret = zel.type === 'SecureString';
  const shown = el('span', { className: 'value' + (secret ? ' masked' : '') }, secret ? MASK : text(zel.value));
  if (!secret) return shown;
  let revealed = false;
  const toggle = button('Reveal', () => {
    revealed = !revealed;
    shown.textContent = revealed ? text(zel.value) : MASK;
    shown.classList.toggle('masked', !revealed);
    toggle.textContent = revealed ? 'Hide' : 'Reveal';
  }, 'small');
  toggle.id = 'reveal';
  toggle.dataset.key = 'r';
  toggle.setAttribute('aria-keyshortcuts', 'r');
  return el('span', {}, shown, ' ', toggle);
}

async function replicationView(zel) {
  const [mapping, destinations] = await Promise.all([
    zel.is_repl_dest ? api('GET', '/config/replicationConfig', { name: zel.name }) : null,
    zel.is_repl_source ? api('GET', '/config/replicationDestinations', { name: zel.name }) : [],
  ]);
  const parts = [];
  if (mapping && mapping.destination) {
    parts.push(el('div', { className: 'replication', id: 'replicated-from' },
      el('h3', {}, 'Replicated from'),
      details([['Source', sourceText(mapping.source)], ['Kind', mapping.type], ['Mapped by', mapping.user]])));
  }
  if (destinations.length) {
    parts.push(el('div', { className: 'replication', id: 'replicated-to' },
      el('h3', {}, 'Replicated to'),
      el('ul', {}, destinations.map((d) => el('li', {},
        el('button', { type: 'button', className: 'link', on: { click: () => openParameter(d.destination) } }, d.destination),
        ' (' + text(d.type) + (d.user ? ', mapped by ' + d.user : '') + ')')))));
  }
  return parts;
}

export async function openParameter(name, keepFocus) {
  selected = name;
  markSelected();
  const asked = name;
  detailPane(hint('Loading ' + name + '…'));
  let zel;
  let replication = [];
  let key = '';
  let meta = {};
  try {
    const metadata = api('GET', '/config/metadata', { name }).catch((e) => {
      if (e.code !== 'ZEL_MISSING') showError(e);
      return {};
    });
    zel = await api('GET', '/config', { name, type: 'full' });
    [replication, key, meta] = await Promise.all([replicationView(zel), keyLabel(zel.kms_key_id), metadata]);
  } catch (e) {
    if (selected !== asked) return;
    detailPane(el('h2', {}, name), hint(e.message));
    if (e.code !== 'ZEL_MISSING') showError(e);
    return;
  }
  if (selected !== asked) return;
  const share = meta.share || { allowed: false, rule: '', refusal: 'Whether it may be shared could not be read.' };
  // The key of each action shows beside its label (drawn by the style sheet: the label stays the text).
  const keyed = (node, k) => { node.dataset.key = k; node.setAttribute('aria-keyshortcuts', k); return node; };
  const actions = el('div', { className: 'actions' },
    keyed(button('Copy value', () => copyValue(zel), 'primary'), 'c'),
    keyed(button('Edit', () => editParameter(zel)), 'e'),
    share.allowed ? keyed(button('Share', () => shareParameter(zel, share)), 's') : null,
    keyed(button('History', () => emit('history', name)), 'h'),
    keyed(button('Investigate', () => emit('investigate', 'parameter', name)), 'i'),
    button('Delete', () => deleteParameter(zel), 'danger'));
  const changedBy = lastChangedBy(zel, meta);
  detailPane(
    el('h2', { className: 'param-name' }, name),
    actions,
    share.allowed ? null : el('p', { className: 'hint', id: 'share-rule' }, 'Sharing is not offered here. ' + text(share.rule || share.refusal)),
    details([
      ['Value', valueView(zel)],
      ['Description', zel.description],
      ['Type', zel.type],
      ['Data type', meta.data_type],
      ['Tier', zel.tier || meta.tier || 'not reported'],
      ['Version', zel.version],
      ['Last modified', meta.last_modified ? formatTime(meta.last_modified) : ''],
      ['Last changed by', changedBy],
      ['ARN', meta.arn],
      ['Labels', (meta.labels || []).join(', ') || 'none'],
      ['Policies', (meta.policies || []).map((p) => text(p.type) + (p.status ? ' (' + p.status + ')' : '') + (p.text ? ': ' + p.text : '')).join('\n') || 'none'],
      ['KMS key', key],
      ['Replication', zel.is_repl_source ? 'source of replication' : zel.is_repl_dest ? 'replicated here' : 'none'],
    ]),
    ...replication);
  shown = { zel, share };
  if (!keepFocus) $('detail').focus({ preventScroll: true });
}

// Parameter Store's writer when it names one, else the newest change of the audit log.
function lastChangedBy(zel, meta) {
  const own = zel.user && zel.user !== 'N/A' ? zel.user : null;
  if (own) return own;
  if (meta.last_changed_by) return meta.last_changed_by_from === 'audit' ? meta.last_changed_by + ' (from the audit log)' : meta.last_changed_by;
  return '';
}

// The keys of the parameter on show (see the "?" help); true when the key did something.
export function parameterKey(key) {
  if (!shown || $('params').hidden || !$('detail').querySelector('h2.param-name')) return false;
  const { zel, share } = shown;
  if (key === 'r') {
    const reveal = $('reveal');
    if (reveal) reveal.click();
    return Boolean(reveal);
  }
  if (key === 'c') copyValue(zel);
  else if (key === 'e') editParameter(zel);
  else if (key === 's' && share.allowed) shareParameter(zel, share);
  else if (key === 'h') emit('history', zel.name);
  else if (key === 'i') emit('investigate', 'parameter', zel.name);
  else return false;
  return true;
}

async function copyValue(zel) {
  try {
    await navigator.clipboard.writeText(text(zel.value));
    showNotice('Copied the value of ' + zel.name + '.');
  } catch (e) {
    showError('The value could not be copied: ' + e.message);
  }
}

// ---- create, edit, delete -------------------------------------------------------------------

function field(label, input, note) {
  return el('label', { className: 'field' }, el('span', {}, label), input, note ? el('small', {}, note) : null);
}

// The editor's choice that keeps an existing secret's own key.
const KEEP_KEY = 'zelko-keep-current-key';

export async function editParameter(zel) {
  const existing = Boolean(zel.name);
  const name = el('input', { id: 'edit-name', value: zel.name || '', required: true, autocomplete: 'off', spellcheck: false });
  const value = el('textarea', { id: 'edit-value', value: text(zel.value), required: true, spellcheck: false });
  const description = el('input', { id: 'edit-description', value: text(zel.description) });
  const key = el('select', { id: 'edit-key' }, el('option', { value: '' }, 'none (String)'));
  shown = null;
  const form = el('form', { className: 'editor', on: {
    submit: (e) => { e.preventDefault(); save(); },
    // Ctrl+Enter saves from any field, the value's text area too.
    keydown: (e) => { if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) { e.preventDefault(); save(); } },
  } },
    el('h2', {}, existing ? 'Edit ' + zel.name : 'New parameter'),
    field('Name', name, existing ? 'A new name moves the parameter: it is saved under the new name and the old one is deleted.' : null),
    field('Value', value),
    field('Description', description),
    field('Encryption', key),
    zel.is_repl_dest ? el('p', { className: 'warning' }, 'This parameter is replicated here; the next replication overwrites a changed value.') : null,
    el('div', { className: 'actions' },
      el('button', { type: 'submit', className: 'primary', id: 'edit-save', title: 'Save (Ctrl+Enter)' }, 'Save'),
      button('Cancel', () => (existing ? openParameter(zel.name) : detailPane(chooseHint())))));
  detailPane(form);
  name.focus();
  // A secret stays a secret: its own key is what the form starts with, even when that key is
  // not among the environment's or their list cannot be read.
  const wasSecret = existing && zel.type === 'SecureString';
  const keepCurrent = () => {
    if (Array.from(key.options).some((o) => o.value === KEEP_KEY)) return;
    key.append(el('option', { value: KEEP_KEY, selected: true }, 'its current key'));
    key.value = KEEP_KEY;
  };
  if (wasSecret) keepCurrent();
  try {
    const keys = await kmsKeys();
    for (const k of keys) key.append(el('option', { value: k.id }, k.alias));
    const id = zel.kms_key_id;
    const current = id ? keys.find((k) => k.id === id || id.endsWith('/' + k.id)) : null;
    if (current) {
      key.value = current.id;
      Array.from(key.options).filter((o) => o.value === KEEP_KEY).forEach((o) => o.remove());
    } else if (id && wasSecret) {
      // A key outside the environment's list (the replication key) is kept as it is.
      const keep = Array.from(key.options).find((o) => o.value === KEEP_KEY);
      keep.textContent = await keyLabel(id);
      key.value = KEEP_KEY;
    }
  } catch (e) {
    showError(e);
  }

  async function save() {
    const body = { name: name.value.trim(), value: value.value, description: description.value };
    if (key.value === KEEP_KEY) {
      body.type = 'SecureString';
      if (zel.kms_key_id) body.kms_key_id = zel.kms_key_id;
    } else if (key.value) {
      Object.assign(body, { kms_key_id: key.value, type: 'SecureString' });
    } else {
      // Plain text only on purpose: once written, the clear value stays in Parameter Store's
      // history and in the audit log.
      if (wasSecret && !(await confirmDialog('Store as plain text?',
        zel.name + ' is a secret (SecureString). Saved without a key, this version is a String: its value is kept ' +
        'unencrypted, in Parameter Store\'s history and in the audit log, for good. Choose a key under Encryption to keep it a secret.',
        'Store as plain text', true))) return;
      body.type = 'String';
    }
    const renamed = existing && body.name !== zel.name;
    try {
      await api('POST', '/config', null, body);
    } catch (e) {
      showError(e);
      return;
    }
    let notice = 'Saved ' + body.name + '.';
    if (renamed) {
      try {
        await api('DELETE', '/config', { name: zel.name });
        notice = 'Moved ' + zel.name + ' to ' + body.name + '.';
      } catch (e) {
        showError('Saved ' + body.name + ', but ' + zel.name + ' was kept: ' + e.message);
        notice = null;
      }
    }
    if (notice) showNotice(notice);
    await Promise.all([loadNames(), loadTree()]);
    openParameter(body.name);
  }
}

// A replication mapping from this parameter to a name in an application's namespace; the
// Zelko Cloud back end then copies the value there.
async function shareParameter(zel, share) {
  const destination = await askDialog('Share ' + zel.name,
    'Destination: a name inside an application\'s namespace, such as /app/<service>/' + zel.name.split('/').pop() +
    '. Zelko Cloud copies the value there and keeps it in step. ' + text(share && share.rule),
    { id: 'share-destination', spellcheck: false, placeholder: '/app/<service>/name', maxLength: 2048 });
  if (!destination) return;
  try {
    await api('POST', '/config/share', null, { source: zel.name, destination });
  } catch (e) {
    showError(e);
    return;
  }
  showNotice('Shared ' + zel.name + ' to ' + destination + '.');
  openParameter(zel.name);
}

async function deleteParameter(zel) {
  const note = zel.is_repl_dest ? ' Its replication mapping is deleted with it.' : '';
  if (!(await confirmDialog('Delete parameter', 'Delete ' + zel.name + ' and all its versions?' + note, 'Delete', true))) return;
  try {
    await api('DELETE', '/config', { name: zel.name });
  } catch (e) {
    showError(e);
    return;
  }
  showNotice('Deleted ' + zel.name + '.');
  selected = null;
  detailPane(chooseHint());
  await Promise.all([loadNames(), loadTree()]);
}

export function resetParameters() {
  selected = null;
  shown = null;
  state.listing = null;
  state.listingAsked = null;
  detailPane(chooseHint());
  $('names').replaceChildren();
  $('tree').replaceChildren();
  $('names-count').textContent = '';
}

export function focusFilter() {
  $('filter').focus();
  $('filter').select();
}

export function initParameters() {
  $('filter').addEventListener('input', renderNames);
  $('filter').addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown') {
      e.preventDefault();
      const first = $('names').querySelector('li[data-name]');
      if (first) {
        first.focus();
        clearTimeout(openTimer);
        openTimer = setTimeout(() => openParameter(first.dataset.name, true), 150);
      }
    } else if (e.key === 'Escape') {
      setFilter('');
    } else if (e.key === 'Enter') {
      const first = $('names').querySelector('li[data-name]');
      if (first) openParameter(first.dataset.name);
    }
  });
  $('names').addEventListener('keydown', listKeys);
  $('names').addEventListener('click', (e) => {
    const li = e.target.closest('li[data-name]');
    if (li) {
      li.focus();
      openParameter(li.dataset.name, true);
    }
  });
  $('new').addEventListener('click', () => editParameter({}));
}
