// The futures-booster screen: its two legs (dollar futures on a domestic futures account, US
// Treasury futures on an overseas one) with their accounts, amounts, contracts held and coming
// windows, the set-up form with each account's deposit check, and the switch-off.
import { call } from "./bridge.js";
import { h, fill, won, errorLine, kdateTime } from "./dom.js";
import { head, unavailable, lastError, amountText, field, textInput, info, offButton, actionButton, showSaid } from "./sleeve.js";

const TITLE = "선물 부스터";
const ABOUT = "달러 선물과 미국채 선물을 정해진 신호와 기간에만 사고팔아 수익을 더합니다. " +
  "한국투자증권의 선물 계좌를 씁니다.";

function contracts(own) {
  const list = Object.entries(own || {}).filter(([, q]) => Number(q) !== 0);
  return list.length ? list.map(([code, q]) => code + " " + q + "계약").join(" · ") : "없음";
}

function legPanel(title, leg, rows) {
  return h("section", { class: "panel leg" }, h("h3", {}, title),
    info([["계좌", leg.account || null], ["운용 금액", leg.amount ? won(leg.amount) : null], ["보유 계약", contracts(leg.own)], ...rows]));
}

// A futures account field with its check button: the deposit and the contracts it holds.
function accountField(id, label, product) {
  const input = textInput(id, "숫자 10자리, 끝 두 자리 " + product);
  const out = h("small", { class: "muted", id: id + "-check" });
  const btn = h("button", { class: "btn small", type: "button", onclick: async () => {
    fill(out, "확인 중…");
    out.className = "muted";
    const a = await call("futures_check", input.value);
    if (!a.ok) { out.className = "error"; fill(out, a.error); return; }
    const held = Object.keys(a.positions || {}).length;
    fill(out, "예탁금 " + won(a.deposit) + (held ? " · 보유 " + held + "종목" : ""));
  } }, "계좌 확인");
  return { input, view: h("div", { class: "field" }, h("span", {}, label), h("div", { class: "row tight" }, input, btn), out) };
}

export async function renderFutures(root, ctx, said = null) {
  const r = await call("futures_info");
  if (!r.ok) { fill(root, h("h2", {}, TITLE), errorLine(r)); return; }
  if (r.env === "demo" || ctx.boot.profile === "demo") {
    fill(root, unavailable(TITLE, "체험 계좌에서는 선물 부스터를 쓸 수 없습니다.", ABOUT));
    return;
  }
  if (!r.available && r.env === "real") {
    fill(root, unavailable(TITLE, "선물 부스터는 지금 한국투자증권 계좌로 운용할 때만 됩니다(같은 APP KEY로 선물 계좌를 씁니다).", ABOUT));
    return;
  }
  const redraw = (line) => renderFutures(root, ctx, line);
  const status = h("div", { class: "run", id: "futures-status" });
  const fx = r.fx || {};
  const bond = r.bond || {};
  // The dollar leg's signals waiting to be entered or left, then the Treasury windows to come.
  const slots = (Array.isArray(fx.slots) ? fx.slots : []).map((x) => h("li", {}, h("span", { class: "dday" }, "달러"),
    (Number(x.dir) < 0 ? "매도 " : "매수 ") + x.qty + "계약 · " + (x.entered ? "들고 있음 · " : kdateTime(x.entry) + " 진입 → ") + kdateTime(x.exit) + " 청산"));
  const windows = slots.concat((bond.next || []).map((w) => h("li", {}, h("span", { class: "dday" }, "미국채"), kdateTime(w.entry_kst) + " 진입 → " + kdateTime(w.exit_kst) + " 청산")));

  let body;
  if (r.enabled) {
    body = [
      h("div", { class: "grid two" },
        legPanel("달러 선물", fx, [["마지막 신호", fx.last_signal || null]]),
        legPanel("미국채 선물", bond, [["지금 종목", bond.code ? bond.code + " " + (bond.qty || 0) + "계약" : null]])),
      r.closing ? h("p", { class: "notice warn", id: "futures-closing" }, "새로 열지 않고, PAVO가 연 선물은 각 시장 시간에 닫습니다.")
        : h("section", { class: "panel danger-zone" }, h("h3", {}, "선물 부스터 끄기"),
          h("p", { class: "muted" }, "새로 열지 않고, PAVO가 연 선물은 각 시장 시간에 닫습니다."),
          offButton({ id: "futures-off", title: "선물 부스터 끄기", body: "새로 열지 않고, PAVO가 연 선물은 각 시장 시간에 닫습니다.",
            method: "futures_disable", done: () => redraw("끄는 중입니다.") })),
    ];
  } else if (r.overlay_on) {
    body = [h("p", { class: "notice warn", id: "futures-blocked" }, "공격형 배수를 쓰는 동안에는 선물 부스터를 켤 수 없습니다(같은 선물 계좌·종목을 씁니다).")];
  } else {
    const min = r.min || {};
    const fxAmount = textInput("futures-fx-amount", "예: 20000000");
    const bondAmount = textInput("futures-bond-amount", "예: 20000000");
    const fxAccount = accountField("futures-fx-account", "국내 선물 계좌(달러 선물)", "03");
    const bondAccount = accountField("futures-bond-account", "해외 선물 계좌(미국채 선물)", "08");
    body = [h("section", { class: "panel" }, h("h3", {}, "선물 부스터 켜기"),
      h("p", { class: "muted" }, "쓰지 않을 쪽은 비워 둡니다. 선물 계좌에 운용 금액의 10% 이상을 증거금으로 넣어 두세요." +
        (r.env === "real" ? "" : " 미국채 선물은 실전 계좌로만 됩니다.")),
      h("div", { class: "grid two" },
        h("div", {}, h("h4", {}, "달러"), fxAccount.view, field("운용 금액(원)", fxAmount, "최소 " + won(min.fx))),
        h("div", {}, h("h4", {}, "미국채"), bondAccount.view, field("운용 금액(원)", bondAmount, "최소 " + won(min.bond)))),
      actionButton("선물 부스터 켜기", "futures-on",
        () => call("futures_enable", amountText(fxAmount), fxAccount.input.value, amountText(bondAmount), bondAccount.input.value),
        status, () => redraw("켰습니다.")))];
  }
  fill(root,
    head(TITLE, r),
    h("p", { class: "muted" }, ABOUT),
    lastError(r.last_error),
    body, status,
    windows.length ? h("section", { class: "panel" }, h("h3", {}, "다가오는 일정(미국채는 한국 시간)"), h("ul", { class: "next", id: "futures-windows" }, windows)) : null);
  showSaid(status, said);
}
