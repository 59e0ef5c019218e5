// What the four sleeve pages share: the state line, the reason a sleeve cannot be used here,
// a form's amount as typed, the switch-off behind the typed word, and small tables.
import { call } from "./bridge.js";
import { h, fill, keepWords } from "./dom.js";
import { confirmWord } from "./dialogs.js";

// The word the program expects before a sleeve is switched off.
export const OFF_WORD = "끄기";

export const WHEN = { now: "지금 반영합니다.", later: "다음 장중에 반영합니다." };

// "켜짐", "정리 중" or "꺼짐" as a tag, for a sleeve's {enabled, closing}.
export function stateTag(s) {
  const [text, cls] = s.closing ? ["정리 중", "warn"] : s.enabled ? ["켜짐", "on"] : ["꺼짐", ""];
  return h("span", { class: "state-tag " + cls, id: "sleeve-state" }, text);
}

// The page head: the sleeve's name and its state.
export function head(title, s) {
  return h("div", { class: "page-head" }, h("h2", {}, title), s ? stateTag(s) : null);
}

// The sentence saying why the sleeve cannot be used on this account, and what it would do.
export function unavailable(title, sentence, about) {
  return [head(title, null),
    h("section", { class: "panel" }, h("p", { class: "notice warn", id: "sleeve-unavailable" }, keepWords(sentence)),
      h("p", { class: "muted" }, about))];
}

// A firm's or OpenDART's message as the sleeve last kept it; shown as text, never as markup.
export function lastError(text, label = "마지막 오류") {
  if (!text) return null;
  return h("div", { class: "notice error", id: "sleeve-error" }, h("b", {}, label), h("p", { class: "firm-text" }, String(text)));
}

// An amount field's text as the program reads it: thousands commas, blanks, "원" and "$" are
// dropped and the typographic minus read as a minus; the program refuses anything that is
// still not a number, with its own sentence.
export function amountText(input) {
  return input.value.replace(/[,\s원$]/g, "").replace("−", "-");
}

// A labelled field around `input`, with an optional note under it (a minimum).
export function field(label, input, note = null) {
  return h("label", { class: "field" }, h("span", {}, label), input, note ? h("small", { class: "muted" }, note) : null);
}

export function textInput(id, placeholder = "", type = "text") {
  return h("input", { type, id, placeholder, autocomplete: "off" });
}

// Key-value lines.
export function info(rows) {
  return h("dl", { class: "info" }, rows.filter(Boolean).map(([k, v]) => [h("dt", {}, k), h("dd", {}, v === null || v === undefined || v === "" ? "−" : v)]));
}

// The danger button that switches the sleeve off once the investor typed the word; the
// program checks the word itself. done() redraws the page.
export function offButton({ id, title, body, method, done }) {
  return h("button", { class: "btn danger", type: "button", id, onclick: async () => {
    const a = await confirmWord({ title, body, word: OFF_WORD, button: "끄기", act: (typed) => call(method, typed) });
    if (a) await done();
  } }, title);
}

// A primary action that shows how it went in `status`; ok(answer) returns the line telling a
// success, or a promise of the page's redraw, which tells it itself.
export function actionButton(label, id, work, status, ok) {
  const btn = h("button", { class: "btn primary", type: "button", id }, label);
  btn.addEventListener("click", async () => {
    btn.disabled = true;
    status.className = "run running";
    fill(status, h("span", { class: "spinner" }), "진행 중…");
    const r = await work();
    btn.disabled = false;
    if (r && r.ok) {
      // A redraw tells the outcome on the new page; this status line went with the old one.
      const said = await ok(r);
      if (typeof said !== "string") return;
      status.className = "run ok";
      fill(status, said);
      return;
    }
    status.className = "run error";
    fill(status, (r && r.error) || "실패했습니다.");
  });
  return btn;
}

// After a redraw, the line telling how the last action went.
export function showSaid(status, said) {
  if (!said || !status.isConnected) return;
  status.className = "run ok";
  fill(status, said);
}

