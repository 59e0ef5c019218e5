// Building the page. Every text goes in through textContent: firm messages, company names and
// activity bodies come from outside the program and must never be read as HTML.

// h("p", {class: "x", onclick: f}, "text", child, ...) -> element.
export function h(tag, attrs = {}, ...children) {
  const el = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs || {})) {
    if (v === undefined || v === null || v === false) continue;
    if (k.startsWith("on") && typeof v === "function") el.addEventListener(k.slice(2), v);
    else if (k === "class") el.className = v;
    else if (k === "dataset") Object.assign(el.dataset, v);
    else if (k === "value") el.value = v;
    else if (k === "checked") el.checked = !!v;
    else el.setAttribute(k, v === true ? "" : String(v));
  }
  append(el, children);
  return el;
}

function append(el, children) {
  for (const c of children.flat(Infinity)) {
    if (c === undefined || c === null || c === false) continue;
    el.append(c instanceof Node ? c : document.createTextNode(String(c)));
  }
}

// Replaces the element's content.
export function fill(el, ...children) {
  el.replaceChildren();
  append(el, children);
  return el;
}

// A sentence whose words with a bracket inside ("됩니다(해외선물은", "켬)와") stay on one line:
// the browser would break at the bracket even where Korean keeps its words whole. The text
// itself is unchanged; such words are only wrapped in a span that does not break.
export function keepWords(text) {
  return String(text).split(/(\s+)/).map((w) => (/\S[(\[]|[)\]]\S/.test(w) ? h("span", { class: "nobr" }, w) : w));
}

const wonFmt = new Intl.NumberFormat("ko-KR", { maximumFractionDigits: 0 });

// 12345678 -> "12,345,678원"
export function won(v) {
  if (v === null || v === undefined || Number.isNaN(Number(v))) return "−";
  return wonFmt.format(Math.round(Number(v))) + "원";
}

// Signed amount with the typographic minus: "+12,345원", "−12,345원".
export function signedWon(v) {
  if (v === null || v === undefined) return "−";
  const n = Math.round(Number(v));
  return (n > 0 ? "+" : n < 0 ? "−" : "") + wonFmt.format(Math.abs(n)) + "원";
}

export function pct(v, digits = 1) {
  if (v === null || v === undefined) return "−";
  const n = Number(v);
  return (n < 0 ? "−" : "") + Math.abs(n).toFixed(digits) + "%";
}

export function signedPct(v) {
  if (v === null || v === undefined) return "−";
  const n = Number(v);
  return (n > 0 ? "+" : "") + pct(n, 2);
}

// A button that shows that its work runs, and how it ended, in the status element given.
// work() resolves with a bridge answer; done(answer) renders a success.
export function runButton(label, work, { status, done, className = "btn" } = {}) {
  const btn = h("button", { class: className, type: "button" }, label);
  btn.addEventListener("click", async () => {
    btn.disabled = true;
    if (status) fill(status, h("span", { class: "spinner" }), "진행 중…").className = "run running";
    const r = await work();
    btn.disabled = false;
    if (!status) return;
    if (r && r.ok) {
      status.className = "run ok";
      fill(status, done ? done(r) : "완료했습니다.");
    } else {
      status.className = "run error";
      fill(status, (r && r.error) || "실패했습니다.");
    }
  });
  return btn;
}

// An error line from an answer.
export function errorLine(r) {
  return h("p", { class: "error" }, (r && r.error) || "불러오지 못했습니다.");
}

// A table head; the columns named in `numeric` (by index) line up to the right like their cells.
export function headRow(labels, numeric = []) {
  return h("thead", {}, h("tr", {}, labels.map((t, i) => h("th", { class: numeric.includes(i) ? "num" : null }, t))));
}

// The class of a signed figure: red for a gain and blue for a loss, as Korean investors read
// them; nothing for zero.
export function signClass(v) {
  const n = Number(v);
  return n > 0 ? "pos" : n < 0 ? "neg" : null;
}

// A whole number of shares: 1234 -> "1,234주".
export function shares(v) {
  if (v === null || v === undefined || Number.isNaN(Number(v))) return "−";
  return wonFmt.format(Number(v)) + "주";
}

const WEEKDAYS = "일월화수목금토";

// "2026-12-16" -> "12월 16일(수)", as the program writes its own dates; other text unchanged.
export function kdate(iso) {
  const m = /^(\d{4})-(\d{2})-(\d{2})/.exec(String(iso || ""));
  if (!m) return iso || "−";
  const wd = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3]))).getUTCDay();
  return Number(m[2]) + "월 " + Number(m[3]) + "일(" + WEEKDAYS[wd] + ")";
}

// "2026-12-16T09:10:05" -> "12월 16일(수) 09:10".
export function kdateTime(ts) {
  const m = /^(\d{4}-\d{2}-\d{2})[T ](\d{2}:\d{2})/.exec(String(ts || ""));
  return m ? kdate(m[1]) + " " + m[2] : kdate(ts);
}

// Text from outside the program (a company's or a fund's name, a firm's message) set apart, so
// that a direction mark inside it cannot turn the figures beside it around. Names are cut with
// an ellipsis (the whole name shows on hover); messages wrap.
export function outside(text, kind = "name") {
  const t = text === null || text === undefined ? "" : String(text);
  return h("bdi", { class: "ext " + kind, title: kind.startsWith("name") ? t : null }, t);
}
