/*
 * Builds the two scripts injected into the page by putting the handler name, and in the bridge
 * script the bad-reply text, into fixed JavaScript as string literals. It also reads back the
 * messages those scripts post. Both parsers accept only a JSON array of exactly two strings and
 * return nothing for any other input, invalid JSON included.
 */
#include "platform/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "platform/webview/bridge_json.hpp"
#include "base/text.hpp"

namespace quorvel::platform::gtk {

namespace {

// `script` with its `placeholder` replaced by `text` as a JavaScript string.
std::string with_text(std::string script, std::string_view placeholder, std::string_view text) {
    // The placeholder must be present in the script, and only its first occurrence is replaced.
    // Dumping the text as JSON gives a quoted and escaped string literal, so a name containing
    // quotes cannot break the script.
    script.replace(script.find(placeholder), placeholder.size(), nlohmann::json(std::string(text)).dump());
    return script;
}

std::string with_handler(std::string script, std::string_view handler_name) {
    return with_text(std::move(script), "HANDLER", handler_name);
}

}  // namespace

// The script does nothing in a subframe, when __QUORVEL__ already exists or when the handler is
// missing. invoke sends {} for undefined or null arguments. Callback ids count up from 1. deliver
// ignores unknown ids and logs exceptions instead of throwing them into the page.
std::string bridge_user_script(std::string_view handler_name) {
    // The handler is taken once, before any page script runs, so a page that
    // replaces window.webkit later cannot come between the bridge and the
    // program. Every failure becomes a plain string, as the page expects.
    std::string s = R"JS((() => {
  'use strict';
  if (window.top !== window || window.__QUORVEL__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const fetchAnswer = window.fetch.bind(window);
  const callbacks = new Map();
  let nextCallback = 1;
  const text = (e) => (typeof e === 'string' ? e : (e && e.message !== undefined ? String(e.message) : String(e)));
  // A large answer, fetched once from where the reply says. The web view
  // parses the bytes itself: read as text first, the answer would stay in the
  // page as one more string of its full length until the next collection.
  const fetched = (address) =>
    fetchAnswer(address, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw 'invalid reply from the program';
        return response.json().catch(() => {
          throw BAD_VALUE;
        });
      })
      .catch((e) => {
        throw typeof e === 'string' ? e : 'invalid reply from the program';
      });
  const bridge = {
    invoke(cmd, args) {
      let message;
      try {
        const argsText = JSON.stringify(args === undefined || args === null ? {} : args);
        message = JSON.stringify([String(cmd), argsText === undefined ? '{}' : argsText]);
      } catch (e) {
        return Promise.reject(text(e));
      }
      let sent;
      try {
        sent = post(message);
      } catch (e) {
        return Promise.reject(text(e));
      }
      return Promise.resolve(sent).then(
        (reply) => {
          let envelope;
          try {
            envelope = JSON.parse(reply);
          } catch (e) {
            throw 'invalid reply from the program';
          }
          if (envelope && envelope.ok === true && typeof envelope.fetch === 'string') return fetched(envelope.fetch);
          if (envelope && envelope.ok === true) return envelope.value === undefined ? null : envelope.value;
          if (envelope && envelope.ok === false && typeof envelope.error === 'string') throw envelope.error;
          throw 'invalid reply from the program';
        },
        (e) => {
          throw text(e);
        },
      );
    },
    registerCallback(fn) {
      const id = nextCallback++;
      callbacks.set(id, fn);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    deliver(id, record) {
      const fn = callbacks.get(id);
      if (typeof fn !== 'function') return;
      try {
        fn(record);
      } catch (e) {
        console.error(e);
      }
    },
  };
  Object.defineProperty(window, '__QUORVEL__', {
    value: Object.freeze(bridge),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
    // BAD_VALUE is replaced before HANDLER. Its text becomes the rejection when a fetched answer
    // cannot be parsed as JSON.
    return with_handler(with_text(std::move(s), "BAD_VALUE", webview::kBadReplyValue), handler_name);
}

// Each of the five console methods sends first and then calls the original method, keeping its
// `this` and its return value.
std::string console_user_script(std::string_view handler_name) {
    // Taken before any page script runs, like the bridge. Describing an
    // argument never throws into the page: whatever cannot be turned into
    // JSON is written as String() gives it, and what even that refuses is
    // left out.
    return with_handler(R"JS((() => {
  'use strict';
  if (window.top !== window) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[HANDLER];
  if (!handler) return;
  const post = handler.postMessage.bind(handler);
  const stringify = JSON.stringify;
  const describe = (v) => {
    try {
      if (typeof v === 'string') return v;
      if (v instanceof Error) return v.stack ? v.name + ': ' + v.message + '\n' + v.stack : String(v);
      const json = stringify(v);
      if (json !== undefined) return json;
    } catch (e) {}
    try {
      return String(v);
    } catch (e) {
      return '';
    }
  };
  const send = (kind, values) => {
    try {
      post(stringify([kind, Array.prototype.map.call(values, describe).join(' ')]));
    } catch (e) {}
  };
  for (const kind of ['error', 'warn', 'info', 'log', 'debug']) {
    const original = console[kind];
    console[kind] = function (...values) {
      send(kind, values);
      if (typeof original === 'function') return original.apply(this, values);
    };
  }
  window.addEventListener('error', (e) => send('error', [e.error !== undefined && e.error !== null ? e.error : e.message]));
  window.addEventListener('unhandledrejection', (e) => send('error', ['Uncaught (in promise)', e.reason]));
  window.addEventListener('securitypolicyviolation', (e) =>
    send('error', ['Refused by the content security policy (' + e.violatedDirective + '):', e.blockedURI || 'inline']),
  );
})();
)JS",
                        handler_name);
}

std::optional<ConsoleMessage> parse_console_message(std::string_view text) {
    // Parsing with exceptions turned off marks invalid JSON as discarded instead of throwing.
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) {
        return std::nullopt;
    }
    const std::string kind = j[0].get<std::string>();
    ConsoleMessage m;
    // "error" and "warn" become warnings, and "info", "log" and "debug" become information. Any
    // other kind is rejected.
    if (kind == "error" || kind == "warn") {
        m.warning = true;
    } else if (kind != "info" && kind != "log" && kind != "debug") {
        return std::nullopt;
    }
    // The text is made valid UTF-8 before it is limited, so the limit counts whole scalars and
    // never splits one.
    m.text = text::take_scalars(text::sanitize_utf8(j[1].get<std::string>()), kConsoleMessageScalars);
    return m;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) {
        return std::nullopt;
    }
    // The arguments stay as JSON text and are not parsed here. The command name is not checked.
    return BridgeMessage{j[0].get<std::string>(), j[1].get<std::string>()};
}

}  // namespace quorvel::platform::gtk
