// The dashboard: status line, value and profit, next actions, value chart, allocation, recent
// activity, the notice, and the manual actions (rebalance now, pause).
import { call } from "./bridge.js";
import { h, fill, won, signedWon, signedPct, pct, errorLine, headRow, signClass, kdate } from "./dom.js";
import { valueChart, allocationChart, colorOf } from "./charts.js";
import { activityItem } from "./activity.js";

const STATUS_CLASS = new Map([["ok", "ok"], ["pending", "warn"], ["paused", "warn"], ["busy", "run"], ["setup", "warn"], ["error", "bad"], ["schema", "bad"]]);

function notice(n) {
  if (!n) return null;
  return h("div", { class: "notice " + (n.level || "info"), id: "notice" },
    h("b", {}, n.title), h("p", {}, n.body),
    n.url ? h("button", { class: "btn small", type: "button", onclick: () => call("open_url", n.url) }, n.button || "자세히") : null);
}

// Before the first purchase: what the targets stand for. w: {asof, run_asof}.
function plannedTargets(w) {
  const on = w.asof ? kdate(w.asof) + " 종가" : "최근 종가";
  if (w.run_asof) return "목표는 " + on + "로 계산한 비중이며, 첫 매수는 " + kdate(w.run_asof) + " 종가로 다시 계산해 삽니다.";
  return "목표는 첫 매수 때 살 비중입니다(" + on + " 기준).";
}

function nextList(items) {
  if (!items || !items.length) return h("p", { class: "muted" }, "예정된 일이 없습니다.");
  return h("ul", { class: "next" }, items.map((n) => h("li", { class: n.pending ? "pending" : "" },
    h("span", { class: "dday" }, n.dday === 0 ? "오늘" : "D−" + n.dday),
    h("b", {}, n.label), h("span", { class: "muted" }, [n.date_k, n.time].filter(Boolean).join(" · ")))));
}

function allocation(rows) {
  const canvas = h("canvas", { id: "alloc-chart" });
  const table = h("table", { class: "alloc" },
    headRow(["자산", "금액", "비중", "목표"], [1, 2, 3]),
    h("tbody", {}, rows.map((r, i) => h("tr", {},
      h("td", {}, h("span", { class: "asset-name" }, h("span", { class: "dot", style: "background:" + colorOf(i) }), r.name),
        r.sub ? h("small", { class: "muted asset-sub" }, r.sub) : null),
      h("td", { class: "num" }, won(r.value)), h("td", { class: "num" }, pct(r.pct)),
      h("td", { class: "num" }, r.target_pct === null ? "−" : pct(r.target_pct))))));
  return { el: h("div", { class: "alloc-wrap" }, h("div", { class: "ring" }, canvas), table), canvas };
}

// A run the investor is told about: dash.run holds the newest activity id from before it, so
// that its end is told with its own entry (a pause from the tray that waited for the run
// writes a newer one); dash.action is the line under the buttons, kept across redraws.
function followRun(dash, r) {
  const acts = r.activity || [];
  if (r.status === "busy") {
    if (!dash.run) dash.run = { since: acts.length ? acts[0].id : 0 };
    dash.action = { cls: "running", text: "리밸런싱 진행 중…" };
    return;
  }
  if (!dash.run) return;
  const own = acts.find((a) => a.kind === "trade" && a.id > dash.run.since);
  // Asked for and not begun yet: it waits for the window or the resume.
  if (!own && (r.status === "pending" || r.status === "paused")) return;
  dash.run = null;
  dash.action = { cls: r.status === "error" || r.status === "schema" ? "error" : "ok",
    text: "끝났습니다 · " + (own ? own.title : r.status_text) };
}

// What an asked-for rebalance that waits will do, and when, as things stand at this draw: a
// pause or a resume since it was asked changes the answer.
function laterText(r) {
  const first = (r.next || []).some((n) => n.pending && n.kind === "start");
  if (r.paused) {
    return "자동 운용을 멈춰 두어 지금은 주문하지 않습니다. " +
      (r.in_window ? "다시 켜면 바로 비중을 맞춥니다." : "다시 켜면 다음 장중에 비중을 맞춥니다.");
  }
  if (first) return "기다리는 첫 매수가 " + (r.in_window ? "곧" : "다음 장중에") + " 비중을 맞춥니다.";
  return r.in_window ? "곧 비중을 맞춥니다." : "다음 장중에 비중을 맞춥니다.";
}

function actionLine(a, r) {
  const el = h("div", { class: "run" + (a ? " " + a.cls : ""), id: "action-status" });
  if (a) fill(el, a.cls === "running" ? h("span", { class: "spinner" }) : null, a.later ? laterText(r) : a.text);
  return el;
}

// Draws are numbered so that an answer overtaken by a later draw (the program reported a change
// while one was on its way) never paints over it.
let drawn = 0;

