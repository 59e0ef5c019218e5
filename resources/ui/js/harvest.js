// The dividend-momentum screen: the sleeve's mode, strength and guard, the month's decision,
// the next monthly date and the year-end window, its holdings while it runs, and the set-up,
// option, amount and switch-off forms.
import { call } from "./bridge.js";
import { h, fill, won, signedWon, signedPct, pct, errorLine, headRow, shares, outside } from "./dom.js";
import { head, unavailable, lastError, amountText, field, textInput, info, offButton, actionButton, showSaid, WHEN } from "./sleeve.js";

const TITLE = "배당 모멘텀";
const ABOUT = "고배당 ETF와 코스피200 ETF 가운데 지난 6개월 흐름이 나은 쪽을 매달 골라 들고, " +
  "연말 배당 무렵에는 정해진 날에 갈아탑니다.";
const MODE_NAME = { mom: "갈아타기", hold: "평생 보유" };
const ASSET_LABEL = { hd: "고배당", idx: "코스피200", cash: "쉬는 중(CD금리)" };

// The controls shared by the set-up and the option forms.
function optionControls(r, cur) {
  const strengths = r.strengths || [0.5, 0.75, 1];
  return {
    mode: h("select", { id: "harvest-mode" }, Object.entries(MODE_NAME).map(([k, t]) => h("option", { value: k, selected: k === cur.mode }, t))),
    m: h("select", { id: "harvest-m" }, strengths.map((m) => h("option", { value: String(m), selected: Number(m) === Number(cur.m) }, "강도 " + m))),
    guard: h("input", { type: "checkbox", id: "harvest-guard", checked: !!cur.guard }),
    pair: h("input", { type: "checkbox", id: "harvest-pair", checked: !!cur.pair }),
  };
}

function controlsRow(c) {
  return h("div", { class: "row" }, field("방식", c.mode), field("강도", c.m),
    h("label", { class: "check" }, c.guard, " 하락 방어"), h("label", { class: "check" }, c.pair, " 올웨더와 매달 반반"));
}

// The backtest row of a choice, keyed as the shipped figures are: "mom_m0.75_g1".
function presetOf(presets, mode, m, guard) {
  const combos = presets && presets.combos;
  if (!combos || typeof combos !== "object") return null;
  return combos[mode + "_m" + String(Number(m)) + "_g" + (guard ? 1 : 0)] || null;
}

function figures(f) {
  if (!f) return "−";
  return "연 " + pct(f.cagr) + " · 최대 낙폭 " + pct(f.mdd) + " · 최악의 해 " + pct(f.worst_year) +
    (f.worst_year_at ? " (" + f.worst_year_at + "년)" : "");
}

// "2012-08-31" -> "2012년 8월"; after = 1 names the month after it.
function month(d, after = 0) {
  const m = /^(\d{4})-(\d{2})/.exec(String(d || ""));
  if (!m) return "";
  const n = Number(m[1]) * 12 + Number(m[2]) - 1 + after;
  return Math.floor(n / 12) + "년 " + (n % 12 + 1) + "월";
}

