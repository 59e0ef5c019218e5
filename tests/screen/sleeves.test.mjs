// The four sleeve pages in headless Chromium: on the trial account each says why it cannot be
// used; on accounts at the firm's stand-in they are switched on from their forms and show what
// they hold, refusals come back as the program's sentences, switching off needs the typed word,
// and a firm's message with markup in it stays text.
import { describe, it, after } from "node:test";
import assert from "node:assert/strict";
import { readFileSync, writeFileSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { skip, LIMIT_MS, showDrawn, serverAndPage, shot, brokenWords, cutPlaceholders } from "./browser.mjs";

// The key the test server's OpenDART stand-in knows.
const DART_KEY = "0123456789abcdef0123456789abcdef01234567";

// The window's narrowest width: the pages are looked at where words are likeliest to break.
const WIDTH = 1080;

// A screenshot of a page that breaks no Korean word across two lines and cuts no field's
// example text.
async function look(page, name) {
  assert.deepEqual(await brokenWords(page), [], name + ": words split across lines");
  assert.deepEqual(await cutPlaceholders(page), [], name + ": example texts cut off");
  await shot(page, name);
}

async function showPage(page, name) {
  await showDrawn(page, name);
  assert.doesNotMatch(await page.textContent("#page"), /\[object |undefined|NaN/, name);
}

// Sets the main profile up at the stand-in with `env` and reloads into its dashboard.
async function setUp(page, env) {
  await page.setViewportSize({ width: WIDTH, height: 840 });
  const r = await page.evaluate((e) => window.pavo.call("finish_setup", {
    env: e, strategy: { m: 1, booster: false, safe: false }, appkey: "PSabcdefghijklmnopqrstuvwxyz0123456",
    appsecret: "secret".repeat(30), account: "12345678-01", amount: 10000000, start: "later", broker: "kis" }), env);
  assert.equal(r.ok, true, JSON.stringify(r));
  await page.reload();
  await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: LIMIT_MS });
}

// Fills the form's fields ({selector: text}), presses `button` and waits for `status` to end.
async function submit(page, fields, button, status) {
  for (const [sel, text] of Object.entries(fields)) await page.fill(sel, text);
  await page.click(button);
  await page.waitForSelector(`${status}.ok, ${status}.error`, { timeout: LIMIT_MS });
  return { ok: await page.$eval(status, (el) => el.classList.contains("ok")), text: await page.textContent(status) };
}

// The switch-off dialog of `button`: a wrong word is refused with the dialog left open, the
// word with blanks around it is taken and the page drawn again says so in `status`.
async function switchOff(page, button, status) {
  await page.click(button);
  await page.fill(".dialog .confirm-input", "꺼");
  await page.click(".dialog .btn.danger");
  await page.waitForSelector(".dialog .dialog-msg.error");
  assert.equal(await page.textContent(".dialog .dialog-msg"), "확인 문구가 맞지 않습니다.");
  await page.fill(".dialog .confirm-input", " 끄기 ");
  await page.click(".dialog .btn.danger");
  await page.waitForSelector(".dialog", { state: "detached", timeout: LIMIT_MS });
  await page.waitForFunction((sel) => /^끄는 중입니다/.test(document.querySelector(sel)?.textContent), status, { timeout: LIMIT_MS });
}

describe("the sleeve pages on the trial account", { skip }, () => {
  const at = serverAndPage();

  it("say on every page why the sleeve cannot be used", async () => {
    const { page } = at.view;
    await page.setViewportSize({ width: WIDTH, height: 840 });
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    const cases = [
      ["harvest", "체험 계좌에서는 배당 모멘텀을 쓸 수 없습니다(체험 계좌는 올웨더만 운용합니다)."],
      ["surprise", "체험 계좌에서는 서프라이즈를 쓸 수 없습니다."],
      ["futures", "체험 계좌에서는 선물 부스터를 쓸 수 없습니다."],
      ["overlay", "공격형은 실전 계좌만 됩니다(해외선물은 한국투자증권 모의투자 API가 없습니다)."],
    ];
    for (const [name, sentence] of cases) {
      await showPage(page, name);
      assert.equal(await page.textContent("#sleeve-unavailable"), sentence, name);
      assert.equal(await page.$("#page .btn.primary"), null, name + ": no form to fill");
      await look(page, "sleeve-" + name + "-trial");
    }
  });
});

