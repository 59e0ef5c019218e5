// How the screen reads at the window's narrowest width (1080 px) in headless Chromium: Korean
// words are never split across two lines, symbols come from a font that draws them at text
// size, the side bar stays put, the value chart's axis says each figure once, and the strategy
// page follows a saved strategy.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { skip, LIMIT_MS, showDrawn, serverAndPage, shot, brokenWords, cutPlaceholders } from "./browser.mjs";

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
    // A firm's tag is as wide as its words, not the card.
    const tag = await page.$eval(".card.firm .tag", (t) => [t.getBoundingClientRect().width, t.parentElement.getBoundingClientRect().width]);
    assert.ok(tag[0] < tag[1] / 2, JSON.stringify(tag));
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

  it("labels the value axis as investors read it, draws a single day and keeps a small move small", async () => {
    const { page } = at.view;
    const drawn = await page.evaluate(async (cases) => {
      const { valueChart } = await import("/js/charts.js");
      const out = [];
      for (const series of cases) {
        const box = document.createElement("div");
        box.style.cssText = "width:800px;height:260px;position:relative";
        const canvas = document.createElement("canvas");
        box.append(canvas);
        document.getElementById("page").append(box);
        const chart = valueChart(canvas, series);
        const y = chart.scales.y;
        out.push({ labels: y.ticks.map((t) => t.label), min: y.min, max: y.max,
          radius: chart.getDatasetMeta(0).data[0].options.radius });
        chart.destroy();
        box.remove();
      }
      return out;
    }, [
      [["2026-03-02", 9999000, 10000000], ["2026-03-03", 9999900, 10000000], ["2026-03-04", 10000450, 10000000]],
      [["2026-12-16", 9999500, 10000000]],
      [["2026-12-16", 10000000, 10000000], ["2026-12-17", 9992000, 10000000]],
      [["2026-12-16", 123456789, 120000000], ["2026-12-17", 123400000, 120000000]],
    ]);
    const [near, single, dip, large] = drawn;
    for (const d of drawn) {
      assert.ok(d.labels.length > 2, d.labels.join(" "));
      assert.equal(new Set(d.labels).size, d.labels.length, d.labels.join(" "));
    }
    assert.ok(near.labels.includes("1,000만"), near.labels.join(" "));
    assert.ok(near.labels.every((l) => /^[\d,]+만$/.test(l)), near.labels.join(" "));
    assert.ok(single.radius > 0, "a single day is drawn as a dot");
    assert.equal(near.radius, 0);
    // −0.08 %: the axis spans at least 2 % of the value, so the dip takes a small part of it.
    assert.ok((dip.max - dip.min) / 10000000 >= 0.02, JSON.stringify(dip));
    assert.ok(large.labels.every((l) => /^\d+억( [\d,]+만)?$/.test(l)), large.labels.join(" "));
  });

  it("writes the charts' tooltips as the page writes its figures", async () => {
    const { page } = at.view;
    const told = await page.evaluate(async () => {
      const { valueChart, allocationChart } = await import("/js/charts.js");
      // The tooltip of the first point or slice, as Chart.js shows it under the pointer.
      const tip = (chart) => {
        chart.tooltip.setActiveElements(chart.data.datasets.map((_, i) => ({ datasetIndex: i, index: 0 })), { x: 0, y: 0 });
        chart.update();
        const lines = [...chart.tooltip.title, ...chart.tooltip.body.flatMap((b) => b.lines)];
        chart.destroy();
        return lines;
      };
      const canvas = () => {
        const box = document.createElement("div");
        box.style.cssText = "width:600px;height:260px;position:relative";
        const c = document.createElement("canvas");
        box.append(c);
        document.getElementById("page").append(box);
        return c;
      };
      const value = tip(valueChart(canvas(), [["2026-12-16", 9996411, 10000000], ["2026-12-17", 10012345, 10000000]]));
      const ring = tip(allocationChart(canvas(), [{ id: "ktb10", name: "한국 국채", pct: 37.7 }, { id: "cash", name: "대기 자금", pct: 62.3 }]));
      return { value, ring };
    });
    assert.deepEqual(told.value, ["12월 16일", "평가금액 9,996,411원", "원금 10,000,000원"]);
    assert.deepEqual(told.ring, ["한국 국채", "37.7%"]);
  });

  it("shows the nearest day's tooltip with its points marked wherever the pointer is over the value chart", async () => {
    const { page } = at.view;
    await page.evaluate(async () => {
      const { valueChart } = await import("/js/charts.js");
      const box = document.createElement("div");
      box.id = "hover-box";
      box.style.cssText = "width:600px;height:260px;position:relative";
      const canvas = document.createElement("canvas");
      box.append(canvas);
      document.getElementById("page").prepend(box);
      window.scrollTo(0, 0);
      window.hoverChart = valueChart(canvas, [["2026-12-16", 10000000, 10000000], ["2026-12-17", 10050000, 10000000],
        ["2026-12-18", 9980000, 10000000]]);
    });
    // Where on the screen a point between day `from` and the next one lies, `t` of the way, at
    // `height` of the plot from its top: the pointer is over the plot, not on the line.
    const spot = (from, t, height) => page.evaluate(([i, f, v]) => {
      const c = window.hoverChart, rect = c.canvas.getBoundingClientRect(), pts = c.getDatasetMeta(0).data;
      const x = pts[i].x + (pts[i + 1].x - pts[i].x) * f;
      return { x: rect.left + x, y: rect.top + c.chartArea.top + (c.chartArea.bottom - c.chartArea.top) * v };
    }, [from, t, height]);
    // The tooltip shown and the points drawn as hovered, once the chart has handled the move.
    const seen = () => page.evaluate(() => new Promise((res) => requestAnimationFrame(() => requestAnimationFrame(() => {
      const c = window.hoverChart;
      res({ title: c.tooltip.opacity > 0 ? c.tooltip.title : [],
        marked: c.getActiveElements().map((a) => [a.datasetIndex, a.index, a.element.options.radius > 0]) });
    }))));
    const days = ["12월 16일", "12월 17일", "12월 18일"];
    for (const [from, t, height, nearest] of [[0, 0.4, 0.05, 0], [0, 0.6, 0.95, 1], [1, 0.45, 0.5, 1], [1, 0.55, 0.05, 2]]) {
      const pos = await spot(from, t, height);
      await page.mouse.move(pos.x, pos.y);
      assert.deepEqual(await seen(), { title: [days[nearest]], marked: [[0, nearest, true], [1, nearest, true]] },
        `${t} of the way from ${days[from]}, ${height} down the plot`);
    }
    // The last day's point lies on the plot's right edge and is drawn whole all the same: its
    // right side, three pixels out, is painted as opaquely as its left.
    const sides = await page.evaluate(() => {
      const c = window.hoverChart, p = c.getDatasetMeta(0).data[2], r = c.currentDevicePixelRatio;
      const alpha = (dx) => c.ctx.getImageData(Math.round((p.x + dx) * r), Math.round(p.y * r), 1, 1).data[3];
      return [alpha(-3), alpha(3)];
    });
    assert.ok(sides[0] > 200 && sides[1] > 200, "the last day's point, left and right: " + sides.join(", "));
    await page.mouse.move(0, 0);
    await page.evaluate(() => {
      window.hoverChart.destroy();
      delete window.hoverChart;
      document.getElementById("hover-box").remove();
    });
  });

  it("lays out the dashboard, the presets and the text fields at 1080 px and uses a wide window", async () => {
    const { page } = at.view;
    await page.setViewportSize({ width: WIDTH, height: 720 });
    await showPage(page, "dashboard");
    const names = await page.$$eval("table.alloc .asset-name", (els) => els.map((e) => [e.textContent, e.getClientRects().length, e.getBoundingClientRect().height]));
    assert.ok(names.length > 0);
    for (const [name, , height] of names) assert.ok(height < 30, name + " takes " + height + " px");
    await showPage(page, "strategy");
    const cards = await page.$eval("#picks .cards", (g) => {
      const box = g.getBoundingClientRect();
      const row = [...g.children].filter((c) => Math.abs(c.getBoundingClientRect().top - g.children[0].getBoundingClientRect().top) < 1);
      return { width: box.width, used: row.reduce((s, c) => s + c.getBoundingClientRect().width, 0) };
    });
    assert.ok(cards.used > cards.width * 0.9, JSON.stringify(cards));
    for (const name of ["settings", "strategy", "harvest"]) {
      await showPage(page, name);
      assert.deepEqual(await cutPlaceholders(page), [], name);
    }
    await page.setViewportSize({ width: 1600, height: 900 });
    for (const name of ["dashboard", "portfolio"]) {
      await showPage(page, name);
      const right = await page.$eval("#page", (p) => p.getBoundingClientRect().right);
      assert.ok(1600 - right < 80, name + ": the page ends at " + right + " px");
      await shot(page, "wide-" + name);
    }
    await page.setViewportSize({ width: WIDTH, height: 720 });
  });

  it("keeps outside names apart from the figures beside them and within the table", async () => {
    const { page } = at.view;
    // A firm's holding whose name carries an unbalanced right-to-left override and is very long.
    const name = "\u202E삼성" + "가".repeat(20000);
    await page.route("**/api/portfolio", async (route) => {
      const res = await route.fetch();
      const body = await res.json();
      body.rows = [{ ...body.rows[0], code: "100015", name }, ...body.rows.slice(1)];
      await route.fulfill({ response: res, json: body });
    });
    await showPage(page, "dashboard");  // the page shown last: a visit draws it anew
    await showPage(page, "portfolio");
    const seen = await page.evaluate(() => {
      const table = document.getElementById("holdings");
      const code = table.querySelector("tbody tr td:nth-child(2) small").firstChild;
      const range = document.createRange();
      const xs = [];
      for (let i = 1; i < code.data.length; i++) {
        range.setStart(code, i);
        range.setEnd(code, i + 1);
        xs.push(range.getBoundingClientRect().left);
      }
      return { table: table.getBoundingClientRect().width, page: document.getElementById("page").getBoundingClientRect().width,
        code: code.data, xs };
    });
    await page.unroute("**/api/portfolio");
    assert.equal(seen.code, " 100015");
    assert.ok(seen.table <= seen.page, JSON.stringify({ table: seen.table, page: seen.page }));
    for (let i = 1; i < seen.xs.length; i++) assert.ok(seen.xs[i] > seen.xs[i - 1], "the code reads left to right: " + seen.xs.join(" "));
    await shot(page, "outside-name");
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