// The backtest figures of every mode, guard and strength, and those of the choice in `c`,
// kept up to date as the choice changes. Nothing when no figures were shipped.
function presetsPanel(presets, strengths, c) {
  if (!presets || !presets.combos) return null;
  const chosen = h("p", { id: "harvest-preset-figures" });
  const show = () => {
    const f = presetOf(presets, c.mode.value, c.m.value, c.guard.checked);
    fill(chosen, "고른 설정: ", h("b", {}, figures(f)));
  };
  [c.mode, c.m, c.guard].forEach((el) => el.addEventListener("change", show));
  show();
  const rows = [];
  for (const mode of Object.keys(MODE_NAME)) {
    for (const guard of [false, true]) {
      rows.push(h("tr", {}, h("td", {}, MODE_NAME[mode] + " · 하락 방어 " + (guard ? "켬" : "끔")),
        strengths.map((m) => {
          const f = presetOf(presets, mode, m, guard);
          return h("td", { class: "num" }, f ? pct(f.cagr) + " / " + pct(f.mdd) : "−");
        })));
    }
  }
  // "first" is the close the figures start from: their first month is the one after it, the
  // month the one-click presets name too.
  const span = month(presets.first) && month(presets.last) ? month(presets.first, 1) + "부터 " + month(presets.last) + "까지 " : "";
  return h("section", { class: "panel", id: "harvest-presets" }, h("h3", {}, "백테스트 수치"),
    h("p", { class: "muted" }, span + "고배당 ETF(161510)의 실제 기록으로 돌려 본 결과입니다. 앞으로를 약속하지 않습니다."),
    chosen,
    h("table", { class: "table", id: "harvest-preset-table" },
      headRow(["방식", ...strengths.map((m) => "강도 " + m + " (연 수익률 / 최대 낙폭)")], strengths.map((_, i) => i + 1)),
      h("tbody", {}, rows)));
}

// What the sleeve will do at its next run in trading hours.
const PENDING = { start: "처음 매수", strategy: "설정 반영", amount: "금액 반영", close: "모두 매도", pair: "올웨더와 맞추기", retry: "다시 시도" };

// The guard's last reading: the signal's close against its 100-day average.
function guardLine(g) {
  if (!g || typeof g !== "object" || g.ok === undefined) return "";
  return g.ok ? " · 지금 통과" : " · 지금 막는 중";
}

function decisionLine(d) {
  if (!d || typeof d !== "object") return "−";
  const label = ASSET_LABEL[d.asset] || String(d.asset || "−");
  const r = (v) => (v === null || v === undefined ? "−" : pct(v, 1));  // six-month returns, in percent
  return label + " (고배당 " + r(d.r_hd) + " · 코스피200 " + r(d.r_idx) + (d.asof_k ? " · " + d.asof_k + " 기준" : "") + ")";
}

