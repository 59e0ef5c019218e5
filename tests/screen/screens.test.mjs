// The everyday screens in headless Chromium on the trial account: from the first run to a
// dashboard in normal operation, every page, the activity list and a run's orders, the
// drawdown consent on the strategy screen and the typed confirm word of selling everything.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import path from "node:path";
import { skip, LIMIT_MS, showDrawn, serverAndPage, shot } from "./browser.mjs";

// Opens a page from the menu; a value the page failed to turn into text would show as
// "[object ...]", "undefined" or "NaN".
async function showPage(page, name) {
  await showDrawn(page, name);
  const text = await page.textContent("#page");
  assert.doesNotMatch(text, /\[object |undefined|NaN/, name);
}

// The dashboard is asked again until its status line reads `text`: the engine's own thread
// runs the start's orders on its schedule.
async function waitForStatus(page, text) {
  const end = Date.now() + LIMIT_MS;
  for (;;) {
    await showPage(page, "dashboard");
    const now = await page.textContent("#status-text");
    if (now === text) return;
    if (Date.now() > end) assert.equal(now, text);
    await page.waitForTimeout(300);
  }
}

// The strategy page's share of the money per asset name (the six assets, then the booster and
// the money kept out), and the dashboard's target per asset name.
const strategyShares = (page) => page.$$eval("#weights tbody tr", (rows) =>
  Object.fromEntries(rows.map((r) => [r.cells[0].textContent, r.cells[2].textContent])));
const dashboardTargets = (page) => page.$$eval("table.alloc tbody tr", (rows) =>
  Object.fromEntries(rows.map((r) => [r.querySelector(".asset-name").textContent, r.cells[3].textContent])));

// Every target the dashboard shows is the strategy page's figure for that asset.
async function sameFiguresOnBothPages(page) {
  await showPage(page, "strategy");
  const shares = await strategyShares(page);
  await showPage(page, "dashboard");
  const targets = await dashboardTargets(page);
  assert.ok(Object.keys(targets).length > 1, JSON.stringify(targets));
  for (const [name, target] of Object.entries(targets)) assert.equal(target, shares[name] ?? "0.0%", name + ": " + JSON.stringify({ shares, targets }));
  return shares;
}

describe("the trial account", { skip }, () => {
  const at = serverAndPage();

  it("goes from the first run to a dashboard in normal operation", async () => {
    const { page } = at.view;
    await page.waitForSelector("#start-demo");
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    await waitForStatus(page, "정상 운용 중");
    assert.match(await page.textContent("#value"), /^[\d,]+원$/);
    await shot(page, "dashboard");
  });

  it("shows a rebalance asked for in trading hours running and how it ended", async () => {
    const { page } = at.view;
    await showPage(page, "dashboard");
    await page.click("#rebalance-now");
    await page.waitForSelector("#action-status.ok, #action-status.error", { timeout: 2 * LIMIT_MS });
    assert.match(await page.textContent("#action-status"), /^끝났습니다 · /);
  });

  it("shows every page", async () => {
    const { page } = at.view;
    for (const name of ["portfolio", "strategy", "calendar", "settings"]) {
      await showPage(page, name);
      await shot(page, name);
    }
    await showPage(page, "portfolio");
    assert.ok((await page.$$("#holdings tbody tr")).length > 0, "the start bought holdings");
    await showPage(page, "calendar");
    assert.ok((await page.$$(".cal .day[data-iso]")).length >= 28);
  });

  it("draws the value of the daily snapshots", async () => {
    const { page } = at.view;
    // The dashboard is asked again until the engine's thread has taken `n` daily snapshots.
    const waitForPoints = async (n) => {
      const end = Date.now() + LIMIT_MS;
      for (;;) {
        await showPage(page, "dashboard");
        const points = await page.evaluate(() => {
          const c = window.Chart.getChart("value-chart");
          return c ? c.data.labels.length : 0;
        });
        if (points >= n) return;
        assert.ok(Date.now() < end, "the value chart has " + points + " points");
        await page.waitForTimeout(300);
      }
    };
    await at.server.advance(3600);  // past the close: the day's snapshot
    await waitForPoints(1);
    await at.server.advance(86400);  // and the next day's
    await waitForPoints(2);
    assert.equal(await page.evaluate(() => !!window.Chart.getChart("alloc-chart")), true);
    await shot(page, "dashboard-chart");
  });

  it("shows a rebalance asked for outside trading hours and a log export, each with how it ended", async () => {
    const { page } = at.view;
    await showPage(page, "dashboard");
    await page.click("#rebalance-now");
    await page.waitForSelector("#action-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#action-status"), "다음 장중에 비중을 맞춥니다.");
    // A desktop that has not made its download folder yet: the export makes it and says so.
    rmSync(path.join(at.server.home, "Downloads"), { recursive: true });
    await showPage(page, "settings");
    await page.click("button:has-text('로그 내보내기')");
    await page.waitForSelector("#export-status.ok", { timeout: LIMIT_MS });
    const text = await page.textContent("#export-status");
    assert.match(text, /^다운로드 폴더가 없어 새로 만들었습니다\. 저장했습니다: .*PAVO_로그_\d{8}_\d{4}\.zip$/);
    assert.ok(text.includes(path.join(at.server.home, "Downloads")), text);
  });

  it("pages the activity list, filters it by kind and opens a run's orders", async () => {
    const { page } = at.view;
    // Seventy pauses and resumes, each an activity entry: more than one page of them.
    await page.evaluate(async () => {
      for (let i = 0; i < 70; i++) await window.pavo.call("set_paused", i % 2 === 0);
    });
    await showPage(page, "activity");
    const ids = () => page.$$eval("#activity-list li", (els) => els.map((e) => Number(e.dataset.id)));
    assert.equal((await ids()).length, 60);
    assert.equal(await page.isVisible("#activity-more"), true);
    await page.click("#activity-more");
    await page.waitForFunction(() => document.querySelectorAll("#activity-list li").length > 60, null, { timeout: LIMIT_MS });
    const all = await ids();
    assert.ok(all.length > 70, String(all.length));
    assert.equal(new Set(all).size, all.length, "no entry twice");
    assert.deepEqual(all, [...all].sort((a, b) => b - a), "newest first");

    await page.selectOption("#activity-kind", "trade");
    await page.waitForFunction(() => document.querySelector("#activity-list li"), null, { timeout: LIMIT_MS });
    const kinds = await page.$$eval("#activity-list li", (els) => els.map((e) => e.dataset.kind));
    assert.ok(kinds.length > 0 && kinds.every((k) => k === "trade"), kinds.join(","));
    await shot(page, "activity");
    // The oldest run is the start's purchase; later runs may have found nothing to trade.
    await page.locator("#activity-list button:has-text('주문 보기')").last().click();
    await page.waitForFunction(() => document.body.dataset.shown === "orders", null, { timeout: LIMIT_MS });
    assert.ok((await page.$$("#orders tbody tr")).length > 0);
    await shot(page, "orders");
  });

  it("shows one figure for one thing on every page once a preset is chosen, and tells it once", async () => {
    const { page } = at.view;
    await showPage(page, "activity");
    const before = await page.$$eval("#activity-list li", (els) => els.map((e) => Number(e.dataset.id)));
    await showPage(page, "strategy");
    await page.click('#picks .card[data-pick="calm"]');
    await page.waitForSelector("#pick-status.ok", { timeout: LIMIT_MS });
    assert.match(await page.textContent("#pick-status"), /^'보수형' 조합으로 바꿨습니다\. /);
    // Half the strength with the safety net: the page names the closes its weights come from.
    assert.match(await page.textContent("#weights-title"), /^이번 달 비중 \(\d+월 \d+일\([월화수목금]\) 종가 기준\)$/);
    const shares = await sameFiguresOnBothPages(page);
    assert.ok(parseFloat(shares["대기 자금"]) >= 49.9, JSON.stringify(shares));
    // The holdings' targets of the one-times funds say the same.
    await showPage(page, "portfolio");
    const held = await page.$$eval("#holdings tbody tr", (rows) => rows.filter((r) => r.cells[2].textContent === "1배")
      .map((r) => [r.cells[0].textContent, r.cells[8].textContent]));
    assert.ok(held.length > 0);
    for (const [asset, target] of held) {
      if (shares[asset] === undefined) continue;
      assert.ok(Math.abs(parseFloat(target) - parseFloat(shares[asset])) <= 0.1, asset + ": " + target + " against " + shares[asset]);
    }
    // One entry tells the change and the preset, in plain Korean.
    await showPage(page, "activity");
    const added = await page.$$eval("#activity-list li", (els, old) => els.filter((e) => !old.includes(Number(e.dataset.id)))
      .map((e) => e.querySelector(".act-title").textContent), before);
    assert.deepEqual(added, ["전략을 '보수형'으로 바꿨습니다"]);
  });

  it("names the booster's part of the money kept out with the table's own figures", async () => {
    const { page } = at.view;
    // Saves strength m with the booster on and the safety net off, and reads the 대기 자금 row and
    // the note under the table.
    const withBooster = async (m) => {
      await showPage(page, "strategy");
      await page.selectOption("#strength", m);
      await page.check("#booster");
      await page.uncheck("#safe");
      await page.click("#save-strategy");
      await page.waitForSelector("#strategy-status.ok", { timeout: LIMIT_MS });
      const shares = await strategyShares(page);
      assert.equal(shares["부스터"], undefined, "no booster event is due: " + JSON.stringify(shares));
      return { cash: shares["대기 자금"], note: await page.textContent("#reserve-note") };
    };
    // Half the strength leaves half the money out; half of that is the booster's reserve.
    assert.deepEqual(await withBooster("0.5"),
      { cash: "50.0%", note: "대기 자금 50.0% 가운데 전체 자금의 25.0%는 부스터 몫으로, 이벤트 기간에 지수 2배 ETF를 삽니다." });
    await shot(page, "strategy-reserve-half");
    // At three quarters all the money left out is the reserve.
    assert.deepEqual(await withBooster("0.75"),
      { cash: "25.0%", note: "대기 자금 25.0%는 모두 부스터 몫으로, 이벤트 기간에 지수 2배 ETF를 삽니다." });
    // With no targets to show (no weights reckoned yet), every row reads 0.0%: no note claims a
    // share of a row that holds nothing.
    await page.route("**/api/strategy_info", async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.rows = body.rows.map((w) => ({ ...w, share: 0 }));
      await route.fulfill({ response: res, json: { ...body, cash_share: 0, booster_share: 0 } });
    });
    await showPage(page, "strategy");
    await page.unroute("**/api/strategy_info");
    assert.equal((await strategyShares(page))["대기 자금"], "0.0%");
    assert.equal(await page.$("#reserve-note"), null);
  });

  it("asks for the drawdown consent before strength 2 and saves only after it", async () => {
    const { page } = at.view;
    await showPage(page, "strategy");
    await page.selectOption("#strength", "2");
    await page.click("#save-strategy");
    await page.waitForSelector(".dialog.consent");
    assert.match(await page.textContent(".dialog.consent .consent-text"), /최대 낙폭은 −\d+\.\d%입니다/);
    assert.equal(await page.isDisabled(".dialog.consent .btn.primary"), true, "agreeing needs the tick");
    await shot(page, "consent");
    await page.click(".dialog.consent .btn.ghost");
    await page.waitForSelector("#strategy-status.error");
    assert.match(await page.textContent("#strategy-status"), /확인하지 않아/);

    await page.click("#save-strategy");
    await page.check(".dialog.consent .consent-check");
    await page.click(".dialog.consent .btn.primary");
    await page.waitForSelector("#strategy-status.ok", { timeout: LIMIT_MS });
    await showPage(page, "activity");
    const titles = await page.$$eval("#activity-list .act-title", (els) => els.map((e) => e.textContent));
    assert.ok(titles.includes("최대 낙폭을 확인했습니다"), titles.join(" / "));
  });

  // Opens the typed-word dialog of `button` on the settings page, has `wrong` refused with the
  // dialog left open, then sends `right`.
  async function refusedThenAccepted(page, button, wrong, right, shotName = null) {
    await showPage(page, "settings");
    await page.click(button);
    await page.fill(".dialog .confirm-input", wrong);
    await page.click(".dialog .btn.danger");
    await page.waitForSelector(".dialog .dialog-msg.error");
    assert.equal(await page.textContent(".dialog .dialog-msg"), "확인 문구가 맞지 않습니다.");
    if (shotName) await shot(page, shotName);
    await page.fill(".dialog .confirm-input", right);
    await page.click(".dialog .btn.danger");
  }

  it("refuses a wrong confirm word and accepts the right one", async () => {
    const { page } = at.view;
    await refusedThenAccepted(page, "#liquidate", "전량 매도", " 전량매도 ", "confirm-refused");
    await page.waitForSelector(".dialog", { state: "detached", timeout: LIMIT_MS });
    assert.match(await page.textContent("#page"), /매도를 시작했습니다|다음 장중에 매도합니다/);
  });

  it("starts over only after the word for a reset, back at the first-run wizard", async () => {
    const { page } = at.view;
    await refusedThenAccepted(page, "#reset-profile", "리셋", "초기화");
    await page.waitForSelector("#start-demo", { timeout: LIMIT_MS });
    assert.equal(await page.isHidden("#nav"), true);
  });
});

