// Calls of the JSON API. Every call carries this run's key and names the chosen role and
// region in headers; answers come in an envelope whose error is thrown as an ApiError.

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
const KEY_HEADER = 'X-Zelko-Key';

export const NO_KEY = 'This tab has no key of the running `zelko ui`. Open the address it printed in its terminal.';
export const NO_ROLE = 'No role is chosen, so nothing can be read. Choose a role at the top of the page.';

export class ApiError extends Error {
  constructor(message, code) {
    super(message);
    this.code = code;
  }
}

const environment = { role: null, region: null };

// The role and region the next calls act in. A role the user record does not offer is never
// sent: the server would take it for a request that names no environment.
export function setEnvironment(role, region) {
  environment.role = role || null;
  environment.region = region || null;
}

export function hasKey() {
  return Boolean(key);
}

function headers(withBody) {
  const h = { [KEY_HEADER]: key || '' };
  if (environment.role) h.ActiveRole = JSON.stringify(environment.role);
  if (environment.region) h.ActiveRegion = environment.region;
  if (withBody) h['Content-Type'] = 'application/json';
  return h;
}

async function send(method, path, params, body) {
  if (!key) throw new ApiError(NO_KEY, 'NO_KEY');
  const query = params ? '?' + new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== '')) : '';
  const response = await fetch(path + query, {
    method, headers: headers(body !== undefined), body: body !== undefined ? JSON.stringify(body) : undefined,
  });
  // A key of an earlier run, or none: the server refuses every call.
  if (response.status === 403) throw new ApiError(NO_KEY, 'NO_KEY');
  if (response.status >= 500) throw new ApiError('The server could not answer ' + method + ' ' + path + ' (HTTP ' + response.status + ').', 'SERVER');
  return response;
}

// Plain JSON routes (no envelope).
export async function getPlain(path) {
  const response = await send('GET', path);
  return response.json();
}

// Asked for a new sign-in when sessions need one; set by the page (a dialog, never a prompt).
let askForSignIn = null;
export function onSignInNeeded(ask) {
  askForSignIn = ask;
}

// One sign-in at a time, however many calls found the sessions expired.
let signingIn = null;

// Calls an envelope route and answers its data.
export async function api(method, path, params, body, retried) {
  if (!environment.role && path !== '/user/reauth') throw new ApiError(NO_ROLE, 'NO_ROLE');
  const response = await send(method, path, params, body);
  const envelope = await response.json();
  if (!envelope.error) return envelope.data;
  const { error_code: code, message } = envelope.error;
  if ((code === 'MFA_REQUIRED' || code === 'FORCE_REAUTH') && !retried && askForSignIn) {
    if (!signingIn) signingIn = askForSignIn(code).finally(() => { signingIn = null; });
    if (await signingIn) return api(method, path, params, body, true);
  }
  throw new ApiError(message, code);
}

// Renews the sessions of every role and region, with an MFA code if one was given.
export function reauthenticate(mfa) {
  return api('POST', '/user/reauth', mfa ? { mfa } : null, undefined, true);
}
