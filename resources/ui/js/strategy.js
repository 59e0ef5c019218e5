// The strategy screen: this month's weights per asset and the change of strength, booster and
// safety net, with the drawdown consent from strength 2 up.
import { call } from "./bridge.js";
import { h, fill, pct, errorLine, headRow, keepWords, kdate } from "./dom.js";
import { askConsent } from "./dialogs.js";
import { STRENGTHS, CONSENT_M, comboKey } from "./setup.js";

// A figure with one decimal and the typographic minus, "−" when absent.
function figure(v) {
  if (v === null || v === undefined) return "−";
  const n = Number(v);
  return (n < 0 ? "−" : "") + Math.abs(n).toFixed(1);
}

// What the weights shown stand for, from strategy_info's answer: the heading with the date of
// the closes they come from, and before the first purchase what it will buy. r.weights: {asof,
// run_day, run_asof, error}.
function weightsHeading(r) {
  const w = r.weights || {};
  const title = w.run_asof ? "지금 계산한 비중" : r.planned ? "첫 매수 때 살 비중" : "이번 달 비중";
  return title + (w.asof ? " (" + kdate(w.asof) + " 종가 기준)" : "");
}

function weightsNote(r) {
  const w = r.weights || {};
  const lines = [];
  if (r.planned) {
    lines.push(w.run_asof
      ? "아직 산 종목이 없습니다. 첫 매수는 " + kdate(w.run_asof) + " 종가로 비중을 다시 계산해 삽니다."
      : w.asof ? "아직 산 종목이 없습니다. 기다리는 첫 매수는 이 비중으로 삽니다." : "아직 산 종목이 없습니다.");
  } else if (w.run_asof) {
    lines.push("다음 리밸런싱은 " + kdate(w.run_asof) + " 종가로 비중을 다시 계산합니다.");
  }
  if (w.error) lines.push("비중을 계산하지 못했습니다: " + w.error);
  return lines.join(" ");
}

const WHEN = { now: "지금 새 전략으로 비중을 맞춥니다.", later: "다음 장중에 새 전략을 반영합니다.", next: "다음 리밸런싱 때 새 전략을 반영합니다." };
// Waiting work waits for the resume while automatic operation is paused.
const PAUSED_WHEN = "자동 운용을 다시 켜면 새 전략을 반영합니다.";

// When a saved change really applies, said from the answer and the page's reading before it:
// a first purchase that still waits buys with it.
function whenText(when, r) {
  if (when === "later" && r.paused) return PAUSED_WHEN;
  if ((when === "later" || when === "now") && r.first_pending) {
    return when === "now" ? "지금 새 전략으로 첫 매수를 합니다." : "기다리는 첫 매수가 새 전략으로 삽니다.";
  }
  return WHEN[when] || "";
}

// Saves a strategy; asks for the drawdown consent first where the strength needs one, and
// again when the program answers that it is missing.
async function save(m, booster, safe, applyNow) {
  let consent = false;
  for (;;) {
    if (Number(m) >= CONSENT_M && !consent) {
      const c = await call("mdd_consent", m, booster, safe);
      if (!c.ok) return c;
      if (!(await askConsent(c))) return { ok: false, error: "최대 낙폭을 확인하지 않아 저장하지 않았습니다." };
      consent = true;
    }
    const r = await call("set_strategy", m, booster, safe, applyNow, consent);
    if (r.ok || !r.need_consent || consent) return r;
    consent = false;
  }
}

// Applies a one-click preset. Whatever the program refuses (the futures accounts not connected,
// dividend momentum still closing) comes back before the drawdown consent is asked; the consent
// shown is the preset's own, with its backtest figures.
async function applyPick(key, applyNow) {
  const r = await call("apply_pick", key, applyNow, false);
  if (r.ok || !r.need_consent) return r;
  const c = await call("pick_consent", key);
  if (!c.ok) return c;
  if (!(await askConsent(c))) return { ok: false, error: "최대 낙폭을 확인하지 않아 저장하지 않았습니다." };
  return call("apply_pick", key, applyNow, true);
}

