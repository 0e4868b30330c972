// The browser side of `zelko ui`: the user's roles and regions, the tabs, and the keys that
// move around the page. The panes live in their own modules.
import { getPlain, api, setEnvironment, hasKey, useKey, forgetKey, onSignInNeeded, reauthenticate, NO_KEY } from './api.js';
import { $, el, showError, showNotice, clearErrors, clearNotices, askDialog, messageDialog } from './ui.js';
import { state, on, forgetEnvironment, roleLabel } from './state.js';
import { initParameters, loadNames, loadTree, resetParameters, focusFilter, openParameter, parameterKey, editParameter } from './params.js';
import { initHistory, resetHistory, showHistory } from './history.js';
import { initAudit, resetAudit, investigate, usersNeeded, auditNeeded, usageNeeded } from './audit.js';
import { initOts, takeSharedId } from './ots.js';
import { initCatalog, renderCatalog, resetCatalog } from './catalog.js';
import { initCompare, resetCompare } from './compare.js';

// ---- tabs -----------------------------------------------------------------------------------

const tabs = () => Array.from(document.querySelectorAll('[role=tab]'));

let currentTab = null;

// The first field of a view, where the keyboard starts once the view is chosen by its key.
const FIRST_FIELD = {
  params: 'filter', catalog: 'catalog-filter', compare: 'compare-namespace', history: 'history-name',
  audit: 'audit-filter', usage: 'usage-since', investigate: 'investigate-subject', ots: 'ots-value',
};

function showTab(id, focus) {
  // Moving to another view is the end of the last one's news; errors stay until dismissed.
  if (currentTab !== null && currentTab !== id) clearNotices();
  currentTab = id;
  for (const tab of tabs()) {
    const on = tab.dataset.tab === id;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    if (on && focus) tab.focus();
  }
  for (const panel of document.querySelectorAll('[role=tabpanel]')) panel.hidden = panel.id !== id;
  if (!environmentChosen()) return;
  if (id === 'usage' || id === 'investigate') usersNeeded();
  if (id === 'audit') auditNeeded();
  if (id === 'usage') usageNeeded();
  if (id === 'catalog') renderCatalog();
}

function environmentChosen() {
  return Boolean(state.user && currentRole() && $('region').value);
}

function tabKeys(event) {
  const all = tabs();
  const at = all.indexOf(event.target);
  let next = null;
  if (event.key === 'ArrowRight') next = all[(at + 1) % all.length];
  else if (event.key === 'ArrowLeft') next = all[(at - 1 + all.length) % all.length];
  else if (event.key === 'Home') next = all[0];
  else if (event.key === 'End') next = all[all.length - 1];
  if (!next) return;
  event.preventDefault();
  showTab(next.dataset.tab, true);
}

// ---- role and region ------------------------------------------------------------------------

async function loadRegions() {
  const select = $('region');
  const previous = select.value;
  let regions = [];
  try {
    regions = (await api('GET', '/user/regions')).regions || [];
  } catch (e) {
    showError(e);
  }
  // The user's own regions stand in while the cloud's list cannot be read.
  if (!regions.length) regions = state.user.enabled_regions;
  select.replaceChildren(...regions.map((r) => el('option', { value: r }, r)));
  const preferred = [previous, ...state.user.enabled_regions].find((r) => regions.includes(r));
  select.value = preferred || regions[0];
}

function currentRole() {
  if (!state.user || $('role').value === '') return null;
  return state.user.assumable_roles[Number($('role').value)] || null;
}

// Nothing of the previous environment stays on the page while the next one is read.
function clearPanes() {
  forgetEnvironment();
  clearErrors();
  resetParameters();
  resetHistory();
  resetAudit();
  resetCatalog();
  resetCompare();
}

// The namespaces a comparison may name: every directory of the names.
function fillNamespaces() {
  const dirs = new Set();
  for (const name of state.names) {
    const parts = name.split('/');
    for (let i = 2; i < parts.length; i++) dirs.add(parts.slice(0, i).join('/'));
  }
  $('namespaces-list').replaceChildren(...Array.from(dirs).sort().map((d) => el('option', { value: d })));
}

function chooseEnvironment() {
  setEnvironment(currentRole(), $('region').value);
  clearPanes();
  loadNames().then(() => {
    fillNamespaces();
    if (!$('catalog').hidden) renderCatalog();
  });
  loadTree();
  if (!$('usage').hidden || !$('investigate').hidden) usersNeeded();
  if (!$('audit').hidden) auditNeeded();
  if (!$('usage').hidden) usageNeeded();
}

async function chooseRole() {
  setEnvironment(currentRole(), $('region').value);
  clearPanes();
  await loadRegions();
  chooseEnvironment();
}

// Without the key (a tab opened by hand, a bookmark) the page asks for it instead of stopping.
function askForKey() {
  showError(NO_KEY);
  $('key-form').hidden = false;
  $('key-input').focus();
}

$('key-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  const typed = $('key-input').value;
  $('key-input').value = '';
  if (!useKey(typed)) {
    showError('That is not the address or key of a running `zelko ui`: the key is the 64 letters and digits after #key= in the address it printed.');
    return;
  }
  try {
    state.user = await getPlain('/user/user');
  } catch (e) {
    // A key of another run (or none) is refused as a whole: the form stays.
    forgetKey();
    showError(e.code === 'NO_KEY' ? 'That key is not the running `zelko ui`\'s: paste the address it printed this time.' : e);
    return;
  }
  $('key-form').hidden = true;
  clearErrors();
  loadUser().catch(showError);
});

