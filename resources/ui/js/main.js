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

const PAGES = {
  dashboard: renderDashboard,
  portfolio: renderPortfolio,
  strategy: renderStrategy,
  calendar: renderCalendar,
  activity: renderActivity,
  orders: renderOrders,
  settings: renderSettings,
};

// visit counts page changes, so that work started for one page (a poll while a rebalance
// runs) never draws over the next.
const ctx = { boot: null, page: null, visit: 0, go, restart: start };

async function go(page, arg) {
  const root = document.getElementById("page");
  const visit = ++ctx.visit;
  ctx.page = page;
  document.body.dataset.page = page;
  for (const b of document.querySelectorAll("#nav button[data-page]")) b.classList.toggle("on", b.dataset.page === page);
  // Each visit draws into its own holder: an answer that arrives after the investor moved on
  // lands in a holder that is no longer on the page.
  const holder = h("div", { class: "page-body" }, h("p", { class: "muted" }, "불러오는 중…"));
  fill(root, holder);
  await PAGES[page](holder, ctx, arg);
  if (visit === ctx.visit) document.body.dataset.shown = page;
}

function footer(boot) {
  const foot = document.getElementById("nav-foot");
  fill(foot,
    boot.profile === "demo" ? h("span", { class: "tag demo" }, "체험 계좌") : h("span", {}, boot.broker_name || ""),
    h("small", {}, boot.next_rebalance_k ? "다음 리밸런싱 " + boot.next_rebalance_k : ""),
    h("small", {}, boot.market_open ? "지금 장중입니다" : boot.next_open_k ? "다음 개장 " + boot.next_open_k : ""),
    h("small", { class: "muted" }, "버전 " + boot.version));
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
    renderSetup(root, boot, start);
  } else {
    nav.hidden = false;
    footer(boot);
    await go("dashboard");
  }
  document.body.dataset.ready = "1";
}

document.getElementById("nav").addEventListener("click", (e) => {
  const b = e.target.closest("button[data-page]");
  // The side bar may be drawn before the program answered; its pages need that answer.
  if (b && ctx.boot) go(b.dataset.page);
});
start();