export async function renderHarvest(root, ctx, said = null) {
  const r = await call("harvest_info");
  if (!r.ok) { fill(root, h("h2", {}, TITLE), errorLine(r)); return; }
  if (!r.available) {
    fill(root, unavailable(TITLE, "체험 계좌에서는 배당 모멘텀을 쓸 수 없습니다(체험 계좌는 올웨더만 운용합니다).", ABOUT));
    return;
  }
  const redraw = (line) => renderHarvest(root, ctx, line);
  const status = h("div", { class: "run", id: "harvest-status" });
  const whenSaid = (first) => (a) => redraw(first + " " + (WHEN[a.when] || ""));
  const rot = r.rotation_k || {};
  const dates = h("ul", { class: "next", id: "harvest-dates" },
    h("li", {}, h("span", { class: "dday" }, "월간"), "다음 판단 " + (r.next_monthly_k || "−")),
    h("li", {}, h("span", { class: "dday" }, "연말"), "갈아타기 " + (rot.x || "−") + " · 끝 " + (rot.end || "−")),
    r.rot_until_k ? h("li", {}, h("span", { class: "dday" }, "지금"), "연말 갈아타기 중 · " + r.rot_until_k + "까지") : null);
  const summary = info([["방식", MODE_NAME[r.mode] || r.mode], ["강도", r.m === undefined ? null : String(r.m)],
    ["하락 방어", r.guard ? "켬" + guardLine(r.guard_state) : "끔"], ["올웨더와 반반", r.pair ? "예" : "아니요"],
    ["지금 자산", r.asset_label || (r.asset ? ASSET_LABEL[r.asset] : null)], ["이번 달 판단", decisionLine(r.decision)],
    ["대기 중인 작업", r.pending ? PENDING[r.pending] || String(r.pending) : null]]);

  let body;
  // Off, the backtest figures go under the switch-on form's status line; on, under the options.
  let figuresBox = null;
  if (r.enabled) {
    const rows = r.rows || [];
    const c = optionControls(r, r);
    const delta = textInput("harvest-delta", "예: 1000000 또는 -500000");
    const amountStatus = h("div", { class: "run", id: "harvest-amount-status" });
    body = [
      h("div", { class: "cards" },
        h("div", { class: "card" }, h("span", {}, "운용 원금"), h("b", {}, won(r.principal))),
        h("div", { class: "card" }, h("span", {}, "평가금액"), h("b", { class: "big", id: "harvest-equity" }, won(r.equity))),
        h("div", { class: "card" }, h("span", {}, "손익"), h("b", {}, signedWon(r.pnl) + " (" + signedPct(r.pnl_pct) + ")")),
        h("div", { class: "card" }, h("span", {}, "현금"), h("b", {}, won(r.cash)))),
      h("section", { class: "panel" }, h("h3", {}, "보유 종목"),
        rows.length ? h("table", { class: "table", id: "harvest-rows" }, headRow(["종목", "수량", "현재가", "평가금액"], [1, 2, 3]),
          h("tbody", {}, rows.map((p) => h("tr", {}, h("td", {}, outside(p.name || p.code), h("small", { class: "muted" }, " " + p.code)),
            h("td", { class: "num" }, shares(p.qty)), h("td", { class: "num" }, won(p.price)), h("td", { class: "num" }, won(p.value))))))
          : h("p", { class: "muted" }, "아직 산 종목이 없습니다.")),
      r.closing ? null : h("section", { class: "panel" }, h("h3", {}, "설정 바꾸기"), controlsRow(c),
        actionButton("설정 저장", "harvest-save", () => call("harvest_set", Number(c.m.value), c.guard.checked, c.mode.value, c.pair.checked),
          status, whenSaid("저장했습니다."))),
      r.closing ? null : presetsPanel(r.presets, r.strengths || [0.5, 0.75, 1], c),
      r.closing ? null : h("section", { class: "panel" }, h("h3", {}, "운용 금액 바꾸기"), h("p", { class: "muted" }, "늘리려면 양수, 줄이려면 음수를 넣습니다."),
        h("div", { class: "row" }, delta, actionButton("금액 바꾸기", "harvest-amount", () => call("harvest_amount", amountText(delta)), amountStatus,
          whenSaid("금액을 바꿨습니다."))), amountStatus),
      r.closing ? h("p", { class: "notice warn", id: "harvest-closing" }, "다음 장중에 배당 모멘텀이 산 종목만 모두 팝니다.")
        : h("section", { class: "panel danger-zone" }, h("h3", {}, "배당 모멘텀 끄기"),
          h("p", { class: "muted" }, "다음 장중에 배당 모멘텀이 산 종목만 모두 팝니다."),
          offButton({ id: "harvest-off", title: "배당 모멘텀 끄기", body: "다음 장중에 배당 모멘텀이 산 종목만 모두 팝니다.",
            method: "harvest_disable", done: () => redraw("끄는 중입니다.") })),
    ];
  } else {
    const c = optionControls(r, { mode: "mom", m: 1, guard: false, pair: false });
    const amount = textInput("harvest-amount-new", "예: 10000000");
    body = [h("section", { class: "panel" }, h("h3", {}, "배당 모멘텀 켜기"),
      h("div", { class: "row" }, field("운용 금액(원)", amount, "최소 " + won(r.min_amount))), controlsRow(c),
      actionButton("배당 모멘텀 켜기", "harvest-on",
        () => call("harvest_enable", amountText(amount), Number(c.m.value), c.guard.checked, c.mode.value, c.pair.checked), status,
        whenSaid("켰습니다.")))];
    figuresBox = presetsPanel(r.presets, r.strengths || [0.5, 0.75, 1], c);
  }
  fill(root,
    head(TITLE, r),
    h("p", { class: "muted" }, ABOUT),
    lastError(r.last_error),
    h("div", { class: "grid two" }, h("section", { class: "panel" }, h("h3", {}, "운용 방식"), summary),
      h("section", { class: "panel" }, h("h3", {}, "다음 일정"), dates)),
    body, status, figuresBox);
  showSaid(status, said);
}
