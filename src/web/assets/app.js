// The browser side of `zelko ui`: the user's roles and regions, the tabs, and the keys that
// move around the page. The panes live in their own modules.
import { getPlain, api, setEnvironment, hasKey, onSignInNeeded, reauthenticate, NO_KEY } from './api.js';
import { $, el, showError, showNotice, clearErrors, askDialog } from './ui.js';
import { state, on, forgetEnvironment } from './state.js';
import { initParameters, loadNames, loadTree, resetParameters, focusFilter } from './params.js';
import { initHistory, resetHistory, showHistory } from './history.js';
import { initAudit, resetAudit, investigate, usersNeeded } from './audit.js';
import { initOts, takeSharedId } from './ots.js';

// ---- tabs -----------------------------------------------------------------------------------

const tabs = () => Array.from(document.querySelectorAll('[role=tab]'));

function showTab(id, focus) {
  for (const tab of tabs()) {
    const on = tab.dataset.tab === id;
    tab.setAttribute('aria-selected', String(on));
    tab.tabIndex = on ? 0 : -1;
    if (on && focus) tab.focus();
  }
  for (const panel of document.querySelectorAll('[role=tabpanel]')) panel.hidden = panel.id !== id;
  if (id === 'usage' || id === 'investigate') usersNeeded();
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

function roleLabel(role) {
  if (role.provider_name === 'profile' && role.profile) return 'profile ' + role.profile;
  return role.run_env.env + ' / ' + (role.role ? role.role.role : '?');
}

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
  return state.user.assumable_roles[Number($('role').value)] || null;
}

// Nothing of the previous environment stays on the page while the next one is read.
function clearPanes() {
  forgetEnvironment();
  clearErrors();
  resetParameters();
  resetHistory();
  resetAudit();
}

function chooseEnvironment() {
  setEnvironment(currentRole(), $('region').value);
  clearPanes();
  loadNames();
  loadTree();
  if (!$('usage').hidden || !$('investigate').hidden) usersNeeded();
}

async function chooseRole() {
  setEnvironment(currentRole(), $('region').value);
  clearPanes();
  await loadRegions();
  chooseEnvironment();
}

async function loadUser() {
  if (!hasKey()) {
    showError(NO_KEY);
    return;
  }
  state.user = await getPlain('/user/user');
  $('user').textContent = state.user.name;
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

document.addEventListener('keydown', (event) => {
  if (event.defaultPrevented || event.ctrlKey || event.metaKey || event.altKey) return;
  if (event.key === '/' && !typingIn(event.target) && !document.querySelector('dialog[open]')) {
    event.preventDefault();
    showTab('params');
    focusFilter();
  }
});

// ---- start ----------------------------------------------------------------------------------

for (const tab of tabs()) {
  tab.addEventListener('click', () => showTab(tab.dataset.tab));
  tab.addEventListener('keydown', tabKeys);
}
$('role').addEventListener('change', chooseRole);
$('region').addEventListener('change', chooseEnvironment);
on('history', (name) => {
  showTab('history');
  showHistory(name);
});
on('investigate', (kind, subject) => {
  showTab('investigate');
  investigate(kind, subject);
});
initParameters();
initHistory();
initAudit();
initOts();
resetAudit();
showTab(takeSharedId() ? 'ots' : 'params');
loadUser().catch(showError);
