// How the screen reads at the window's narrowest width (1080 px) in headless Chromium: Korean
// words are never split across two lines, symbols come from a font that draws them at text
// size, the side bar stays put, the value chart's axis says each figure once, and the strategy
// page follows a saved strategy.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { skip, LIMIT_MS, showDrawn, serverAndPage, shot, brokenWords } from "./browser.mjs";

const WIDTH = 1080;

async function checkWords(page, name) {
  assert.deepEqual(await brokenWords(page), [], name + ": words split across lines");
  await shot(page, "narrow-" + name);
}

// The font Chromium really drew each symbol the page shows with (other than Hangul, Latin
// letters, digits and ASCII punctuation).
async function symbolFonts(page) {
  const symbols = await page.evaluate(() => {
    const seen = new Set();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      for (const c of n.data) if (c > "\u007f" && !/[\uAC00-\uD7A3\u3131-\u318E\s]/.test(c)) seen.add(c);
    }
    return [...seen];
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("DOM.enable");
  await cdp.send("CSS.enable");
  const out = {};
  for (const c of symbols) {
    await page.evaluate((ch) => {
      const probe = document.createElement("span");
      probe.id = "glyph-probe";
      probe.textContent = ch;
      document.body.append(probe);
      probe.getBoundingClientRect();
    }, c);
    const { root } = await cdp.send("DOM.getDocument");
    const { nodeId } = await cdp.send("DOM.querySelector", { nodeId: root.nodeId, selector: "#glyph-probe" });
    const { fonts } = await cdp.send("CSS.getPlatformFontsForNode", { nodeId });
    out[c] = fonts.map((f) => f.familyName).join(",");
    await page.evaluate(() => document.getElementById("glyph-probe").remove());
  }
  await cdp.detach();
  return out;
}

// The font families the program installs for its pages: the Korean one and the one for symbols.
const KOREAN_FONT = "NanumGothic";
const SYMBOL_FONT = "DejaVu Sans";
// Symbols whose Korean-font glyph is a hairline at text size.
const THIN_IN_KOREAN_FONT = /[\u2190-\u21FF\u2212\u2027\u25A0-\u25FF]/;

async function checkSymbols(page, name) {
  const fonts = await symbolFonts(page);
  for (const [c, font] of Object.entries(fonts)) {
    const want = THIN_IN_KOREAN_FONT.test(c) ? [SYMBOL_FONT] : [KOREAN_FONT, SYMBOL_FONT];
    assert.ok(want.includes(font), `${name}: «${c}» U+${c.codePointAt(0).toString(16)} drawn with ${font}`);
  }
}

async function showPage(page, name) {
  await showDrawn(page, name);
}

describe("the screen at its narrowest", { skip }, () => {
  const at = serverAndPage();

  it("breaks no word and draws every symbol in the wizard", async () => {
    const { page } = at.view;
    await page.setViewportSize({ width: WIDTH, height: 720 });
    await checkWords(page, "welcome");
    await page.click("#start-real");
    await checkWords(page, "firm");
    await page.click('button[data-broker="kis"]');
    await page.click(".setup .btn.primary");
    await page.waitForSelector("img.qr", { timeout: LIMIT_MS });
    await checkWords(page, "guide");
    await checkSymbols(page, "guide");
    await page.click(".setup .btn.ghost");
    await page.click(".setup .btn.ghost");
  });

  it("breaks no word on any page of the trial account", async () => {
    const { page } = at.view;
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    const end = Date.now() + LIMIT_MS;
    while ((await page.textContent("#status-text")) !== "정상 운용 중") {
      assert.ok(Date.now() < end, await page.textContent("#status-text"));
      await page.waitForTimeout(300);
      await showPage(page, "dashboard");
    }
    await at.server.advance(3600);  // a daily snapshot, so that the dashboard has its chart
    for (const name of ["dashboard", "portfolio", "strategy", "calendar", "activity", "settings", "harvest", "surprise", "futures", "overlay"]) {
      await showPage(page, name);
      await checkWords(page, name);
      await checkSymbols(page, name);
    }
    await showPage(page, "activity");
    await page.locator("#activity-list button:has-text('주문 보기')").last().click();
    await page.waitForFunction(() => document.body.dataset.shown === "orders", null, { timeout: LIMIT_MS });
    await checkWords(page, "orders");

    await showPage(page, "strategy");
    await page.selectOption("#strength", "2");
    await page.click("#save-strategy");
    await page.waitForSelector(".dialog.consent");
    await checkWords(page, "consent");
    await checkSymbols(page, "consent");
    await page.click(".dialog.consent .btn.ghost");
  });

  it("shows the saved strategy and says why the booster cannot be ticked", async () => {
    const { page } = at.view;
    await showPage(page, "strategy");
    const before = await page.textContent(".page-head .muted");
    await page.selectOption("#strength", "1.5");
    assert.equal(await page.isDisabled("#booster"), true);
    assert.match(await page.textContent("#booster-note"), /강도 1배 이하에서만/);
    await page.selectOption("#strength", "1");
    assert.equal(await page.isDisabled("#booster"), false);
    assert.equal(await page.textContent("#booster-note"), "");
    await page.selectOption("#strength", "1.5");
    await page.click("#save-strategy");
    await page.waitForSelector("#strategy-status.ok", { timeout: LIMIT_MS });
    const info = await page.evaluate(() => window.pavo.call("strategy_info"));
    assert.notEqual(info.label, before);
    assert.equal(await page.textContent(".page-head .muted"), info.label);
    assert.match(await page.textContent("#strategy-status"), /^저장했습니다/);
    // The change's entry carries an arrow between the two labels.
    await showPage(page, "activity");
    await checkSymbols(page, "activity after a change");
  });

  it("says a strategy saved while paused waits for the resume", async () => {
    const { page } = at.view;
    assert.equal((await page.evaluate(() => window.pavo.call("set_paused", true))).ok, true);
    await showPage(page, "strategy");
    await page.selectOption("#strength", "1");
    await page.check("#apply-now");
    await page.click("#save-strategy");
    await page.waitForSelector("#strategy-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#strategy-status"), "저장했습니다. 자동 운용을 다시 켜면 새 전략을 반영합니다.");
    assert.equal((await page.evaluate(() => window.pavo.call("set_paused", false))).ok, true);
  });

  it("labels each tick of the value axis once", async () => {
    const { page } = at.view;
    const labels = await page.evaluate(async (series) => {
      const { valueChart } = await import("/js/charts.js");
      const box = document.createElement("div");
      box.style.cssText = "width:800px;height:260px;position:relative";
      const canvas = document.createElement("canvas");
      box.append(canvas);
      document.getElementById("page").append(box);
      const chart = valueChart(canvas, series);
      const out = chart.scales.y.ticks.map((t) => t.label);
      chart.destroy();
      box.remove();
      return out;
    }, [["2026-03-02", 9999000, 10000000], ["2026-03-03", 9999900, 10000000], ["2026-03-04", 10000450, 10000000]]);
    assert.ok(labels.length > 2, labels.join(" "));
    assert.equal(new Set(labels).size, labels.length, labels.join(" "));
  });

  it("keeps the side bar in place while the page scrolls", async () => {
    const { page } = at.view;
    await page.evaluate(async () => {
      for (let i = 0; i < 40; i++) await window.pavo.call("set_paused", i % 2 === 0);
    });
    await showPage(page, "activity");
    await page.waitForSelector("#activity-list li", { timeout: LIMIT_MS });
    await page.evaluate(() => window.scrollTo(0, document.documentElement.scrollHeight));
    assert.ok(await page.evaluate(() => window.scrollY) > 500, "the activity list is longer than the window");
    const nav = await page.evaluate(() => {
      const r = document.getElementById("nav").getBoundingClientRect();
      return { top: r.top, bottom: r.bottom };
    });
    assert.ok(Math.abs(nav.top) < 1, String(nav.top));
    assert.ok(nav.bottom >= 720 - 1, String(nav.bottom));
  });

  it("draws the side bar before the program has answered, once the profile was set up", async () => {
    const { page } = at.view;
    let release;
    const held = new Promise((res) => { release = res; });
    await page.route("**/api/bootstrap", async (route) => { await held; await route.continue(); });
    await page.reload();
    await page.waitForSelector("#nav", { state: "visible", timeout: LIMIT_MS });
    assert.equal(await page.evaluate(() => document.body.dataset.ready), undefined, "drawn before the answer");
    release();
    await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: LIMIT_MS });
    await page.unroute("**/api/bootstrap");
  });
});