describe("the sleeve pages on a mock account at the firm's stand-in", { skip }, () => {
  const at = serverAndPage(["--sleeves", "1", "--surprise-thresh", "0.05"]);

  it("switches dividend momentum on after refusing a small or unreadable amount, and shows what it bought", async () => {
    const { page } = at.view;
    await setUp(page, "mock");
    await showPage(page, "harvest");
    assert.equal(await page.textContent("#sleeve-state"), "꺼짐");
    const refused = [
      ["999,999", "배당 모멘텀 운용 금액은 1,000,000원 이상이어야 합니다."],
      ["1e300", /너무 큽니다/],
      ["백만", /숫자로 넣어 주세요/],
    ];
    for (const [amount, sentence] of refused) {
      const r = await submit(page, { "#harvest-amount-new": amount }, "#harvest-on", "#harvest-status");
      assert.equal(r.ok, false, amount);
      if (typeof sentence === "string") assert.equal(r.text, sentence);
      else assert.match(r.text, sentence);
    }
    // The shipped backtest figures: a table of every choice, and those of the one chosen.
    const presets = JSON.parse(readFileSync(path.join(process.env.PAVO_RESOURCES || ".", "harvest_presets.json"), "utf8"));
    const minus = (v) => (v < 0 ? "−" : "") + Math.abs(v).toFixed(1) + "%";
    const chosen = (key) => {
      const f = presets.combos[key];
      return "고른 설정: 연 " + minus(f.cagr) + " · 최대 낙폭 " + minus(f.mdd) + " · 최악의 해 " + minus(f.worst_year) + " (" + f.worst_year_at + "년)";
    };
    assert.equal(await page.$$eval("#harvest-preset-table tbody tr", (els) => els.length), 4);
    // The figures start from 2012-08-31's close: their first month, as the presets say, is September.
    assert.match(await page.textContent("#harvest-presets"), /2012년 9월부터 2025년 12월까지 /);
    assert.equal(await page.textContent("#harvest-preset-figures"), chosen("mom_m1_g0"));
    await page.selectOption("#harvest-m", "0.75");
    await page.check("#harvest-guard");
    assert.equal(await page.textContent("#harvest-preset-figures"), chosen("mom_m0.75_g1"));
    await page.selectOption("#harvest-m", "1");
    await page.uncheck("#harvest-guard");
    await page.selectOption("#harvest-mode", "hold");
    assert.equal(await page.textContent("#harvest-preset-figures"), chosen("hold_m1_g0"));
    await look(page, "sleeve-harvest-off");
    const r = await submit(page, { "#harvest-amount-new": "2,000,000" }, "#harvest-on", "#harvest-status");
    assert.equal(r.text, "켰습니다. 지금 반영합니다.");
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.match(await page.textContent("#harvest-dates"), /다음 판단 \d{1,2}월 \d{1,2}일/);

    // The engine's thread buys in its own time; the page is asked again until it shows that.
    const end = Date.now() + LIMIT_MS;
    while (!(await page.$("#harvest-rows tbody tr"))) {
      assert.ok(Date.now() < end, await page.textContent("#page"));
      await page.waitForTimeout(300);
      await showPage(page, "harvest");
    }
    assert.match(await page.textContent("#harvest-rows"), /PLUS 고배당주/);
    assert.match(await page.textContent("#harvest-equity"), /^[\d,]+원$/);
    await look(page, "sleeve-harvest-on");

    await switchOff(page, "#harvest-off", "#harvest-status");
    // Trading hours: the sale may already have run and the sleeve reported itself off.
    assert.match(await page.textContent("#sleeve-state"), /^(정리 중|꺼짐)$/);
    await look(page, "sleeve-harvest-closing");
  });

  it("switches the surprise sleeve on only with a key OpenDART knows, and off with the word", async () => {
    const { page } = at.view;
    await showPage(page, "surprise");
    assert.equal(await page.textContent("#sleeve-state"), "꺼짐");
    await look(page, "sleeve-surprise-off");
    const wrong = await submit(page, { "#surprise-amount": "3000000", "#surprise-dart-key": "not-a-key" }, "#surprise-on", "#surprise-status");
    assert.equal(wrong.ok, false);
    assert.match(wrong.text, /\S/);
    const r = await submit(page, { "#surprise-amount": "3,000,000", "#surprise-dart-key": DART_KEY }, "#surprise-on", "#surprise-status");
    assert.equal(r.ok, true, r.text);
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.match(await page.textContent("#page"), /아직 산 종목이 없습니다/);
    await look(page, "sleeve-surprise-on");
    await switchOff(page, "#surprise-off", "#surprise-status");
  });

  it("checks each futures leg's account and switches the dollar leg on", async () => {
    const { page } = at.view;
    await showPage(page, "futures");
    await look(page, "sleeve-futures-off");
    const refused = [
      [{ "#futures-fx-account": "12345678-08", "#futures-fx-amount": "20000000" }, "달러 계좌는 숫자 10자리이고 끝 두 자리가 03이어야 합니다."],
      [{ "#futures-fx-account": "12345678-03", "#futures-fx-amount": "19999999" }, "달러 운용 금액은 20,000,000원 이상이어야 계약 단위로 나눠집니다."],
      [{ "#futures-fx-account": "", "#futures-fx-amount": "", "#futures-bond-account": "87654321-08", "#futures-bond-amount": "20000000" },
        "해외선물은 한국투자증권 모의투자 API가 없어 실전 계좌로만 됩니다."],
      [{ "#futures-bond-account": "", "#futures-bond-amount": "" }, "달러 또는 미국채 중 하나는 계좌와 금액을 넣어 주세요."],
    ];
    for (const [fields, sentence] of refused) {
      const r = await submit(page, fields, "#futures-on", "#futures-status");
      assert.deepEqual(r, { ok: false, text: sentence });
    }
    await page.fill("#futures-fx-account", "1234-5678-03");
    await page.click("#futures-fx-account ~ button");
    await page.waitForFunction(() => /예탁금/.test(document.getElementById("futures-fx-account-check").textContent), null, { timeout: LIMIT_MS });
    assert.match(await page.textContent("#futures-fx-account-check"), /^예탁금 150,000,000원/);
    const r = await submit(page, { "#futures-fx-amount": "20,000,000" }, "#futures-on", "#futures-status");
    assert.equal(r.ok, true, r.text);
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.match(await page.textContent("#page"), /계좌\*+5678-03운용 금액20,000,000원/);
    await look(page, "sleeve-futures-on");

    // The aggressive levels share the futures accounts and need a real account besides.
    await showPage(page, "overlay");
    assert.equal(await page.textContent("#sleeve-unavailable"), "공격형은 실전 계좌만 됩니다(해외선물은 한국투자증권 모의투자 API가 없습니다).");

    await showPage(page, "futures");
    await switchOff(page, "#futures-off", "#futures-status");
    assert.match(await page.textContent("#sleeve-state"), /^(정리 중|꺼짐)$/);
  });
});

