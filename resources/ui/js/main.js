// Start-up and page switching: the first call asks the program where the investor stands
// (bootstrap); an unconfigured profile gets the setup wizard, a configured one the dashboard.
import { call } from "./bridge.js";
import { h, fill } from "./dom.js";
import { renderSetup } from "./setup.js";
import { renderDashboard } from "./dashboard.js";
import { renderPortfolio, renderCalendar } from "./portfolio.js";
import { renderStrategy } from "./strategy.js";
import { renderActivity, renderOrders } from "./activity.js";
import { renderSettings } from "./settings.js";
import { renderSurprise } from "./surprise.js";
import { renderHarvest } from "./harvest.js";
import { renderFutures } from "./futures.js";
import { renderOverlay } from "./overlay.js";

const PAGES = {
  dashboard: renderDashboard,
  portfolio: renderPortfolio,
  strategy: renderStrategy,
  calendar: renderCalendar,
  activity: renderActivity,
  orders: renderOrders,
  settings: renderSettings,
  surprise: renderSurprise,
  harvest: renderHarvest,
  futures: renderFutures,
  overlay: renderOverlay,
};

// visit counts page changes, so that work started for one page never draws over the next.
// dash holds what the dashboard tells across its redraws (an action's outcome, a run followed);
// seen is the program's change count that the screen has caught up with.
const ctx = { boot: null, page: null, visit: 0, dash: {}, seen: null, go, restart: start };

async function go(page, arg) {
  const root = document.getElementById("page");
  const visit = ++ctx.visit;
  ctx.page = page;
  ctx.dash = {};
  document.body.dataset.page = page;
  refreshMarket();
  for (const b of document.querySelectorAll("#nav button[data-page]")) b.classList.toggle("on", b.dataset.page === page);
  // Each visit draws into its own holder: an answer that arrives after the investor moved on
  // lands in a holder that is no longer on the page.
  const holder = h("div", { class: "page-body" }, h("p", { class: "muted" }, "불러오는 중…"));
  fill(root, holder);
  await PAGES[page](holder, ctx, arg);
  if (visit === ctx.visit) document.body.dataset.shown = page;
}

// The side bar's lines that move with the clock, from bootstrap's or market's answer.
function marketLines(m) {
  fill(document.getElementById("nav-rebalance"), m.next_rebalance_k ? "다음 리밸런싱 " + m.next_rebalance_k : "");
  fill(document.getElementById("nav-market"), m.market_open ? "지금 장중입니다" : m.next_open_k ? "다음 개장 " + m.next_open_k : "");
}

function footer(boot) {
  const foot = document.getElementById("nav-foot");
  fill(foot,
    boot.profile === "demo" ? h("span", { class: "tag demo" }, "체험 계좌") : h("span", {}, boot.broker_name || ""),
    h("small", { id: "nav-rebalance" }), h("small", { id: "nav-market" }),
    h("small", { class: "muted" }, "버전 " + boot.version));
  marketLines(boot);
}

// The window opens and closes and the day turns while the window is shown: the side bar asks
// again on every page change and whenever the follow loop hears from the program.
async function refreshMarket() {
  if (!ctx.boot || !ctx.boot.configured) return;
  const m = await call("market");
  if (m.ok && document.getElementById("nav-market")) marketLines(m);
}

// Following the program while the window is shown: a watch call waits in the program until
// something the screen shows changes (a pause from the tray, a run that begins or ends, a
// halt) or a while has passed, so an idle window costs one call now and then. A hidden window
// asks nothing until it is shown again. Only one loop runs: a restart begins a new one.
let following = 0;
const pause = (ms) => new Promise((res) => setTimeout(res, ms));
const shown = () => new Promise((res) => {
  if (!document.hidden) { res(); return; }
  document.addEventListener("visibilitychange", function seen() {
    if (document.hidden) return;
    document.removeEventListener("visibilitychange", seen);
    res();
  });
});

async function follow() {
  const mine = ++following;
  while (mine === following) {
    await shown();
    if (mine !== following) return;
    const since = ctx.seen ?? null;
    const w = await call("watch", since);
    if (mine !== following) return;
    if (!w.ok) { await pause(5000); continue; }  // a profile change under way, or no program
    refreshMarket();
    if (since !== null && w.change !== since && ctx.page === "dashboard" && document.body.dataset.shown === "dashboard") {
      const holder = document.querySelector("#page > .page-body");
      if (holder) await renderDashboard(holder, ctx);
    }
    // A drawn dashboard set what it shows; elsewhere the screen only keeps up with the count.
    if ((ctx.seen ?? null) === since) ctx.seen = w.change;
  }
}

// Remembers whether the next start may draw the side bar before the program answers.
function rememberFrame(framed) {
  document.documentElement.classList.toggle("framed", framed);
  try {
    window.localStorage.setItem("pavo.frame", framed ? "app" : "setup");
  } catch (e) {
    // Without storage the next start waits for the answer before drawing the side bar.
  }
}

async function start() {
  const root = document.getElementById("page");
  const nav = document.getElementById("nav");
  const boot = await call("bootstrap");
  rememberFrame(!!(boot.ok && boot.configured));
  if (!boot.ok) {
    nav.hidden = true;
    fill(root, h("h2", {}, "PAVO"), h("p", { class: "error" }, boot.error));
    document.body.dataset.ready = "1";
    return;
  }
  ctx.boot = boot;
  if (!boot.configured) {
    nav.hidden = true;
    document.body.dataset.page = "setup";
    following++;  // the wizard follows nothing
    renderSetup(root, boot, start);
  } else {
    nav.hidden = false;
    footer(boot);
    await go("dashboard");
    follow();
  }
  document.body.dataset.ready = "1";
}

document.getElementById("nav").addEventListener("click", (e) => {
  const b = e.target.closest("button[data-page]");
  // The side bar may be drawn before the program answered; its pages need that answer.
  if (b && ctx.boot) go(b.dataset.page);
});
start();
