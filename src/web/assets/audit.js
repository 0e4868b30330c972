// The Audit, Usage and Investigate tabs: server-paged tables, each sortable and exportable.
import { api } from './api.js';
import { $, el, hint, details, showError, text, formatTime, PagedTable } from './ui.js';
import { state, keyLabel } from './state.js';

const MASK = '••••••••';
const DAY = 24 * 3600 * 1000;

// A date field as milliseconds: its day's start, or (`through`) the start of the day after.
function dateMs(id, through) {
  const value = $(id).value;
  if (!value) return undefined;
  const [y, m, d] = value.split('-').map(Number);
  return new Date(y, m - 1, d).getTime() + (through ? DAY : 0);
}

function paging(query) {
  return { page: query.page, size: query.size, 'sort-key': query.sortKey, 'sort-direction': query.direction };
}

function secretValue(revealId) {
  return (value, row) => {
    const secret = row.type === 'SecureString' || Boolean(row.key);
    return secret && !$(revealId).checked && value ? MASK : text(value);
  };
}

function mount(id, table) {
  $(id).replaceChildren(table.node);
  return table;
}

// ---- audit ----------------------------------------------------------------------------------

let auditTable = null;
let unrotatedTable = null;

async function showAuditDetails(row) {
  const pane = $('audit-details');
  pane.replaceChildren(hint('Loading…'));
  try {
    const d = await api('GET', '/audit/logs/details', { parameter: row.parameter_name, time: row.time });
    if (!d.parameter_name) {
      pane.replaceChildren(hint('This change is no longer in the audit log.'));
      return;
    }
    const secret = d.type === 'SecureString';
    pane.replaceChildren(el('h3', {}, 'Change of ' + d.parameter_name),
      details([
        ['Time', formatTime(d.time)], ['User', d.user], ['Action', d.action], ['Type', d.type], ['Version', d.version],
        ['Description', d.description], ['KMS key', await keyLabel(d.key_id)],
        ['Value', secret && !$('audit-reveal').checked ? MASK : text(d.decrypted_value ?? d.value)],
      ]));
  } catch (e) {
    pane.replaceChildren();
    showError(e);
  }
}

function searchAudit() {
  const filter = $('audit-filter').value.trim();
  const type = $('audit-type').value;
  const after = dateMs('audit-after');
  const before = dateMs('audit-before', true);
  $('audit-details').replaceChildren();
  auditTable.load = (q) => api('GET', '/audit/logs', Object.assign(paging(q), { filter, type, after, before }));
  return auditTable.go(0);
}

function searchUnrotated() {
  const filter = $('unrotated-filter').value.trim();
  const before = dateMs('unrotated-before', true);
  unrotatedTable.load = (q) => api('GET', '/maintenance/unrotated-secrets', Object.assign(paging(q), { filter, before }));
  return unrotatedTable.go(0);
}

// ---- usage ----------------------------------------------------------------------------------

let usageTable = null;

async function loadUsers() {
  try {
    const data = await api('GET', '/usage/users');
    state.users = data.users.slice().sort();
    $('users-list').replaceChildren(...state.users.map((u) => el('option', { value: u })));
  } catch (e) {
    showError(e);
  }
}

function searchUsage() {
  const user = $('usage-user').value.trim();
  const filter = $('usage-filter').value.trim();
  const since = dateMs('usage-since') ?? Date.now();
  usageTable.load = (q) => api('GET', '/usage/ulogs', Object.assign(paging(q), { 'not-retrieved-since': since, filter, user }));
  return usageTable.go(0);
}

// ---- investigate ----------------------------------------------------------------------------

let investigateTable = null;

function searchInvestigation() {
  const kind = $('investigate-kind').value;
  const subject = $('investigate-subject').value.trim();
  if (!subject) return null;
  const filter = $('investigate-filter').value.trim();
  const before = dateMs('investigate-before', true);
  const path = kind === 'user' ? '/investigate/user-logs' : '/investigate/parameter-logs';
  const who = kind === 'user' ? { user: subject } : { name: subject };
  investigateTable.load = (q) => api('GET', path, Object.assign(paging(q), who, { filter, before }));
  return investigateTable.go(0);
}

