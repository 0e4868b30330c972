'use strict';
// The browser side of `zelko ui`: every call carries this run's key and names the chosen role
// and region in headers, and reads the answer's envelope. Values are only ever put into the
// page as text.

const $ = (id) => document.getElementById(id);
const state = { user: null, role: null, region: null, selected: null };

// zelko opens the page with its key in the address's fragment, which no request carries. The
// key moves into this tab's session storage and out of the address bar and its history entry.
const KEY_ITEM = 'zelko-key';
function takeKey() {
  const found = /^#key=([0-9a-f]{64})$/.exec(window.location.hash);
  if (found) {
    window.sessionStorage.setItem(KEY_ITEM, found[1]);
    window.history.replaceState(null, '', window.location.pathname + window.location.search);
  }
  return window.sessionStorage.getItem(KEY_ITEM);
}
const key = takeKey();
const NO_KEY = 'This tab has no key of the running `zelko ui`. Open the address it printed in its terminal.';

function showMessage(text, ok) {
  const box = $('message');
  box.textContent = text;
  box.className = ok ? 'ok' : '';
  box.hidden = !text;
}

function headers() {
  return {
    'X-Zelko-Key': key || '', 'ActiveRole': JSON.stringify(state.role), 'ActiveRegion': state.region,
    'Content-Type': 'application/json',
  };
}

// A key of an earlier run, or none: the server refuses every call.
function checkRefused(response) {
  if (response.status === 403) throw new Error(NO_KEY);
}

// Calls the API; answers the envelope's data, asks for an MFA code when the sessions need one.
async function api(method, path, params, body) {
  const query = params ? '?' + new URLSearchParams(params) : '';
  const response = await fetch(path + query, { method, headers: headers(), body: body ? JSON.stringify(body) : undefined });
  checkRefused(response);
  if (response.status === 500) throw new Error('The server could not answer this request.');
  const envelope = await response.json();
  if (!envelope.error) return envelope.data;
  if (envelope.error.error_code === 'MFA_REQUIRED' || envelope.error.error_code === 'FORCE_REAUTH') {
    const code = window.prompt('Your sessions need a new sign-in. MFA code:');
    if (code) {
      await fetch('/user/reauth?' + new URLSearchParams({ mfa: code }), { method: 'POST', headers: headers() });
      return api(method, path, params, body);
    }
  }
  const error = new Error(envelope.error.message);
  error.code = envelope.error.error_code;
  throw error;
}

function option(select, value, label) {
  const o = document.createElement('option');
  o.value = value;
  o.textContent = label;
  select.appendChild(o);
}

async function loadUser() {
  if (!key) throw new Error(NO_KEY);
  const response = await fetch('/user/user', { headers: { 'X-Zelko-Key': key } });
  checkRefused(response);
  state.user = await response.json();
  $('user').textContent = state.user.name;
  state.user.assumable_roles.forEach((r, i) => option($('role'), i, r.run_env.env + ' / ' + (r.role ? r.role.role : '?')));
  state.user.enabled_regions.forEach((r) => option($('region'), r, r));
  const preferred = state.user.assumable_roles.findIndex((r) => state.user.role && r.role && r.role.role === state.user.role.role);
  $('role').value = String(Math.max(0, preferred));
  chooseEnvironment();
}

function chooseEnvironment() {
  state.role = state.user.assumable_roles[Number($('role').value)];
  state.region = $('region').value;
  state.selected = null;
  $('detail').replaceChildren(hint('Choose a parameter on the left.'));
  loadNames();
}

function hint(text) {
  const p = document.createElement('p');
  p.className = 'hint';
  p.textContent = text;
  return p;
}

let filterTimer = null;
async function loadNames() {
  const list = $('names');
  list.replaceChildren(hint('Loading…'));
  try {
    const filter = $('filter').value.trim();
    const data = await api('GET', '/config/names', filter ? { filter } : null);
    list.replaceChildren();
    data.names.slice().sort().forEach((name) => {
      const li = document.createElement('li');
      li.textContent = name;
      li.onclick = () => showParameter(name, li);
      list.appendChild(li);
    });
    if (!data.names.length) list.appendChild(hint('No parameters.'));
    showMessage('');
  } catch (e) {
    list.replaceChildren();
    showMessage(e.message);
  }
}

function definitionList(pairs) {
  const dl = document.createElement('dl');
  for (const [label, value] of pairs) {
    const dt = document.createElement('dt');
    dt.textContent = label;
    const dd = document.createElement('dd');
    dd.textContent = value === null || value === undefined || value === '' ? '—' : String(value);
    dl.append(dt, dd);
  }
  return dl;
}

function button(label, onclick, className) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.onclick = onclick;
  if (className) b.className = className;
  return b;
}

