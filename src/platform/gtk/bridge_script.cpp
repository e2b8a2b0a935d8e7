#include "platform/gtk/bridge_script.hpp"

#include <nlohmann/json.hpp>

#include "config/bridge_json.hpp"

namespace quorvel::platform::gtk {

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
  const parse = JSON.parse;
  const callbacks = new Map();
  let nextCallback = 1;
  const text = (e) => (typeof e === 'string' ? e : (e && e.message !== undefined ? String(e.message) : String(e)));
  // A large answer, fetched once from where the reply says.
  const fetched = (address) =>
    fetchAnswer(address, { cache: 'no-store' })
      .then((response) => {
        if (!response.ok) throw 'invalid reply from the program';
        return response.text();
      })
      .then((json) => {
        if (json.trim() === '') return null;
        try {
          return parse(json);
        } catch (e) {
          throw BAD_VALUE;
        }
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
    const auto put = [&s](std::string_view placeholder, std::string_view value) {
        s.replace(s.find(placeholder), placeholder.size(), nlohmann::json(std::string(value)).dump());
    };
    put("HANDLER", handler_name);
    put("BAD_VALUE", config::kBadReplyValue);
    return s;
}

std::optional<BridgeMessage> parse_bridge_message(std::string_view text) {
    nlohmann::json j = nlohmann::json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string()) {
        return std::nullopt;
    }
    return BridgeMessage{j[0].get<std::string>(), j[1].get<std::string>()};
}

}  // namespace quorvel::platform::gtk
