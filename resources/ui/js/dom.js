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
