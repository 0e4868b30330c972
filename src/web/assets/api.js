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
let key = takeKey();
const KEY_HEADER = 'X-Zelko-Key';

// A tab opened without the address (a new tab, a bookmark, a link) is given the key by the
// person: the address zelko printed, or the key alone. Answers whether it held a key.
export function useKey(typed) {
  const found = /(?:^|#key=)([0-9a-f]{64})\s*$/.exec(String(typed || '').trim());
  if (!found) return false;
  window.sessionStorage.setItem(KEY_ITEM, found[1]);
  key = found[1];
  return true;
}

export function forgetKey() {
  window.sessionStorage.removeItem(KEY_ITEM);
  key = null;
}

export const NO_KEY = 'This tab has no key of the running `zelko ui`. Paste the address it printed in its terminal into the form below, or open that address.';
export const NO_ROLE = 'No role is chosen, so nothing can be read. Choose a role at the top of the page.';
export const SERVER_GONE = 'The zelko ui server is gone: nothing answers at ' + window.location.origin +
  '. It was stopped, or the terminal that ran it was closed. Start it again with `zelko ui` and open the address it prints.';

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

function headers(withBody, env) {
  const h = { [KEY_HEADER]: key || '' };
  const { role, region } = env || environment;
  if (role) h.ActiveRole = JSON.stringify(role);
  if (region) h.ActiveRegion = region;
  if (withBody) h['Content-Type'] = 'application/json';
  return h;
}

async function send(method, path, params, body, env) {
  if (!key) throw new ApiError(NO_KEY, 'NO_KEY');
  const query = params ? '?' + new URLSearchParams(Object.entries(params).filter(([, v]) => v !== undefined && v !== null && v !== '')) : '';
  let response;
  try {
    response = await fetch(path + query, {
      method, headers: headers(body !== undefined, env), body: body !== undefined ? JSON.stringify(body) : undefined,
    });
  } catch (e) {
    // fetch fails only when no answer came at all: the server is not there any more.
    throw new ApiError(SERVER_GONE, 'GONE');
  }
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

// What the server's error says, in words that tell what happened and what to do. A refusal
// carries the guard's own reason after the envelope's generic opening, which is dropped.
const GENERIC_REFUSAL = 'Invalid request submitted.';
export function readableError(code, message) {
  let text = String(message || '').replace(/\[\[|\]\]/g, '').trim();
  if (code === 'BAD_REQUEST') {
    if (text.startsWith(GENERIC_REFUSAL)) text = text.slice(GENERIC_REFUSAL.length).trim();
    const missing = /^The following request parameter\(s\) were expected but missing or invalid: (.*)$/.exec(text);
    if (missing) return 'The page sent a request without ' + missing[1] + '. Reload the page; if it happens again, report it.';
    return text ? 'Refused: ' + text : 'The server refused the request and gave no reason. Check the values you entered and try again.';
  }
  if (code === 'PARAM_ACCESS_DENIED') return text + '. Choose a role that may do this, at the top of the page.';
  if (code === 'KMS_DENIED') return text + ' Choose a role with that key, at the top of the page.';
  if (code === 'ZEL_INVALID') return text + ' Parameter Store refused it as sent: check the name (letters, digits, / _ . -), the value (at most 8 KB) and the description (at most 1024 characters).';
  return text;
}

// Calls an envelope route and answers its data; `env` ({role, region}) names another
// environment than the page's for this one call.
export async function api(method, path, params, body, retried, env) {
  if (!(env || environment).role && path !== '/user/reauth') throw new ApiError(NO_ROLE, 'NO_ROLE');
  const response = await send(method, path, params, body, env);
  const envelope = await response.json();
  if (!envelope.error) return envelope.data;
  const { error_code: code, message } = envelope.error;
  if ((code === 'MFA_REQUIRED' || code === 'FORCE_REAUTH') && !retried && askForSignIn) {
    if (!signingIn) signingIn = askForSignIn(code).finally(() => { signingIn = null; });
    if (await signingIn) return api(method, path, params, body, true, env);
  }
  throw new ApiError(readableError(code, message), code);
}

export function apiIn(env, method, path, params, body) {
  return api(method, path, params, body, false, env);
}

// Renews the sessions of every role and region, with an MFA code if one was given.
export function reauthenticate(mfa) {
  return api('POST', '/user/reauth', mfa ? { mfa } : null, undefined, true);
}
