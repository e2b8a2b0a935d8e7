/*
 * The page's one way to the program.
 *
 * The desktop shell injects a user script at document start (top frame only;
 * user scripts are not subject to the page's content security policy) that
 * defines exactly one global object, window.__QUORVEL__. The page script never
 * talks to the shell any other way. Contract of that object:
 *
 *   invoke(cmd: string, args: object) -> Promise<any>
 *     Sends one command. `cmd` is one of the program's own commands
 *     ("list_clips") or a plug-in command "plugin:<plug-in>|<command>"
 *     ("plugin:event|listen"). `args` is one plain object of named arguments,
 *     sent as JSON ({} for a command without arguments); keys whose value is
 *     undefined are dropped by the JSON encoding.
 *     Resolves with the command's JSON answer turned into page values
 *     (null when the command answers nothing).
 *     Rejects with the failure text itself: a string, character for character
 *     as the program produced it ("片段不存在", "VAULT_LOCKED",
 *     "Command plugin:updater|check not allowed by ACL"), never an Error
 *     object and never wrapped or prefixed.
 *     Any number of calls may be outstanding; each answer settles its own call,
 *     whenever it arrives.
 *
 *   registerCallback(fn: (record) => void) -> number
 *     Keeps `fn` in the shell's callback table and returns its id, a positive
 *     integer that is never handed out twice in one page.
 *
 *   unregisterCallback(id: number) -> void
 *     Forgets the callback; an unknown id is ignored.
 *
 *   deliver(id: number, record: { event: string, id: number, payload: any }) -> void
 *     Called by the program (by evaluating a script in the page) to hand one
 *     event to one subscription: runs callback `id` with `record`, where
 *     `record.id` is the subscription's event id and `record.payload` the
 *     event's JSON payload (null when the event carries none). An unknown
 *     callback id is ignored. Both the event name and the payload are JSON
 *     encoded into the evaluated script.
 *
 * Events are subscribed through two plug-in commands that the program answers
 * through invoke like any other:
 *   "plugin:event|listen"   { event, target: { kind: "Any" }, handler: <callback id> }
 *                           -> the event id of the new subscription (a number)
 *   "plugin:event|unlisten" { event, eventId } -> null
 * When the program sends an event to a window, it calls deliver(handler,
 * { event, id: eventId, payload }) once for every subscription of that window's
 * page to that event name, in the order the subscriptions were made.
 *
 * How the shell carries a call (for WebKitGTK: a script message handler with
 * reply, answering an envelope {"ok":true,"value":…} or {"ok":false,"error":"…"}
 * that the injected script unwraps) is the shell's affair; the page relies only
 * on the behaviour above.
 */

function bridge() {
  const b = globalThis.__QUORVEL__;
  if (!b || typeof b.invoke !== 'function') {
    throw new Error('the Quorvel bridge is not available in this page');
  }
  return b;
}

// One bridge call. A missing bridge is the page's own fault and surfaces as an
// Error, so it reads "Error: …" wherever the views show failures as text.
export function invoke(cmd, args = {}) {
  try {
    return bridge().invoke(cmd, args);
  } catch (e) {
    return Promise.reject(e);
  }
}

// The page's own table of live subscriptions: event name -> (event id -> handler).
// A delivery reaches a handler only while its entry is here, so a released
// handler stays silent even if the program has not yet processed the unlisten.
const listeners = new Map();

// Subscribes `handler` to the program's event `name`. Resolves, once the
// program has confirmed the subscription, with a release function; the handler
// gets { event, id, payload } for each delivery. Calling the release function
// more than once is harmless; it returns a promise that never rejects, because
// the views do not wait for the program's answer.
export async function listenEvent(name, handler) {
  const b = bridge();
  let eventId;
  const callbackId = b.registerCallback((record) => {
    if (eventId === undefined || listeners.get(name)?.get(eventId) !== handler) return;
    const payload = record && record.payload !== undefined ? record.payload : null;
    handler({ event: name, id: eventId, payload });
  });
  try {
    eventId = await b.invoke('plugin:event|listen', {
      event: name,
      target: { kind: 'Any' },
      handler: callbackId,
    });
  } catch (e) {
    b.unregisterCallback(callbackId);
    throw e;
  }
  if (!listeners.has(name)) listeners.set(name, new Map());
  listeners.get(name).set(eventId, handler);

  let released = false;
  return () => {
    if (released) return Promise.resolve();
    released = true;
    const byId = listeners.get(name);
    if (byId) {
      byId.delete(eventId);
      if (byId.size === 0) listeners.delete(name);
    }
    b.unregisterCallback(callbackId);
    return b.invoke('plugin:event|unlisten', { event: name, eventId }).then(
      () => undefined,
      () => undefined,
    );
  };
}

// Subscribes several handlers at once ([[name, handler], …]), all requested
// together. Resolves with one function that releases them all once every one
// is in place; if any subscription fails, those that succeeded are released
// again and the first failure is passed on.
export async function listenEvents(pairs) {
  const results = await Promise.allSettled(pairs.map(([name, handler]) => listenEvent(name, handler)));
  const releases = results.filter((r) => r.status === 'fulfilled').map((r) => r.value);
  const failed = results.find((r) => r.status === 'rejected');
  const releaseAll = () => {
    for (const release of releases) release();
  };
  if (failed) {
    releaseAll();
    throw failed.reason;
  }
  return releaseAll;
}

// The text a view shows for a failed call: the program's error text unchanged,
// or "Type: message" for an error raised by the page itself.
export function errorText(failure) {
  return String(failure);
}
