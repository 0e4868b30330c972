// The One-time secrets tab: store a secret for a while, hand over its id and the command that
// reads it, read one once.
import { api } from './api.js';
import { $, el, button, showError, showNotice } from './ui.js';

// The service keeps a secret for more than 0 and at most 48 hours.
const MAX_HOURS = 48;

// What a colleague runs to read the secret: their own zelko reaches the same Zelko Cloud. An
// address of this page would be of no use to them: it is this machine's loopback address, and
// this run's key stays with this run.
export function readCommand(id) {
  return 'zelko ots get ' + id;
}

async function copy(textToCopy, what) {
  try {
    await navigator.clipboard.writeText(textToCopy);
    showNotice('Copied the ' + what + '.');
  } catch (e) {
    showError('The ' + what + ' could not be copied: ' + e.message);
  }
}

async function putSecret(event) {
  event.preventDefault();
  const hours = Number($('ots-hours').value);
  if (!(hours > 0 && hours <= MAX_HOURS)) {
    showError('A one-time secret expires after more than 0 and at most ' + MAX_HOURS + ' hours.');
    return;
  }
  try {
    const data = await api('PUT', '/ots', null, { value: $('ots-value').value, expires_in: hours });
    $('ots-value').value = '';
    const id = data.secret_id;
    $('ots-stored').replaceChildren(
      el('p', {}, 'Secret id: ', el('code', { id: 'ots-new-id' }, id), ' ', button('Copy id', () => copy(id, 'secret id'), 'small')),
      el('p', {}, 'To read it on a terminal: ', el('code', { id: 'ots-command' }, readCommand(id)), ' ',
        button('Copy command', () => copy(readCommand(id), 'command'), 'small')),
      el('p', { className: 'hint' }, 'Hand the id or the command to the recipient. It can be read once, within ' + hours +
        ' hours, by someone whose zelko reaches the same Zelko Cloud: with that command, or by pasting the id into ' +
        '"Read a secret" on the One-time secrets tab of their own zelko ui.'));
    showNotice('Stored the secret for ' + hours + ' hours.');
  } catch (e) {
    showError(e);
  }
}

async function getSecret(event) {
  event.preventDefault();
  const result = $('ots-result');
  result.textContent = '';
  try {
    const data = await api('GET', '/ots', { secretId: $('ots-secret-id').value.trim() });
    result.textContent = data.ots_value;
    showNotice('Read the secret; it is gone from the store now.');
  } catch (e) {
    showError(e);
  }
}

// An id arriving in the address (a shared link) fills in the read form.
export function takeSharedId() {
  const found = /^#ots=([^&]+)$/.exec(window.location.hash);
  if (!found) return false;
  $('ots-secret-id').value = decodeURIComponent(found[1]);
  window.history.replaceState(null, '', window.location.pathname + window.location.search);
  return true;
}

export function initOts() {
  $('ots-hours').max = String(MAX_HOURS);
  $('ots-put').addEventListener('submit', putSecret);
  $('ots-get').addEventListener('submit', getSecret);
}