describe("the surprise page without a signal threshold", { skip }, () => {
  const at = serverAndPage(["--sleeves", "1"]);

  it("says it would buy nothing and offers no switch-on", async () => {
    const { page } = at.view;
    await setUp(page, "mock");
    await showPage(page, "surprise");
    assert.equal(await page.textContent("#sleeve-state"), "꺼짐");
    assert.equal(await page.textContent("#surprise-not-ready"),
      "신호 기준값(thresh)이 surprise.json의 params에 저장되어 있지 않습니다. 기준값이 저장되기 전에는 아무 종목도 사지 않으므로 켤 수 없습니다.");
    assert.equal(await page.$("#surprise-on"), null);
    await look(page, "sleeve-surprise-not-ready");
  });
});

describe("the surprise page while the sleeve winds down", { skip }, () => {
  const at = serverAndPage(["--sleeves", "1", "--surprise-held", "100010"]);

  it("shows 정리 중 while it holds a stock and 꺼짐 once the closing auction sold it", async () => {
    const { page } = at.view;
    await setUp(page, "mock");
    await showPage(page, "surprise");
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.match(await page.textContent("#surprise-rows"), /보유회사/);
    await switchOff(page, "#surprise-off", "#surprise-status");
    assert.equal(await page.textContent("#sleeve-state"), "정리 중");
    assert.equal(await page.textContent("#surprise-closing"), "끄는 중입니다. 새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다.");
    assert.equal(await page.$("#surprise-off"), null, "no second switch-off");
    assert.equal(await page.$("#surprise-on"), null, "no switch-on while it sells");
    await look(page, "sleeve-surprise-closing");

    // 14:45 to the closing auction at 15:20: the stock is due today and is sold there.
    await at.server.advance(36 * 60);
    const end = Date.now() + LIMIT_MS;
    while ((await page.textContent("#sleeve-state")) !== "꺼짐") {
      assert.ok(Date.now() < end, await page.textContent("#page"));
      await page.waitForTimeout(300);
      await showPage(page, "surprise");
    }
    assert.ok(await page.$("#surprise-on"), "switched on again from the form");
    await look(page, "sleeve-surprise-wound-down");
  });
});