function subjectChoices() {
  $('investigate-subject').setAttribute('list', $('investigate-kind').value === 'user' ? 'users-list' : 'names-list');
}

export function investigate(kind, subject) {
  $('investigate-kind').value = kind;
  $('investigate-subject').value = subject;
  subjectChoices();
  return searchInvestigation();
}

// ---- set-up ---------------------------------------------------------------------------------

function onSubmit(id, search) {
  $(id).addEventListener('submit', (e) => {
    e.preventDefault();
    search();
  });
}

export function resetAudit() {
  auditTable = mount('audit-results', new PagedTable({
    name: 'audit-log', sortKey: 'time', onRow: showAuditDetails, empty: 'No change matches.',
    load: async () => ({ data: [], total: 0 }),
    columns: [
      { key: 'time', label: 'Time', format: formatTime, className: 'time' },
      { key: 'parameter_name', label: 'Parameter', className: 'name' },
      { key: 'user', label: 'User', className: 'user' },
      { key: 'action', label: 'Action' },
      { key: 'type', label: 'Type' },
      { key: 'version', label: 'Version' },
      { key: 'value', label: 'Value', className: 'value', format: secretValue('audit-reveal') },
    ],
  }));
  unrotatedTable = mount('unrotated-results', new PagedTable({
    name: 'unrotated-secrets', sortKey: 'time', direction: 'asc', empty: 'Every secret was changed since then.',
    load: async () => ({ data: [], total: 0 }),
    columns: [
      { key: 'parameter_name', label: 'Secret', className: 'name' },
      { key: 'time', label: 'Last changed', format: formatTime, className: 'time' },
      { key: 'user', label: 'By', className: 'user' },
      { key: 'version', label: 'Version' },
    ],
  }));
  usageTable = mount('usage-results', new PagedTable({
    name: 'parameter-usage', sortKey: 'last_updated', direction: 'desc', empty: 'Every parameter was read since then.',
    load: async () => ({ data: [], total: 0 }),
    columns: [
      { key: 'parameter_name', label: 'Parameter', className: 'name' },
      { key: 'last_updated', label: 'Last read', format: (v) => (v ? formatTime(v) : 'never'), className: 'time' },
      { key: 'user', label: 'By', className: 'user' },
      { key: 'action', label: 'Action' },
    ],
  }));
  investigateTable = mount('investigate-results', new PagedTable({
    name: 'investigation', sortKey: 'time', empty: 'No activity found.',
    load: async () => ({ data: [], total: 0 }),
    columns: [
      { key: 'time', label: 'Time', format: formatTime, className: 'time' },
      { key: 'user', label: 'User', className: 'user' },
      { key: 'parameter', label: 'Parameter', className: 'name' },
      { key: 'action', label: 'Action' },
      { key: 'value', label: 'Value', className: 'value', format: secretValue('investigate-reveal') },
      { key: 'key', label: 'KMS key', sortable: false, format: (k) => (k ? k.alias : '') },
    ],
  }));
  $('audit-details').replaceChildren();
  $('users-list').replaceChildren();
}

// A tab's tables show the most recent entries as soon as the tab is first shown in an
// environment; the forms then narrow them.
export function auditNeeded() {
  if (!auditTable.loaded && !auditTable.asked) {
    searchAudit();
    searchUnrotated();
  }
}

export function usageNeeded() {
  if (!usageTable.loaded && !usageTable.asked) searchUsage();
}

// The users' list is read when a tab that offers it is first shown in an environment.
export function usersNeeded() {
  if (!state.users) {
    state.users = [];
    loadUsers();
  }
}

export function initAudit() {
  onSubmit('audit-form', searchAudit);
  onSubmit('unrotated-form', searchUnrotated);
  onSubmit('usage-form', searchUsage);
  onSubmit('investigate-form', searchInvestigation);
  $('investigate-kind').addEventListener('change', subjectChoices);
  for (const [box, table] of [['audit-reveal', () => auditTable], ['investigate-reveal', () => investigateTable]]) {
    $(box).addEventListener('change', () => table().renderBody());
  }
  subjectChoices();
}
