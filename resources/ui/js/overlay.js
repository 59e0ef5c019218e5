// The aggressive-level screen (3, 4 or 5 times through futures): the levels' backtest figures,
// the guide to preparing the two futures accounts, a preview of the contracts a level would
// hold, switching it on with the drawdown consent, and switching it off.
import { call } from "./bridge.js";
import { h, fill, won, pct, errorLine, headRow, kdateTime } from "./dom.js";
import { askConsent } from "./dialogs.js";
import { guideStep } from "./setup.js";
import { head, unavailable, lastError, amountText, field, textInput, info, offButton, actionButton, showSaid } from "./sleeve.js";

const TITLE = "공격형 배수";
const ABOUT = "주식 계좌의 올웨더에 국내·해외 선물을 더해 전체를 3·4·5배로 운용합니다. " +
  "한국투자증권의 국내 선물 계좌와 해외 선물 계좌를 씁니다. 국내는 원, 해외는 달러로 넣어 둡니다.";
const VENUE = { dom: "국내", ovs: "해외" };
// The stock side moves at once; the contracts follow in each futures market's hours.
const WHEN = { now: "주식 쪽은 지금 새 배수로 비중을 맞추고, 선물 계약 수는 각 시장 시간에 맞춥니다.", later: "다음 장중에 새 배수를 반영합니다.", next: "다음 리밸런싱 때 새 배수를 반영합니다." };

const dollars = new Intl.NumberFormat("en-US", { maximumFractionDigits: 0 });
function usd(v) {
  return v === null || v === undefined ? "−" : "$" + dollars.format(Math.round(Number(v)));
}
// "3배 · 연 12.3% · 최대 낙폭 −45.6%"
function levelLine(L, p) {
  return L + "배" + (p && p.cagr !== null && p.cagr !== undefined ? " · 연 " + pct(p.cagr) : "") +
    (p && p.mdd !== null && p.mdd !== undefined ? " · 최대 낙폭 " + pct(p.mdd) : "");
}

function previewTable(a) {
  const p = a.preview || {};
  return h("div", { id: "overlay-preview" },
    h("p", {}, "총 운용금 약 " + won(p.T) + " · 실제 배수 " + (p.mult ?? "−") + "배 · 주식 쪽 " + won(a.S) + " · 환율 " + won(a.usdkrw)),
    h("table", { class: "table" }, headRow(["자산", "시장", "종목", "계약", "1계약 금액", "목표 금액"], [3, 4, 5]),
      h("tbody", {}, (p.rows || []).map((row) => h("tr", {}, h("td", {}, String(row.name || row.asset)), h("td", {}, VENUE[row.venue] || row.venue),
        h("td", {}, String(row.code || "−")), h("td", { class: "num" }, row.qty === null || row.qty === undefined ? "−" : row.qty + "계약"), h("td", { class: "num" }, won(row.unit)),
        h("td", { class: "num" }, won(row.want)))))),
    p.margin_est ? h("p", { class: "muted" }, "필요 증거금 약: 국내 " + won(p.margin_est.dom) + " · 해외 " + usd(p.margin_est.ovs)) : null);
}

// Switches the overlay on; asks for the drawdown consent when the program answers that it is
// missing, then sends again with it.
async function enable(args) {
  const r = await call("overlay_enable", ...args, false);
  if (r.ok || !r.need_consent) return r;
  const c = await call("mdd_consent", Number(args[0]), false, true);
  if (!c.ok) return c;
  if (!(await askConsent(c))) return { ok: false, error: "최대 낙폭을 확인하지 않아 켜지 않았습니다." };
  return call("overlay_enable", ...args, true);
}

function heldRows(r) {
  const names = r.specs || {};
  const target = r.target || {};
  const own = r.own || {};
  const held = (asset) => {
    const sp = names[asset] || {};
    const codes = Object.entries(own[sp.venue] || {}).filter(([code]) => sp.root && code.startsWith(sp.root));
    return codes.reduce((s, [, q]) => s + Number(q), 0);
  };
  return Object.keys(names).map((asset) => h("tr", {}, h("td", {}, names[asset].name || asset), h("td", {}, VENUE[names[asset].venue] || ""),
    h("td", { class: "num" }, target[asset] === undefined ? "−" : target[asset] + "계약"), h("td", { class: "num" }, held(asset) + "계약")));
}