describe("the aggressive levels on a real account at the firm's stand-in", { skip }, () => {
  const FIRM_TEXT = '<b id="bold">계좌</b> 조회 불가 <img src=x onerror="document.title=\'hit\'">';
  const at = serverAndPage(["--sleeves", "1", "--futures-message", FIRM_TEXT]);

  it("shows a firm's message with markup in it as text", async () => {
    const { page } = at.view;
    await setUp(page, "real");
    // A preset's refusal sends the investor to the settings to connect the futures accounts.
    await showPage(page, "settings");
    await page.click("#settings-overlay");
    await page.waitForFunction(() => document.body.dataset.shown === "overlay", null, { timeout: LIMIT_MS });
    await showPage(page, "futures");
    await page.fill("#futures-fx-account", "1234567803");
    await page.click("#futures-fx-account ~ button");
    await page.waitForSelector("#futures-fx-account-check.error", { timeout: LIMIT_MS });
    assert.ok((await page.textContent("#futures-fx-account-check")).includes(FIRM_TEXT));
    assert.equal(await page.$("#futures-fx-account-check *"), null, "no element made from the firm's text");
    assert.notEqual(await page.title(), "hit");
  });

  it("refuses amounts that do not add up, asks for the drawdown consent and switches on", async () => {
    const { page } = at.view;
    await showPage(page, "overlay");
    assert.equal(await page.textContent("#sleeve-state"), "꺼짐");
    assert.equal(await page.$$eval("#overlay-levels .card", (els) => els.length), 3);
    assert.ok((await page.$$("#overlay-prep li")).length > 0, "the futures-account guide");
    const accounts = { "#overlay-dom-account": "12345678-03", "#overlay-ovs-account": "87654321-08" };
    const refused = [
      [{ ...accounts, "#overlay-dom-amount": "", "#overlay-ovs-amount": "" }, "국내 선물 계좌(원)와 해외 선물 계좌(달러)에 넣어 둔 금액을 둘 다 넣어 주세요."],
      [{ ...accounts, "#overlay-dom-account": "12345678-08", "#overlay-dom-amount": "60000000", "#overlay-ovs-amount": "40000" },
        "국내 선물 계좌는 숫자 10자리이고 끝 두 자리가 03이어야 합니다."],
      [{ ...accounts, "#overlay-dom-amount": "200,000,000", "#overlay-ovs-amount": "40000" },
        "국내 선물 계좌 평가액(150,000,000원)이 넣기로 한 금액보다 적습니다. 먼저 입금해 주세요."],
      [{ ...accounts, "#overlay-dom-amount": "60000000", "#overlay-ovs-amount": "40000" }, /^공격형은 주식 계좌 PAVO 몫과 선물 계좌 금액을 합쳐 200,000,000원 이상이어야 합니다\(지금 [\d,]+원\)/],
    ];
    for (const [fields, sentence] of refused) {
      const r = await submit(page, fields, "#overlay-on", "#overlay-status");
      assert.equal(r.ok, false, JSON.stringify(fields));
      if (typeof sentence === "string") assert.equal(r.text, sentence);
      else assert.match(r.text, sentence);
    }
    const p = await submit(page, { "#overlay-dom-amount": "140,000,000", "#overlay-ovs-amount": "50,000" }, "#overlay-preview-go", "#overlay-preview-status");
    assert.equal(p.ok, true, p.text);
    assert.ok((await page.$$("#overlay-preview tbody tr")).length > 0);
    await look(page, "sleeve-overlay-preview");

    await page.click("#overlay-on");
    await page.waitForSelector(".dialog.consent", { timeout: LIMIT_MS });
    await page.check(".dialog.consent .consent-check");
    await page.click(".dialog.consent .btn.primary");
    await page.waitForSelector("#overlay-status.ok, #overlay-status.error", { timeout: LIMIT_MS });
    assert.match(await page.textContent("#overlay-status"), /^켰습니다/);
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.ok((await page.$$("#overlay-rows tbody tr")).length > 0);
    await look(page, "sleeve-overlay-on");

    // The booster shares the futures accounts: its page says it cannot be switched on.
    await showPage(page, "futures");
    assert.equal(await page.textContent("#futures-blocked"), "공격형 배수를 쓰는 동안에는 선물 부스터를 켤 수 없습니다(같은 선물 계좌·종목을 씁니다).");

    await showPage(page, "overlay");
    await switchOff(page, "#overlay-off", "#overlay-status");
    await look(page, "sleeve-overlay-off");
  });
});

