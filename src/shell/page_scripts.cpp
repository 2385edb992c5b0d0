/*
 * Builds the JavaScript that lets the page call the shell through a WebKit script message handler.
 * bridge_script installs a frozen window.__QUILLNEST__ object, and the other scripts take its
 * invoke when they start. They stop without changing anything if it is absent, so the bridge
 * script has to run first. Link clicks, alert, confirm and Notification then become plugin
 * operations sent over that one path.
 */
#include "shell/page_scripts.hpp"

namespace quillnest::shell {

// Both outcomes of postMessage go to settle, because the shell answers by rejecting the message's
// promise. The first character decides: a wire of 1{"a":2} resolves with the object, 0"no" rejects
// with the string no, and text that starts otherwise is thrown as it stands. Undefined arguments
// are sent as an empty object, and arguments that JSON cannot encode reject before a message goes
// out.
std::string bridge_script(std::string_view token) {
    // invokeParts counts calls from 1 and parts from 0. For two texts, part 0 carries the first
    // and the command name, part 1 the second, and part 2 has no text but sets end. The reply to
    // that last message becomes pieces, returned with the call number that answerPiece needs. The
    // two closing braces end args and the message, so the first line is complete JSON by itself.
    std::string script = R"JS((() => {
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillnest;
  if (!handler) return;
  const token = "@TOKEN@";
  const invoke = (cmd, args) => {
    let text;
    try {
      text = JSON.stringify({ token, cmd: String(cmd), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return handler.postMessage(text).then(settle, (e) => settle(e && e.message));
  };
  // The answer comes as the reply's message text, which rejects the
  // message's promise: "1" or "0", then the JSON text of the value.
  const wireOf = (wire) => {
    const kind = typeof wire === "string" ? wire.charAt(0) : "";
    if (kind !== "1" && kind !== "0") throw wire === undefined ? "the shell gave no answer" : String(wire);
    return wire;
  };
  const settle = (wire) => {
    const value = JSON.parse(wireOf(wire).slice(1));
    if (wire.charAt(0) === "1") return value;
    throw value;
  };
  // A call too large for one message each way, its texts written and read
  // off the page's thread: the arguments' JSON text comes in parts, each
  // from next() (null after the last) and sent once the shell has taken the
  // one before, raw after its message's first line; the answer is kept by
  // the shell as pieces of its wire text, fetched one at a time with
  // answerPiece.
  const head = '{"token":' + JSON.stringify(token) + ',"cmd":';
  const send = (text) => handler.postMessage(text).then(wireOf, (e) => wireOf(e && e.message));
  let calls = 0;
  const invokeParts = async (cmd, next) => {
    if (typeof next !== "function") throw "the arguments' parts come from a function";
    const call = ++calls;
    for (let k = 0; ; ++k) {
      const text = await next();
      const part = '"__part","args":{"call":' + call + ',"part":' + k;
      if (text === null) return { call, pieces: settle(await send(head + part + ',"end":true}}')) };
      if (typeof text !== "string") throw "a part of the arguments is no text";
      const first = k === 0 ? ',"cmd":' + JSON.stringify(String(cmd)) : "";
      settle(await send(head + part + first + "}}\n" + text));
    }
  };
  const answerPiece = (call, piece) =>
    send(head + '"__piece","args":{"call":' + Number(call) + ',"piece":' + Number(piece) + "}}").then((wire) => {
      if (wire.charAt(0) !== "1") throw JSON.parse(wire.slice(1));
      return wire.slice(1);
    });
  Object.defineProperty(window, "__QUILLNEST__", {
    value: Object.freeze({ invoke, invokeParts, answerPiece }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
)JS";
    auto at = script.find("@TOKEN@");
    // The marker is seven characters long. The token goes between double quotes without escaping,
    // so it must hold no quote, backslash or line break.
    script.replace(at, 7, token);
    return script;
}

// composedPath gives the innermost element clicked, also inside an open shadow tree, and closest
// then climbs to the link. preventDefault comes only after the scheme test, so a link with another
// scheme keeps its usual behaviour.
std::string_view opener_script() {
    return R"JS((() => {
  const invoke = window.__QUILLNEST__ && window.__QUILLNEST__.invoke;
  if (!invoke) return;
  const schemes = ["http:", "https:", "mailto:", "tel:"];
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const start = e.composedPath ? e.composedPath()[0] : e.target;
    const link = start && start.closest ? start.closest("a") : null;
    if (!link || !link.href) return;
    if (!(link.target === "_blank" || e.ctrlKey || e.shiftKey)) return;
    let url;
    try {
      url = new URL(link.href);
    } catch (_) {
      return;
    }
    if (!schemes.includes(url.protocol)) return;
    e.preventDefault();
    invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error("[opener]", err));
  });
})();
)JS";
}

// Both replacements return before the shell has answered, unlike the browser's own blocking boxes,
// and a rejected call is swallowed. The message is turned into text first, so alert(5) sends "5".
std::string_view dialog_script() {
    return R"JS((() => {
  const invoke = window.__QUILLNEST__ && window.__QUILLNEST__.invoke;
  if (!invoke) return;
  window.alert = (message) => {
    invoke("plugin:dialog|message", { message: String(message), kind: "info", buttons: "Ok" }).catch(() => {});
  };
  // A confirm box is not offered: the grant refuses the dialog's confirm
  // operation, and the answer is false, so no caller goes ahead as if the
  // user had agreed. The interface asks inside the page instead.
  window.confirm = (message) => {
    invoke("plugin:dialog|confirm", { message: String(message), kind: "info" }).catch(() => {});
    return false;
  };
})();
)JS";
}

// The web interface knows no "prompt" state, so requestPermission maps both prompt answers to
// "default" and passes others through. The class keeps its fields as text, while the options
// travel in their given form. Page code cannot replace Notification by plain assignment.
std::string_view notification_script() {
    return R"JS((() => {
  const invoke = window.__QUILLNEST__ && window.__QUILLNEST__.invoke;
  if (!invoke) return;
  // The desktop has no permission prompt: notifications are allowed.
  let permission = "granted";
  class Notification {
    constructor(title, options) {
      const opts = options && typeof options === "object" ? options : {};
      this.title = String(title);
      this.body = opts.body === undefined ? "" : String(opts.body);
      this.tag = opts.tag === undefined ? "" : String(opts.tag);
      this.icon = opts.icon === undefined ? "" : String(opts.icon);
      // Every option goes along; the title argument and the text body win.
      invoke("plugin:notification|notify", { options: { ...opts, title: this.title, body: this.body } })
        .catch((err) => console.error("[notification]", err));
    }
    static get permission() {
      return permission;
    }
    static async requestPermission() {
      const answer = await invoke("plugin:notification|request_permission", {});
      permission = answer === "prompt" || answer === "prompt-with-rationale" ? "default" : answer;
      return permission;
    }
  }
  Object.defineProperty(window, "Notification", { value: Notification, writable: false, configurable: true });
})();
)JS";
}

}  // namespace quillnest::shell