export async function renderOverlay(root, ctx, said = null) {
  const r = await call("overlay_info");
  if (!r.ok) { fill(root, h("h2", {}, TITLE), errorLine(r)); return; }
  if (!r.available) {
    const why = r.env !== "real" ? "공격형은 실전 계좌만 됩니다(해외선물은 한국투자증권 모의투자 API가 없습니다)."
      : "공격형은 지금 한국투자증권 계좌로 운용할 때만 됩니다(같은 APP KEY로 선물 계좌를 씁니다).";
    fill(root, unavailable(TITLE, why, ABOUT));
    return;
  }
  const redraw = (line) => renderOverlay(root, ctx, line);
  const status = h("div", { class: "run", id: "overlay-status" });
  const presets = r.presets || {};
  const levels = h("div", { class: "cards", id: "overlay-levels" }, (r.levels || []).map((L) => h("div", { class: "card" + (r.enabled && Number(r.L) === Number(L) ? " on" : "") },
    h("b", {}, L + "배"), h("span", {}, presets[String(L)] && presets[String(L)].cagr !== null ? "백테스트 연 " + pct(presets[String(L)].cagr) : "백테스트 없음"),
    h("span", {}, presets[String(L)] && presets[String(L)].mdd !== null ? "최대 낙폭 " + pct(presets[String(L)].mdd) : ""))));

  let body;
  if (r.enabled) {
    body = [
      h("section", { class: "panel" }, h("h3", {}, "운용 중"),
        info([["배수", r.L + "배"], ["국내 선물 계좌", (r.dom || {}).account], ["국내 선물 금액", won((r.dom || {}).amount)],
          ["해외 선물 계좌", (r.ovs || {}).account], ["해외 선물 금액", usd((r.ovs || {}).amount)],
          ["마지막 계약 수 계산", r.sized_at ? kdateTime(r.sized_at) : null], ["계약 수 다시 맞추기", r.need_resize ? "각 선물 시장 시간에 맞춥니다" : "필요 없음"]]),
        h("table", { class: "table", id: "overlay-rows" }, headRow(["자산", "시장", "목표 계약", "보유 계약"], [2, 3]), h("tbody", {}, heldRows(r)))),
      r.closing ? h("p", { class: "notice warn", id: "overlay-closing" }, "선물을 각 시장 시간에 닫는 중입니다.")
        : h("section", { class: "panel danger-zone" }, h("h3", {}, "공격형 배수 끄기"),
          h("p", { class: "muted" }, "주식 쪽은 강도 1배, 안전판 켬으로 돌아가고, PAVO가 연 선물은 각 시장 시간에 닫습니다."),
          offButton({ id: "overlay-off", title: "공격형 배수 끄기", body: "주식 쪽은 강도 1배, 안전판 켬으로 돌아가고, PAVO가 연 선물은 각 시장 시간에 닫습니다.",
            method: "overlay_disable", done: () => redraw("끄는 중입니다.") })),
    ];
  } else if (r.futures_on) {
    body = [h("p", { class: "notice warn", id: "overlay-blocked" }, "선물 부스터를 먼저 꺼 주세요(같은 선물 계좌·종목을 써서 함께 쓸 수 없습니다).")];
  } else {
    const L = h("select", { id: "overlay-level" }, (r.levels || []).map((x) => h("option", { value: String(x) }, levelLine(x, presets[String(x)]))));
    const domAccount = textInput("overlay-dom-account", "숫자 10자리, 끝 두 자리 03");
    const domAmount = textInput("overlay-dom-amount", "예: 60000000");
    const ovsAccount = textInput("overlay-ovs-account", "숫자 10자리, 끝 두 자리 08");
    const ovsAmount = textInput("overlay-ovs-amount", "예: 40000");
    const args = () => [Number(L.value), domAccount.value, amountText(domAmount), ovsAccount.value, amountText(ovsAmount)];
    const previewBox = h("div", {});
    const previewStatus = h("div", { class: "run", id: "overlay-preview-status" });
    body = [
      h("section", { class: "panel" }, h("h3", {}, "공격형 배수 켜기"),
        h("p", { class: "muted" }, "주식 계좌의 PAVO 몫과 두 선물 계좌 금액을 합쳐 " + won(r.min_total) + " 이상이어야 합니다."),
        h("div", { class: "row" }, field("배수", L)),
        h("div", { class: "grid two" },
          h("div", {}, field("국내 선물 계좌", domAccount), field("국내 선물 계좌에 넣어 둔 금액(원)", domAmount)),
          h("div", {}, field("해외 선물 계좌", ovsAccount), field("해외 선물 계좌에 넣어 둔 금액(달러)", ovsAmount))),
        h("div", { class: "row" },
          actionButton("미리 보기", "overlay-preview-go", () => { fill(status, ""); return call("overlay_preview", ...args()); }, previewStatus,
            (a) => { fill(previewBox, previewTable(a)); return "이 배수로 들 계약입니다."; }),
          actionButton("공격형 배수 켜기", "overlay-on", () => enable(args()), status,
            (a) => redraw("켰습니다. " + (WHEN[a.when] || "")))),
        previewStatus, previewBox),
      h("section", { class: "panel" }, h("h3", {}, "선물 계좌 준비"), h("ol", { class: "guide", id: "overlay-prep" }, (r.prep || []).map(guideStep))),
    ];
  }
  fill(root,
    head(TITLE, r),
    h("p", { class: "muted" }, ABOUT),
    lastError(r.last_error),
    levels,
    body, status);
  showSaid(status, said);
}