describe("the one-click presets on the strategy page of a mock account", { skip }, () => {
  // The shipped presets and one at an aggressive level, which needs the futures accounts first.
  const picks = JSON.parse(readFileSync(path.join(process.env.PAVO_RESOURCES || ".", "picks.json"), "utf8"));
  picks.max.push({ key: "x3", name: "공격 3배", desc: "올웨더 3배 · 안전판 켬.", aw: { m: 3, booster: false, safe: true },
    dm: null, mdd: -30.1, worst_year: -12.5, worst_year_at: "2022" });
  const dir = mkdtempSync(path.join(tmpdir(), "pavo-picks-"));
  const file = path.join(dir, "picks.json");
  writeFileSync(file, JSON.stringify(picks));
  const at = serverAndPage(["--sleeves", "1", "--picks", file]);
  after(() => rmSync(dir, { recursive: true, force: true }));

  const choose = async (page, key) => {
    await page.click(`#picks .card[data-pick="${key}"]`);
    await page.waitForSelector("#pick-status.ok, #pick-status.error, .dialog.consent", { timeout: LIMIT_MS });
  };

  it("shows each preset's figures, refuses what the program refuses, and applies one later and one now", async () => {
    const { page } = at.view;
    await setUp(page, "mock");
    await showPage(page, "strategy");
    assert.equal(await page.$$eval("#picks .card", (els) => els.length), 7);
    const basic = await page.textContent('#picks .card[data-pick="basic"]');
    assert.match(basic, /기본형/);
    assert.match(basic, /백테스트 최대 낙폭 −8\.8%/);
    assert.match(basic, /최악의 해 −1\.0% \(2022년\)/);

    await choose(page, "x3");
    assert.equal(await page.textContent("#pick-status"), "공격형은 설정 → 공격형 배수에서 선물 계좌를 먼저 연결해야 고를 수 있습니다.");
    assert.equal(await page.$(".dialog"), null, "a refusal comes before the consent");

    await choose(page, "basic");
    assert.equal(await page.textContent("#pick-status"), "'기본형' 조합으로 바꿨습니다. 다음 리밸런싱 때 새 전략을 반영합니다.");
    assert.ok(await page.$('#picks .card.on[data-pick="basic"]'), "the applied preset is marked as the current one");

    // A preset from strength 2 up asks for its own drawdown consent; refused, nothing changes.
    await choose(page, "dm_growth");
    assert.match(await page.textContent(".dialog.consent .consent-text"), /^선택한 '배당 반반 성장형'의 백테스트 최대 낙폭은 −22\.7%입니다\. /);
    await look(page, "strategy-pick-consent");
    await page.click(".dialog.consent .btn.ghost");
    await page.waitForSelector("#pick-status.error");
    assert.equal(await page.textContent("#pick-status"), "최대 낙폭을 확인하지 않아 저장하지 않았습니다.");

    await page.check("#pick-apply-now");
    await choose(page, "dm_growth");
    await page.check(".dialog.consent .consent-check");
    await page.click(".dialog.consent .btn.primary");
    await page.waitForSelector("#pick-status.ok", { timeout: LIMIT_MS });
    assert.equal(await page.textContent("#pick-status"), "'배당 반반 성장형' 조합으로 바꿨습니다. 지금 새 전략으로 비중을 맞춥니다.");
    assert.ok(await page.$('#picks .card.on[data-pick="dm_growth"]'), "the applied preset is marked as the current one");
    await look(page, "strategy-picks");

    // Its dividend-momentum half switched the sleeve on, paired with the all-weather.
    await showPage(page, "harvest");
    assert.equal(await page.textContent("#sleeve-state"), "켜짐");
    assert.match(await page.textContent("#page"), /올웨더와 반반예/);
  });
});