describe("company mode", { skip }, () => {
  // The maker's service refuses every report: the key is not the company account's.
  const at = serverAndPage(["--company-status", "403"]);

  it("shows on the settings page that it reports, and once the service refused the key that it is off and why", async () => {
    const { page } = at.view;
    const r = await page.evaluate(() => window.pavo.call("finish_setup", {
      env: "real", strategy: { m: 1, booster: false, safe: false }, appkey: "PSabcdefghijklmnopqrstuvwxyz0123456",
      appsecret: "secret".repeat(30), account: "12345678-01", amount: 10000000, start: "later", broker: "kis",
      company_key: "not-the-company-key" }));
    assert.equal(r.ok, true, JSON.stringify(r));
    await page.reload();
    await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: LIMIT_MS });
    await showPage(page, "settings");
    assert.equal(await page.textContent("#company-state"), "켜짐");
    assert.match(await page.textContent("#company"), /보낼 기록0건/);

    await at.server.advance(3600);  // past 15:45: the day's reports go out
    const end = Date.now() + LIMIT_MS;
    for (;;) {
      await showPage(page, "settings");
      if (await page.textContent("#company-state") === "꺼짐") break;
      assert.ok(Date.now() < end, "company mode is still shown as " + await page.textContent("#company-state"));
      await page.waitForTimeout(300);
    }
    assert.equal(await page.textContent("#company-why"),
      "서버가 회사 계좌 키가 아니라고 답해 껐습니다(403). 성과 기록은 더 보내지 않습니다.");
    assert.match(await page.textContent("#company"), /마지막 오류서버가 회사 계좌 키가 아니라고 답했습니다\(403\)/);
    await shot(page, "settings-company-off");
  });
});

