// The one way to the program, window.pavo.call(method, ...args), resolving with the method's
// answer object ({"ok": ...}). Inside the program's window the web view's message handler
// carries each call; in the screen's browser tests a test server answers POST /api/<name>.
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
    window.pavo = {
      call: function (method) {
        var args = Array.prototype.slice.call(arguments, 1);
        if (tooDeep(args)) return Promise.resolve(TOO_DEEP);
        return handlers.pavo.postMessage({ method: method, args: args }).then(function (text) { return JSON.parse(text); });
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
