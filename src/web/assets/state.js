// What the panes share: the chosen environment and what was read about it.
import { api } from './api.js';

export const state = {
  user: null,
  names: [],
  listing: null, // the name list's columns by name, once read
  region: null,
  users: null, // user names of the usage log, read when first needed
  keys: null, // KMS keys of the environment, read once per environment
  replicationKey: null,
  listeners: new Map(),
};

// Panes register what they do when the environment changes or a parameter is opened elsewhere.
export function on(event, fn) {
  if (!state.listeners.has(event)) state.listeners.set(event, []);
  state.listeners.get(event).push(fn);
}

export function emit(event, ...args) {
  for (const fn of state.listeners.get(event) || []) fn(...args);
}

export function forgetEnvironment() {
  state.names = [];
  state.users = null;
  state.keys = null;
  state.replicationKey = null;
}

export async function kmsKeys() {
  if (!state.keys) state.keys = api('GET', '/config/kmsKeys').catch((e) => { state.keys = null; throw e; });
  return state.keys;
}

// A key as people know it: its alias, whether the id given is the key's id, its ARN or alias.
export async function keyLabel(id) {
  if (!id) return '';
  let keys = [];
  try {
    keys = await kmsKeys();
  } catch (e) {
    return id;
  }
  const tail = id.includes('/') ? id.slice(id.lastIndexOf('/') + 1) : id;
  const found = keys.find((k) => k.id === id || k.id === tail || k.alias === id || 'alias/' + k.alias === id);
  if (found) return found.alias;
  // Replicated values are encrypted with the replication key, which is not among the others.
  if (!state.replicationKey) state.replicationKey = api('GET', '/config/replicationKey').catch(() => ({}));
  const replication = (await state.replicationKey).kms_key_id;
  return replication && (replication === id || replication === tail) ? 'replication' : id;
}

// How the page names a role, in its menu and in comparisons (the server names them the same).
export function roleLabel(role) {
  if (role.provider_name === 'profile' && role.profile) return 'profile ' + role.profile;
  return role.run_env.env + ' / ' + (role.role ? role.role.role : '?');
}