describe("a first purchase asked for after the day's trading window", { skip }, () => {
  // Wednesday evening, an open day: the purchase waits for Thursday's window.
  const at = serverAndPage(["--at", "2025-03-05T20:22:00"]);
  // The strategy page's figures while the purchase waited.
  let planned = null;

  const nextTexts = (page) => page.$$eval("ul.next li", (els) => els.map((e) => e.textContent));
  const sideBar = (page) => page.textContent("#nav-market");

  it("names the next open day, and the strategy page shows what it will buy", async () => {
    const { page } = at.view;
    await page.waitForSelector("#start-demo");
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    await showPage(page, "dashboard");
    const first = (await nextTexts(page)).find((t) => t.includes("첫 매수"));
    assert.ok(first, (await nextTexts(page)).join(" / "));
    assert.match(first, /^D−1첫 매수3월 6일\(목\)/);
    assert.equal(await sideBar(page), "다음 개장 3월 6일(목)");
    // Nothing gained or lost yet: no colour of a gain.
    assert.equal(await page.getAttribute("#pnl", "class"), null);
    await shot(page, "first-purchase-waiting");

    await showPage(page, "strategy");
    // The weights Thursday's purchase will buy, reckoned on the last open day of February.
    assert.equal(await page.textContent("#weights-title"), "첫 매수 때 살 비중 (2월 28일(금) 종가 기준)");
    assert.equal(await page.textContent("#weights-planned"), "아직 산 종목이 없습니다. 기다리는 첫 매수는 이 비중으로 삽니다.");
    const weights = await page.$$eval("#weights tbody tr:not(.outside)", (rows) => rows.map((r) => [r.cells[2].textContent, r.cells[5].textContent]));
    assert.ok(weights.every(([w]) => w !== "0.0%"), JSON.stringify(weights));
    assert.ok(weights.every(([, st]) => st === "매수 예정" || st === "쉬는 중"), JSON.stringify(weights));
    // A change saved now is bought by the waiting purchase, and the page says so.
    await page.selectOption("#strength", "0.75");
    await page.click("#save-strategy");
    await page.waitForSelector("#strategy-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#strategy-status"), "저장했습니다. 기다리는 첫 매수가 새 전략으로 삽니다.");
    // The dashboard's targets are those same figures, said to be the purchase's.
    planned = await sameFiguresOnBothPages(page);
    assert.equal(await page.textContent("#alloc-planned"), "목표는 첫 매수 때 살 비중입니다(2월 28일(금) 종가 기준).");
  });

  it("keeps the first purchase named as such after a rebalance is asked for, and follows a pause", async () => {
    const { page } = at.view;
    await showPage(page, "dashboard");
    await page.click("#rebalance-now");
    await page.waitForSelector("#action-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#action-status"), "기다리는 첫 매수가 다음 장중에 비중을 맞춥니다.");
    const texts = await nextTexts(page);
    assert.ok(texts.some((t) => t.includes("첫 매수")) && !texts.some((t) => t.includes("비중 맞추기")), texts.join(" / "));
    await page.click("#pause");
    await page.waitForFunction(() => document.getElementById("pause").textContent === "자동 운용 다시 켜기", null, { timeout: LIMIT_MS });
    assert.match(await page.textContent("#action-status"), /^자동 운용을 멈춰 두어 지금은 주문하지 않습니다/);
    await page.click("#pause");
    await page.waitForFunction(() => document.getElementById("pause").textContent === "자동 운용 멈추기", null, { timeout: LIMIT_MS });
  });

  it("follows the clock in the side bar: open in the window, the next open day after it", async () => {
    const { page } = at.view;
    await at.server.advance(12 * 3600 + 50 * 60);  // Thursday 09:12
    await showPage(page, "calendar");
    await page.waitForFunction(() => document.getElementById("nav-market").textContent === "지금 장중입니다", null, { timeout: LIMIT_MS });
    await waitForStatus(page, "정상 운용 중");  // the first purchase ran in the window
    // It bought what the pages said it would.
    assert.deepEqual(await sameFiguresOnBothPages(page), planned);
    await at.server.advance(6 * 3600 + 2 * 60);  // 15:14
    await showPage(page, "portfolio");
    await page.waitForFunction(() => document.getElementById("nav-market").textContent === "다음 개장 3월 7일(금)", null, { timeout: LIMIT_MS });
    const qty = await page.$$eval("#holdings tbody td:nth-child(4)", (els) => els.map((e) => e.textContent));
    assert.ok(qty.length && qty.every((q) => /^[\d,]+주$/.test(q)), qty.join(" "));
  });

  it("names a run's orders by what the investor saw of it and dates in Korean", async () => {
    const { page } = at.view;
    await showPage(page, "activity");
    assert.doesNotMatch(await page.textContent("#activity-list"), /\d{4}-\d{2}-\d{2}/);
    await page.locator("#activity-list button:has-text('주문 보기')").last().click();
    await page.waitForFunction(() => document.body.dataset.shown === "orders", null, { timeout: LIMIT_MS });
    const text = await page.textContent("#page");
    assert.doesNotMatch(text, /실행 번호/);
    assert.match(await page.textContent("#orders-of"), /^첫 매수를 마쳤습니다 · 3월 6일\(목\) \d\d:\d\d$/);
    const qty = await page.$$eval("#orders tbody td:nth-child(4)", (els) => els.map((e) => e.textContent));
    assert.ok(qty.length && qty.every((q) => /^[\d,]+주$/.test(q)), qty.join(" "));
    assert.doesNotMatch(await page.textContent("#orders"), /\d{4}-\d{2}-\d{2}/);
    await shot(page, "orders-of-first-purchase");
  });
});