async function showParameter(name, item) {
  document.querySelectorAll('#names li.selected').forEach((li) => li.classList.remove('selected'));
  if (item) item.classList.add('selected');
  state.selected = name;
  const detail = $('detail');
  detail.replaceChildren(hint('Loading…'));
  try {
    const zel = await api('GET', '/config', { name, type: 'full' });
    const heading = document.createElement('h2');
    heading.textContent = name;
    detail.replaceChildren(heading, definitionList([
      ['Value', zel.value], ['Description', zel.description], ['Type', zel.type], ['Version', zel.version],
      ['KMS key', zel.kms_key_id], ['Replication source', zel.is_repl_source ? 'yes' : 'no'],
      ['Replicated here', zel.is_repl_dest ? 'yes' : 'no']]),
      button('Edit', () => editParameter(zel)),
      button('Delete', () => deleteParameter(name), 'danger'));
  } catch (e) {
    detail.replaceChildren(hint(e.message));
  }
}

async function editParameter(zel) {
  const form = document.createElement('form');
  const field = (label, input) => {
    const l = document.createElement('label');
    l.textContent = label;
    l.appendChild(document.createElement('br'));
    l.appendChild(input);
    form.appendChild(l);
    form.appendChild(document.createElement('br'));
    return input;
  };
  const name = field('Name', Object.assign(document.createElement('input'), { value: zel.name || '', required: true, size: 60 }));
  const value = field('Value', Object.assign(document.createElement('textarea'), { value: zel.value || '', required: true }));
  const description = field('Description', Object.assign(document.createElement('input'), { value: zel.description || '', size: 60 }));
  const key = field('Encryption', document.createElement('select'));
  option(key, '', 'none (String)');
  try {
    (await api('GET', '/config/kmsKeys')).forEach((k) => option(key, k.id, k.alias));
  } catch (e) { /* keys are optional for plain values */ }
  key.value = zel.kms_key_id || '';
  form.appendChild(button('Save', async () => {
    try {
      const body = { name: name.value.trim(), value: value.value, description: description.value };
      if (key.value) { body.kms_key_id = key.value; body.type = 'SecureString'; } else { body.type = 'String'; }
      await api('POST', '/config', null, body);
      showMessage('Saved ' + body.name + '.', true);
      await loadNames();
      showParameter(body.name);
    } catch (e) {
      showMessage(e.message);
    }
  }));
  $('detail').replaceChildren(form);
}

async function deleteParameter(name) {
  if (!window.confirm('Delete ' + name + '?')) return;
  try {
    await api('DELETE', '/config', { name });
    showMessage('Deleted ' + name + '.', true);
    $('detail').replaceChildren(hint('Choose a parameter on the left.'));
    loadNames();
  } catch (e) {
    showMessage(e.message);
  }
}

async function showHistory(event) {
  event.preventDefault();
  const body = $('history-table').tBodies[0];
  body.replaceChildren();
  try {
    const page = await api('GET', '/audit/logs', { name: $('history-name').value.trim(), size: 50, 'sort-direction': 'desc' });
    for (const log of page.data) {
      const row = body.insertRow();
      [new Date(log.time).toLocaleString(), log.action, log.user, log.value, log.version].forEach((v, i) => {
        const cell = row.insertCell();
        cell.textContent = v === null || v === undefined ? '' : String(v);
        if (i === 3) cell.className = 'value';
      });
    }
    showMessage(page.total ? '' : 'No history for this parameter.', true);
  } catch (e) {
    showMessage(e.message);
  }
}

async function putSecret(event) {
  event.preventDefault();
  try {
    const data = await api('PUT', '/ots', null, { value: $('ots-value').value, expires_in: Number($('ots-hours').value) });
    $('ots-id').textContent = 'Secret id: ' + data.secret_id;
    $('ots-value').value = '';
  } catch (e) {
    showMessage(e.message);
  }
}

async function getSecret(event) {
  event.preventDefault();
  try {
    const data = await api('GET', '/ots', { secretId: $('ots-secret-id').value.trim() });
    $('ots-result').textContent = data.ots_value;
  } catch (e) {
    $('ots-result').textContent = '';
    showMessage(e.message);
  }
}

document.querySelectorAll('nav button').forEach((b) => {
  b.onclick = () => {
    document.querySelectorAll('nav button').forEach((x) => x.classList.toggle('active', x === b));
    document.querySelectorAll('.tab').forEach((t) => { t.hidden = t.id !== b.dataset.tab; });
  };
});
$('role').onchange = chooseEnvironment;
$('region').onchange = chooseEnvironment;
$('filter').oninput = () => { clearTimeout(filterTimer); filterTimer = setTimeout(loadNames, 250); };
$('new').onclick = () => editParameter({});
$('history-form').onsubmit = showHistory;
$('ots-put').onsubmit = putSecret;
$('ots-get').onsubmit = getSecret;
loadUser().catch((e) => showMessage(e.message));