// A preset's card: its name, what it sets, and its backtest figures.
function pickCard(p, current, choose) {
  const worst = p.worst_year === null || p.worst_year === undefined ? "−"
    : pct(p.worst_year) + (p.worst_year_at ? " (" + p.worst_year_at + "년)" : "");
  return h("button", { class: "card pick" + (current === p.key ? " on" : ""), type: "button", dataset: { pick: p.key }, onclick: () => choose(p) },
    h("b", {}, p.name, current === p.key ? h("small", { class: "tag" }, " 지금 설정") : null),
    h("small", { class: "muted" }, keepWords(p.desc || "")),
    h("span", { class: "pick-figure" }, "백테스트 최대 낙폭 ", h("b", { class: "neg" }, pct(p.mdd))),
    h("span", { class: "pick-figure" }, "최악의 해 ", h("b", {}, worst)));
}

// The presets of both groups, each group under its own heading.
const PICK_GROUPS = [["allweather", "올웨더 추천 조합"], ["max", "배당 모멘텀과 함께"]];

function picksPanel(picks, current, root, ctx, info) {
  if (!picks || typeof picks !== "object") return null;
  const groups = PICK_GROUPS.filter(([g]) => Array.isArray(picks[g]) && picks[g].length);
  if (!groups.length) return null;
  const now = h("input", { type: "checkbox", id: "pick-apply-now" });
  const status = h("div", { class: "run", id: "pick-status" });
  let busy = false;
  const choose = async (p) => {
    if (busy) return;
    busy = true;
    status.className = "run running";
    fill(status, h("span", { class: "spinner" }), "바꾸는 중…");
    const a = await applyPick(p.key, now.checked);
    busy = false;
    if (a.ok) {
      await renderStrategy(root, ctx, "'" + p.name + "' 조합으로 바꿨습니다. " + whenText(a.when, info), "pick-status");
      return;
    }
    status.className = "run error";
    fill(status, a.error || "실패했습니다.");
  };
  return h("section", { class: "panel", id: "picks" }, h("h3", {}, "추천 조합으로 바꾸기"),
    h("p", { class: "muted" }, "수치는 과거 기록으로 돌려 본 결과이며 앞으로를 약속하지 않습니다."),
    groups.map(([g, title]) => [h("h4", {}, title), h("div", { class: "cards" }, picks[g].map((p) => pickCard(p, current, choose)))]),
    h("div", { class: "row" }, h("label", { class: "check" }, now, " 지금 바로 반영")), status);
}

// What of the money kept out is the booster's, said with the table's own figures: the reserve
// is a share of the whole money, like every figure of the table, and at most the 대기 자금 row.
// Only while no event is due; during one the booster has its own row. Without a 대기 자금 figure
// (no targets to show) there is nothing to explain.
function reserveNote(r) {
  if (!r.reserve || r.booster_share || !r.cash_share) return null;
  const reserve = pct(r.reserve * 100), cash = pct(r.cash_share);
  const text = Math.round(r.reserve * 1000) >= Math.round(r.cash_share * 10)
    ? "대기 자금 " + cash + "는 모두 부스터 몫으로, 이벤트 기간에 지수 2배 ETF를 삽니다."
    : "대기 자금 " + cash + " 가운데 전체 자금의 " + reserve + "는 부스터 몫으로, 이벤트 기간에 지수 2배 ETF를 삽니다.";
  return h("p", { class: "muted", id: "reserve-note" }, text);
}

// The booster acts only up to this strength; above it the box says so and cannot be ticked.
const BOOSTER_MAX_M = 1;

