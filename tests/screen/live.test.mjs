// The dashboard while things happen that the page did not ask for: an order run held between
// its sales and its purchases, a pause from outside the page (as the tray does it) while the
// run is out, and a rebalance asked for while paused. The page is never switched: it must
// follow on its own.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { skip, LIMIT_MS, serverAndPage, shot } from "./browser.mjs";

// Waits until `probe` (run in the page) returns a truthy value; the limit only keeps a broken
// screen from hanging the run.
async function until(page, probe, arg, what) {
  try {
    return await page.waitForFunction(probe, arg, { timeout: LIMIT_MS });
  } catch (e) {
    const status = await page.textContent("#status-text").catch(() => null);
    const action = await page.textContent("#action-status").catch(() => null);
    throw new Error(`${what}: status "${status}", action "${action}"`);
  }
}

const statusIs = (text) => document.getElementById("status-text")?.textContent === text;
const actionMatches = (re) => new RegExp(re).test(document.getElementById("action-status")?.textContent || "");

// The number of won in a text such as "−2,826,462원" or "+1,234원".
const amount = (t) => Number(t.replace(/[^0-9−-]/g, "").replace("−", "-"));

describe("the dashboard during and after a run", { skip }, () => {
  const at = serverAndPage(["--at", "2025-03-05T14:41:00"]);
  const post = (path, body = "") => fetch(at.server.base + path, { method: "POST", body });
  const held = async () => Number(await (await fetch(at.server.base + "/test/held")).text());

  it("shows no loss that does not exist while a run's sales are done and its purchases wait", async () => {
    const { page } = at.view;
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    await until(page, statusIs, "정상 운용 중", "the first buy ends on its own");
    const before = amount(await page.textContent("#value"));
    const principal = 10_000_000;  // the trial account's amount

    // Every engine thread stops at its next wait: the amount change's run after its first sale.
    assert.equal((await post("/test/hold")).status, 200);
    const r = await page.evaluate(() => window.pavo.call("set_amount", -3000000, true));
    assert.deepEqual(r, { ok: true, when: "now" });
    for (const end = Date.now() + LIMIT_MS; (await held()) === 0;) {
      assert.ok(Date.now() < end, "the run reached its first wait");
      await new Promise((res) => setTimeout(res, 50));
    }
    // A real run takes minutes: every figure read before it began has aged out by now.
    await at.server.advance(120);
    await until(page, statusIs, "리밸런싱 중", "the run shows without changing page");
    await page.evaluate(() => window.pavo.call("dashboard"));  // a fresh look, as a redraw makes
    await page.click('#nav button[data-page="dashboard"]');
    await until(page, statusIs, "리밸런싱 중", "the run still shows");
    // The figures are those the run began from, said as such: the 3,000,000 won taken out are
    // neither a loss nor counted twice.
    const value = amount(await page.textContent("#value"));
    assert.ok(Math.abs(value - (before - 3_000_000)) < 0.01 * principal, `value ${value} against ${before} − 3,000,000`);
    const pnl = Number((await page.textContent("#pnl-pct")).replace("−", "-").replace(/[+%]/g, ""));
    assert.ok(pnl > -1, "수익 " + pnl + "%");
    assert.match(await page.textContent("#figures-note"), /주문을 시작하기 전 기준/);
    await shot(page, "dashboard-run");

    // A pause from outside the page while the run is out waits for the run; both show.
    const paused = page.evaluate(() => window.pavo.call("set_paused", true));
    await post("/test/release");
    assert.deepEqual(await paused, { ok: true });
    await until(page, statusIs, "자동 운용을 멈춰 두었습니다", "the pause shows without changing page");
    await until(page, actionMatches, "^끝났습니다 · ", "the run's end is told");
    const told = await page.textContent("#action-status");
    assert.notEqual(told, "끝났습니다 · 자동 운용을 멈췄습니다", "the run is told with its own result");
    const titles = await page.$$eval("#page .activity .act", (els) =>
      els.map((e) => [e.dataset.kind, e.querySelector(".act-title").textContent]));
    const run = titles.find(([kind]) => kind === "trade");
    assert.ok(run, JSON.stringify(titles));
    assert.equal(told, "끝났습니다 · " + run[1]);
    assert.equal(await page.evaluate(() => document.body.dataset.shown), "dashboard");
  });

  it("says what a rebalance asked for while paused will do, and does it on the resume", async () => {
    const { page } = at.view;
    await page.click("#rebalance-now");
    await until(page, actionMatches, "^자동 운용을 멈춰 두어", "the answer while paused");
    assert.equal(await page.textContent("#action-status"), "자동 운용을 멈춰 두어 지금은 주문하지 않습니다. 다시 켜면 바로 비중을 맞춥니다.");
    assert.equal(await page.isDisabled("#rebalance-now"), false);
    await shot(page, "dashboard-paused-rebalance");
    // An amount change waits for the resume as well, and says so.
    await page.click('#nav button[data-page="settings"]');
    await page.waitForSelector("#amount-delta", { timeout: LIMIT_MS });
    await page.fill("#amount-delta", "100000");
    await page.click("button:has-text('금액 바꾸기')");
    await page.waitForSelector("#amount-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#amount-status"), "바꿨습니다. 자동 운용을 다시 켜면 반영합니다.");
    await page.click('#nav button[data-page="dashboard"]');
    await until(page, statusIs, "자동 운용을 멈춰 두었습니다", "back on the dashboard");
    await page.click("#pause");
    // Inside the window the waiting work runs right after the resume, and its end is told.
    await until(page, actionMatches, "^끝났습니다 · ", "the resumed rebalance ends");
    await until(page, statusIs, "정상 운용 중", "nothing waits afterwards");
  });
});

describe("the dashboard left open across the day's snapshot", { skip }, () => {
  // Wednesday 15:30, after the trading window: the first purchase waits for Thursday.
  const at = serverAndPage(["--at", "2025-03-05T15:30:00"]);

  it("shows the waiting purchase's targets, and draws the value once the day's snapshot is taken", async () => {
    const { page } = at.view;
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    // Nothing bought yet: the targets are those the purchase will buy, said as such.
    const targets = await page.$$eval("table.alloc tbody tr", (rows) => rows.map((r) => r.cells[3].textContent));
    assert.ok(targets.length > 2 && targets.every((t) => /^\d+\.\d%$/.test(t)), targets.join(" "));
    assert.equal(await page.textContent("#alloc-planned"), "목표는 첫 매수 때 살 비중입니다(2월 28일(금) 종가 기준).");
    assert.match(await page.textContent("#page"), /하루가 지나면 그래프가 그려집니다/);
    await at.server.advance(15 * 60);  // 15:45: the engine takes the day's snapshot
    await until(page, () => !!(window.Chart && window.Chart.getChart("value-chart")), null, "the chart drawn without a visit");
    assert.doesNotMatch(await page.textContent("#page"), /하루가 지나면/);
    assert.equal(await page.evaluate(() => document.body.dataset.shown), "dashboard");
    await shot(page, "dashboard-after-snapshot");
  });
});
