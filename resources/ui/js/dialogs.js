// Modal dialogs: the typed-word confirmation of actions that cannot be undone, a plain question
// before a step that takes the investor elsewhere, and the drawdown consent before a high
// strength.
import { h, fill, pct } from "./dom.js";

function open(box) {
  const root = document.getElementById("dialog-root");
  const overlay = h("div", { class: "overlay" }, box);
  root.append(overlay);
  return () => overlay.remove();
}

// Asks the investor to type `word` and runs act(typed) -> bridge answer. The program itself
// checks the word; a refusal is shown in the dialog, which stays open for another try.
// Resolves with the accepted answer, or null when cancelled.
export function confirmWord({ title, body, word, button = "실행", act }) {
  return new Promise((resolve) => {
    const input = h("input", { type: "text", class: "confirm-input", placeholder: word, autocomplete: "off" });
    const msg = h("p", { class: "dialog-msg" });
    const go = h("button", { class: "btn danger", type: "button" }, button);
    const cancel = h("button", { class: "btn ghost", type: "button" }, "취소");
    const box = h("div", { class: "dialog", role: "dialog" },
      h("h3", {}, title),
      h("p", {}, body),
      h("p", { class: "muted" }, "계속하려면 아래 칸에 ", h("b", {}, word), " 를 입력하세요."),
      input, msg, h("div", { class: "row end" }, cancel, go));
    const close = open(box);
    cancel.addEventListener("click", () => { close(); resolve(null); });
    go.addEventListener("click", async () => {
      go.disabled = true;
      msg.className = "dialog-msg running";
      fill(msg, "진행 중…");
      const r = await act(input.value);
      go.disabled = false;
      if (r && r.ok) { close(); resolve(r); return; }
      msg.className = "dialog-msg error";
      fill(msg, (r && r.error) || "실패했습니다.");
    });
    input.focus();
  });
}

// Asks before a step the investor can take again later; resolves true on `button`, false on
// cancel.
export function confirmStep({ title, body, button }) {
  return new Promise((resolve) => {
    const go = h("button", { class: "btn primary", type: "button" }, button);
    const cancel = h("button", { class: "btn ghost", type: "button" }, "취소");
    const box = h("div", { class: "dialog ask", role: "dialog" }, h("h3", {}, title), h("p", {}, body),
      h("div", { class: "row end" }, cancel, go));
    const close = open(box);
    cancel.addEventListener("click", () => { close(); resolve(false); });
    go.addEventListener("click", () => { close(); resolve(true); });
    go.focus();
  });
}

// Shows a drawdown consent record {mdd, worst_year, worst_year_at, text} and resolves true
// only when the investor ticked the box and agreed.
export function askConsent(c) {
  return new Promise((resolve) => {
    const tick = h("input", { type: "checkbox", class: "consent-check" });
    const agree = h("button", { class: "btn primary", type: "button", disabled: true }, "동의하고 계속");
    const cancel = h("button", { class: "btn ghost", type: "button" }, "취소");
    tick.addEventListener("change", () => { agree.disabled = !tick.checked; });
    const worst = c.worst_year !== null && c.worst_year !== undefined
      ? h("div", { class: "kv" }, h("span", {}, "최악의 해"), h("b", {}, pct(c.worst_year) + (c.worst_year_at ? " (" + c.worst_year_at + ")" : "")))
      : null;
    const box = h("div", { class: "dialog consent", role: "dialog" },
      h("h3", {}, "최대 낙폭 확인"),
      h("div", { class: "kv big" }, h("span", {}, "백테스트 최대 낙폭"), h("b", { class: "neg" }, pct(c.mdd))),
      worst,
      h("p", { class: "consent-text" }, c.text),
      h("label", { class: "check" }, tick, " 위 내용을 읽고 확인했습니다"),
      h("div", { class: "row end" }, cancel, agree));
    const close = open(box);
    cancel.addEventListener("click", () => { close(); resolve(false); });
    agree.addEventListener("click", () => { close(); resolve(true); });
  });
}