// saved: the line telling how the last change went, shown again on the page drawn after it in
// the status line `where`.
export async function renderStrategy(root, ctx, saved = null, where = "strategy-status") {
  const r = await call("strategy_info");
  if (!r.ok) { fill(root, h("h2", {}, "전략"), errorLine(r)); return; }
  const st = { m: Number(r.strategy.m), booster: !!r.strategy.booster, safe: !!r.strategy.safe };
  const combos = (ctx.boot.presets && ctx.boot.presets.combos) || {};
  const status = h("div", { class: "run", id: "strategy-status" });
  const strengths = h("select", { id: "strength" }, STRENGTHS.map((m) => h("option", { value: String(m), selected: m === st.m }, "강도 " + m + "배")));
  const booster = h("input", { type: "checkbox", id: "booster", checked: st.booster });
  const safe = h("input", { type: "checkbox", id: "safe", checked: st.safe });
  const applyNow = h("input", { type: "checkbox", id: "apply-now" });
  const mddLine = h("p", { class: "muted", id: "combo-mdd" });
  const boosterNote = h("small", { class: "muted", id: "booster-note" });
  const showMdd = () => {
    const m = Number(strengths.value);
    booster.disabled = m > BOOSTER_MAX_M;
    fill(boosterNote, booster.disabled ? "부스터는 강도 " + BOOSTER_MAX_M + "배 이하에서만 작동합니다." : "");
    const c = combos[comboKey(m, booster.checked, safe.checked)];
    fill(mddLine, c ? "이 조합의 백테스트 최대 낙폭 " + pct(c.mdd) : "");
  };
  [strengths, booster, safe].forEach((el) => el.addEventListener("change", showMdd));
  const saveBtn = h("button", { class: "btn primary", type: "button", id: "save-strategy", onclick: async () => {
    saveBtn.disabled = true;
    status.className = "run running";
    fill(status, h("span", { class: "spinner" }), "저장하는 중…");
    const m = Number(strengths.value);
    const a = await save(m, booster.checked && m <= BOOSTER_MAX_M, safe.checked, applyNow.checked);
    saveBtn.disabled = false;
    // The label and this month's weights follow the saved strategy: the page is read again.
    if (a.ok) { await renderStrategy(root, ctx, "저장했습니다. " + whenText(a.when, r)); return; }
    status.className = "run error";
    fill(status, a.error);
  } }, "전략 저장");
  const agg = r.aggressive || {};
  const note = weightsNote(r);
  // Each asset's share of the money at this strength, safety net and booster: the figures the
  // dashboard's targets show, and below them the money kept out of the assets.
  const outside = [];
  if (r.booster_share) outside.push({ id: "booster", name: "부스터", sub: "이벤트 기간 지수 2배", share: r.booster_share });
  outside.push({ id: "cash", name: "대기 자금", sub: "CD금리 ETF · 현금", share: r.cash_share || 0 });
  fill(root,
    h("div", { class: "page-head" }, h("h2", {}, "전략"), h("span", { class: "muted" }, r.label || "")),
    h("section", { class: "panel" }, h("h3", { id: "weights-title" }, weightsHeading(r)),
      note ? h("p", { class: "muted", id: "weights-planned" }, note) : null,
      h("table", { class: "table", id: "weights" },
        headRow(["자산", "설명", "비중", "변동성", "모멘텀", "상태"], [2, 3, 4]),
        h("tbody", {}, (r.rows || []).map((w) => h("tr", { dataset: { id: w.id } },
          h("td", {}, w.name), h("td", { class: "muted" }, w.sub || ""), h("td", { class: "num" }, pct(w.share)),
          h("td", { class: "num" }, figure(w.vol)), h("td", { class: "num" }, figure(w.mom)),
          h("td", {}, w.paused ? "쉬는 중" : r.planned ? "매수 예정" : "운용"))),
        outside.map((o) => h("tr", { class: "outside", dataset: { id: o.id } },
          h("td", {}, o.name), h("td", { class: "muted" }, o.sub), h("td", { class: "num" }, pct(o.share)),
          h("td", { class: "num" }, "−"), h("td", { class: "num" }, "−"), h("td", {}, ""))))),
      reserveNote(r)),
    picksPanel(ctx.boot.picks, r.pick, root, ctx, r),
    h("section", { class: "panel" }, h("h3", {}, "전략 바꾸기"),
      h("div", { class: "row" }, strengths,
        h("label", { class: "check" }, booster, " 부스터"), boosterNote, h("label", { class: "check" }, safe, " 안전판"),
        h("label", { class: "check" }, applyNow, " 지금 바로 반영")),
      mddLine, h("div", { class: "row" }, saveBtn), status),
    agg.available ? h("section", { class: "panel" }, h("h3", {}, "공격형"),
      h("p", { class: "muted" }, agg.ready ? "선물 계좌가 연결되어 있습니다." : "공격형은 설정에서 선물 계좌를 먼저 연결해야 고를 수 있습니다."),
      h("button", { class: "btn", type: "button", id: "open-overlay", onclick: () => ctx.go("overlay") }, "공격형 배수 열기")) : null);
  showMdd();
  const said = document.getElementById(where);
  if (saved && root.isConnected && said) { said.className = "run ok"; fill(said, saved); }
}