// Draws the dashboard into root; called on a visit and again whenever the program reports a
// change while the dashboard is shown (ctx.dash lives until the investor opens another page).
export async function renderDashboard(root, ctx) {
  const visit = ctx.visit;
  const draw = ++drawn;
  const r = await call("dashboard");
  if (visit !== ctx.visit || draw !== drawn) return;
  if (!r.ok) { fill(root, h("h2", {}, "대시보드"), errorLine(r)); return; }
  ctx.seen = r.change;
  const dash = ctx.dash || (ctx.dash = {});
  followRun(dash, r);
  // A waiting request that no longer waits (its run was done by another, or sold away) says nothing.
  if (dash.action && dash.action.later && !(r.next || []).some((n) => n.pending)) dash.action = null;
  const redraw = () => renderDashboard(root, ctx);
  const action = actionLine(dash.action, r);
  const busy = r.status === "busy";
  const newestId = (r.activity || []).length ? r.activity[0].id : 0;
  const rebalance = h("button", { class: "btn", type: "button", id: "rebalance-now", disabled: busy || r.status === "setup", onclick: async () => {
    rebalance.disabled = true;
    dash.action = { cls: "running", text: "비중을 맞추는 중…" };
    fill(action, h("span", { class: "spinner" }), dash.action.text);
    action.className = "run running";
    const a = await call("rebalance_now");
    if (visit !== ctx.visit) return;
    if (!a.ok) {
      dash.action = { cls: "error", text: a.error };
    } else {
      dash.run = { since: newestId };
      dash.action = a.when === "later" ? { cls: "ok", later: true } : { cls: "running", text: "리밸런싱 진행 중…" };
    }
    await redraw();
  } }, "지금 비중 맞추기");
  const pause = h("button", { class: "btn ghost", type: "button", id: "pause", onclick: async () => {
    const a = await call("set_paused", !r.paused);
    if (visit !== ctx.visit) return;
    if (!a.ok) {
      dash.action = { cls: "error", text: a.error };
    } else if (r.paused && (r.next || []).some((n) => n.pending)) {
      // The resume lets waiting work go: inside the window it runs now, and its end is told.
      dash.run = dash.run || { since: newestId };
      dash.action = r.in_window ? { cls: "running", text: "비중을 맞추는 중…" } : null;
    }
    await redraw();
  } }, r.paused ? "자동 운용 다시 켜기" : "자동 운용 멈추기");
  const alloc = allocation(r.alloc || []);
  const chart = h("canvas", { id: "value-chart" });
  // The charts of the last draw are let go before their canvases leave the page.
  for (const c of root.querySelectorAll("canvas")) {
    const old = window.Chart && window.Chart.getChart(c);
    if (old) old.destroy();
  }
  fill(root,
    h("div", { class: "page-head" }, h("h2", {}, "대시보드"),
      h("span", { class: "muted" }, [r.profile === "demo" ? "체험 계좌" : r.account, r.label].filter(Boolean).join(" · "))),
    h("div", { class: "status " + (STATUS_CLASS.get(r.status) || ""), id: "status-line", dataset: { status: r.status } },
      h("span", { class: "status-dot" }), h("span", { id: "status-text" }, r.status_text),
      // During a run its fills are not booked yet: the figures are those it began from.
      busy ? h("small", { class: "muted", id: "figures-note" }, " · 금액은 주문을 시작하기 전 기준이며 끝나면 새로 계산합니다")
        : r.updated ? h("small", { class: "muted" }, " · " + r.updated + " 기준") : h("small", { class: "muted" }, " · 마지막 기록 기준")),
    notice(r.notice),
    h("div", { class: "cards stats" },
      h("div", { class: "card" }, h("span", {}, "평가금액"), h("b", { class: "big", id: "value" }, won(r.value))),
      h("div", { class: "card" }, h("span", {}, "수익"), h("b", { class: signClass(r.pnl), id: "pnl" }, signedWon(r.pnl)),
        h("small", { id: "pnl-pct" }, signedPct(r.pnl_pct))),
      h("div", { class: "card" }, h("span", {}, "전일 대비"),
        r.day_change === null ? h("b", {}, "−") : h("b", { class: signClass(r.day_change), id: "day-change" }, signedWon(r.day_change)),
        r.prev_day ? h("small", {}, kdate(r.prev_day) + " 대비") : null),
      h("div", { class: "card" }, h("span", {}, "원금"), h("b", {}, won(r.principal)))),
    h("div", { class: "grid two" },
      h("section", { class: "panel" }, h("h3", {}, "다음 할 일"), nextList(r.next), h("div", { class: "row" }, rebalance, pause), action),
      h("section", { class: "panel" }, h("h3", {}, "자산 배분"), alloc.el,
        // Before the first purchase the targets are what it will buy, reckoned as the strategy page says.
        r.planned && (r.alloc || []).some((a) => a.target_pct !== null)
          ? h("p", { class: "muted", id: "alloc-planned" }, plannedTargets(r.weights || {})) : null)),
    h("section", { class: "panel" }, h("h3", {}, "평가금액 추이"),
      (r.series || []).length ? h("div", { class: "chart-box" }, chart) : h("p", { class: "muted" }, "하루가 지나면 그래프가 그려집니다.")),
    h("section", { class: "panel" }, h("div", { class: "page-head" }, h("h3", {}, "최근 활동"),
      h("button", { class: "btn small ghost", type: "button", onclick: () => ctx.go("activity") }, "전체 보기")),
      h("ul", { class: "activity" }, (r.activity || []).map((a) => activityItem(a, ctx)))));
  if ((r.series || []).length) valueChart(chart, r.series);
  if ((r.alloc || []).length) allocationChart(alloc.canvas, r.alloc);
}
