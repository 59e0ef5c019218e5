// The one way to the program, window.pavo.call(method, ...args), resolving with the method's
// answer object ({"ok": ...}). Inside the program's window each call is posted to the web
// view's message handler with an id, and the program answers later by calling
// window.pavoAnswer(id, text); in the screen's browser tests a test server answers
// POST /api/<name>.
// A plain script rather than a module so that the call exists as soon as the page has loaded.
(function () {
  "use strict";
  // Arguments nested deeper than the program reads are refused here as the program refuses
  // them: the web view itself drops a message nested some ten thousand levels deep unanswered.
  var MAX_DEPTH = 8;
  var TOO_DEEP = { ok: false, error: "화면 요청이 너무 깊게 겹쳐 있어 처리하지 않았습니다." };
  function tooDeep(args) {
    var stack = [[args, 1]];
    while (stack.length) {
      var top = stack.pop();
      var value = top[0];
      if (value === null || typeof value !== "object") continue;
      if (top[1] > MAX_DEPTH) return true;
      var keys = Object.keys(value);
      for (var i = 0; i < keys.length; ++i) stack.push([value[keys[i]], top[1] + 1]);
    }
    return false;
  }
  var handlers = window.webkit && window.webkit.messageHandlers;
  if (handlers && handlers.pavo) {
    // Ids start with a token of this page's load, so that an answer to a call made before a
    // reload finds no caller here instead of another call that took its number.
    var bytes = new Uint8Array(8);
    window.crypto.getRandomValues(bytes);
    var load = Array.prototype.map.call(bytes, function (b) { return (b + 256).toString(16).slice(1); }).join("");
    var next = 0;
    var waiting = new Map();
    window.pavoAnswer = function (id, text) {
      var settle = waiting.get(id);
      if (!settle) return;
      waiting.delete(id);
      settle(text);
    };
    window.pavo = {
      call: function (method) {
        var args = Array.prototype.slice.call(arguments, 1);
        if (tooDeep(args)) return Promise.resolve(TOO_DEEP);
        var id = load + "-" + (++next);
        return new Promise(function (resolve, reject) {
          waiting.set(id, resolve);
          try {
            handlers.pavo.postMessage({ id: id, method: method, args: args });
          } catch (e) {
            // Arguments the web view cannot copy (a function, say) never reach the program.
            waiting.delete(id);
            reject(e);
          }
        }).then(function (text) { return JSON.parse(text); });
      },
    };
    return;
  }
  window.pavo = {
    call: function (method) {
      var args = Array.prototype.slice.call(arguments, 1);
      if (tooDeep(args)) return Promise.resolve(TOO_DEEP);
      return fetch("/api/" + encodeURIComponent(method), {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(args),
      }).then(function (res) {
        if (!res.ok) throw new Error("bridge call refused: " + res.status);
        return res.json();
      });
    },
  };
})();