async function loadUser() {
  if (!hasKey()) {
    askForKey();
    return;
  }
  state.user = await getPlain('/user/user');
  // The person's own name; a run on a profile knows only the profile, so the server answers
  // with the login name instead.
  $('user').textContent = state.user.name;
  getPlain('/user/identity').then((who) => { if (who && who.name) $('user').textContent = who.name; }).catch(showError);
  const roles = state.user.assumable_roles;
  if (!roles.length) {
    showError('This user may assume no role, so there is nothing to show. Run `zelko --configure`, or start `zelko ui --profile <profile>`.');
    return;
  }
  $('role').replaceChildren(...roles.map((r, i) => el('option', { value: String(i) }, roleLabel(r))));
  const mine = state.user.role;
  const preferred = roles.findIndex((r) => mine && r.role && r.role.role === mine.role);
  $('role').value = String(Math.max(0, preferred));
  $('region').replaceChildren(...state.user.enabled_regions.map((r) => el('option', { value: r }, r)));
  await chooseRole();
}

// ---- sign-in --------------------------------------------------------------------------------

onSignInNeeded(async (code) => {
  const mfa = code === 'MFA_REQUIRED';
  const answer = await askDialog('Sign in again',
    mfa ? 'Your sessions need a new sign-in. Enter the current code of your MFA device.'
      : 'Your sessions expired. Sign in again (an MFA code, if your provider asks for one).',
    { id: 'mfa-code', inputMode: 'numeric', pattern: '[0-9]{6}', maxLength: 6, required: mfa, placeholder: '123456' });
  if (answer === null) return false;
  try {
    await reauthenticate(answer);
    showNotice('Signed in again.');
    return true;
  } catch (e) {
    showError(e);
    return false;
  }
});

// ---- keys -----------------------------------------------------------------------------------

function typingIn(target) {
  return target instanceof HTMLElement && (target.isContentEditable || /^(INPUT|TEXTAREA|SELECT)$/.test(target.tagName));
}

const KEYS = [
  ['/', 'Filter the parameter names'],
  ['↑ ↓ Home End', 'Move through the names, the tabs or a menu; each parameter shows as you rest on it'],
  ['Enter', 'Open the parameter, the row or the button in focus'],
  ['1 – 8', 'Go to a view: Parameters, Table, Compare, History, Audit, Usage, Investigate, One-time secrets'],
  ['n', 'New parameter'],
  ['r', 'Reveal or hide the value of the parameter on show'],
  ['c', 'Copy its value'],
  ['e', 'Edit it'],
  ['s', 'Share it (where sharing is allowed)'],
  ['h', 'Its history'],
  ['i', 'Investigate who read and changed it'],
  ['Ctrl+Enter', 'Save the parameter being edited'],
  ['Tab, Shift+Tab', 'Move between fields and buttons; Space ticks a box'],
  ['Escape', 'Close a dialog; empty the name filter'],
  ['?', 'This list'],
];

let helpOpen = false;
async function showHelp() {
  if (helpOpen) return;
  helpOpen = true;
  const table = el('table', { className: 'keys', id: 'keys-help' },
    el('tbody', {}, KEYS.map(([key, what]) => el('tr', {}, el('th', {}, el('kbd', {}, key)), el('td', {}, what)))));
  try {
    await messageDialog('Keys', table);
  } finally {
    helpOpen = false;
  }
}

document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  if (typingIn(event.target) || document.querySelector('dialog[open]')) return;
  const views = tabs();
  if (event.key === '/') {
    event.preventDefault();
    showTab('params');
    focusFilter();
  } else if (event.key === '?') {
    event.preventDefault();
    showHelp();
  } else if (/^[1-9]$/.test(event.key) && Number(event.key) <= views.length) {
    event.preventDefault();
    const id = views[Number(event.key) - 1].dataset.tab;
    showTab(id);
    const field = $(FIRST_FIELD[id]);
    if (field) field.focus();
  } else if (event.key === 'n' && environmentChosen()) {
    event.preventDefault();
    showTab('params');
    editParameter({});
  } else if (parameterKey(event.key)) {
    event.preventDefault();
  }
});

// ---- start ----------------------------------------------------------------------------------

for (const tab of tabs()) {
  tab.addEventListener('click', () => showTab(tab.dataset.tab));
  tab.addEventListener('keydown', tabKeys);
}
// Another environment chosen by the person: the last one's notices are no longer news.
$('role').addEventListener('change', () => { clearNotices(); chooseRole(); });
$('region').addEventListener('change', () => { clearNotices(); chooseEnvironment(); });
on('history', (name) => {
  showTab('history');
  showHistory(name);
});
on('investigate', (kind, subject) => {
  showTab('investigate');
  investigate(kind, subject);
});
on('open', (name) => {
  showTab('params');
  openParameter(name);
});
on('listing', () => {
  if (!$('catalog').hidden) renderCatalog();
});
on('names-changed', () => {
  loadNames().then(() => { if (!$('catalog').hidden) renderCatalog(); });
  loadTree();
});
$('help-button').addEventListener('click', showHelp);
initParameters();
initHistory();
initAudit();
initOts();
initCatalog();
initCompare();
resetAudit();
showTab(takeSharedId() ? 'ots' : 'params');
loadUser().catch(showError);
