// The first-run wizard in headless Chromium: a firm's refusal shown as text, the guide's QR
// codes and public-address lookup, and the drawdown consent before a strength of 2.
import { describe, it } from "node:test";
import assert from "node:assert/strict";
import { skip, LIMIT_MS, serverAndPage, shot, startServer, brokenWords } from "./browser.mjs";

async function toKeys(page, broker) {
  await page.click(`button[data-broker="${broker}"]`);
  await page.click(".setup .btn.primary");
  await page.waitForSelector("#test-connection");
}

async function fillKeys(page) {
  await page.fill('input[name="appkey"]', "PSabcdefghijklmnopqrstuvwxyz0123456");
  await page.fill('input[name="appsecret"]', "secret".repeat(30));
  await page.fill('input[name="account"]', "12345678-01");
}

describe("a firm's message", { skip }, () => {
  const HOSTILE = '<img src=x onerror="window.__pavoHit=1">';
  const at = serverAndPage(["--firm-message", HOSTILE]);

  it("is shown as text, never as markup", async () => {
    const { page } = at.view;
    await shot(page, "setup-welcome");
    await page.click("#start-real");
    await shot(page, "setup-firm");
    await toKeys(page, "kis");
    await fillKeys(page);
    await page.waitForSelector("img.qr", { timeout: LIMIT_MS });
    await shot(page, "setup-guide");
    await page.click("#test-connection");
    await page.waitForSelector("#test-status.error", { timeout: LIMIT_MS });
    assert.ok((await page.textContent("#test-status")).includes(HOSTILE), await page.textContent("#test-status"));
    assert.equal(await page.$("#test-status img"), null);
    assert.equal(await page.evaluate(() => window.__pavoHit), undefined);
    await shot(page, "setup-firm-message");
  });

  it("forgets a test's answer once the keys are edited", async () => {
    const { page } = at.view;
    assert.equal(await page.isVisible("#test-status.error"), true);
    await page.fill('input[name="appkey"]', "PSabcdefghijklmnopqrstuvwxyz0123457");
    assert.equal(await page.textContent("#test-status"), "");
    assert.equal(await page.$("#test-status.error"), null);
  });

  it("starts another firm from empty key fields and looks up the public address there", async () => {
    const { page } = at.view;
    await page.click(".setup .btn.ghost");  // back to the firms
    await toKeys(page, "kiwoom");
    const values = await page.$$eval(".setup input", (els) => els.map((e) => e.value));
    assert.deepEqual(values, ["", "", ""], "the keys typed for the other firm");
    await page.click(".ip-row button");
    await page.waitForSelector(".ip-value", { timeout: LIMIT_MS });
    assert.equal(await page.textContent(".ip-value"), "203.0.113.7");
  });
});

describe("the wizard's strategy step", { skip }, () => {
  const at = serverAndPage();

  it("goes on to the amount only after the drawdown consent of strength 2", async () => {
    const { page } = at.view;
    await page.click("#start-real");
    await toKeys(page, "kis");
    await fillKeys(page);
    await page.click("#test-connection");
    await page.waitForSelector("#test-status.ok", { timeout: LIMIT_MS });
    await page.click(".setup .btn.primary:has-text('다음')");
    // The booster acts only up to strength 1: above it the box cannot be ticked and says why.
    await page.click('button[data-m="1"]');
    assert.equal(await page.isDisabled('input[name="booster"]'), false);
    assert.equal(await page.$("#booster-note"), null);
    await page.check('input[name="booster"]');
    await page.click('button[data-m="2"]');
    assert.equal(await page.isDisabled('input[name="booster"]'), true);
    assert.equal(await page.isChecked('input[name="booster"]'), false);
    assert.equal(await page.textContent("#booster-note"), "부스터는 강도 1배 이하에서만 작동합니다.");
    await shot(page, "setup-strategy");
    await page.click("#strategy-next");
    await page.waitForSelector(".dialog.consent");
    assert.match(await page.textContent(".consent-text"), /^선택한 강도 2배( \+ 안전판)?의 백테스트 최대 낙폭은 −\d+\.\d%입니다\./);
    assert.equal(await page.isDisabled(".dialog.consent .btn.primary"), true, "agreeing needs the tick");
    await page.click(".dialog.consent .btn.ghost");
    assert.equal(await page.$("#finish-setup"), null, "no consent, no next step");

    await page.click("#strategy-next");
    await page.check(".dialog.consent .consent-check");
    await page.click(".dialog.consent .btn.primary");
    await page.waitForSelector("#finish-setup");
    await shot(page, "setup-amount");
    await page.click("#finish-setup");
    await page.waitForFunction(() => document.body.dataset.page === "dashboard", null, { timeout: LIMIT_MS });
  });
});

describe("the wizard's OpenDART key for the earnings-surprise sleeve", { skip }, () => {
  // The key the test server's OpenDART stand-in knows.
  const DART_KEY = "0123456789abcdef0123456789abcdef01234567";
  const at = serverAndPage(["--sleeves", "1", "--surprise-thresh", "0.05"]);

  const checkKey = async (page, key) => {
    await page.fill('input[name="dart_key"]', key);
    await page.click("#test-dart");
    await page.waitForSelector("#dart-status.ok, #dart-status.error", { timeout: LIMIT_MS });
    return { ok: await page.$eval("#dart-status", (el) => el.classList.contains("ok")), text: await page.textContent("#dart-status") };
  };

  it("checks the key with OpenDART, says OpenDART's refusal, and starts the sleeve with the set-up", async () => {
    const { page } = at.view;
    await page.setViewportSize({ width: 1080, height: 840 });
    await page.click("#start-real");
    await toKeys(page, "kis");
    await fillKeys(page);
    await page.click("#test-connection");
    await page.waitForSelector("#test-status.ok", { timeout: LIMIT_MS });
    await page.click(".setup .btn.primary:has-text('다음')");
    await page.click('button[data-m="1"]');
    await page.click("#strategy-next");
    await page.waitForSelector("#setup-surprise");
    await page.fill('input[name="amount"]', "5,000,000");
    await page.fill('input[name="surprise_amount"]', "3,000,000");

    const refused = [
      ["short", "DART 인증키(40자리)를 넣어 주세요."],
      ["f".repeat(40), "등록되지 않은 DART 인증키입니다."],
    ];
    for (const [key, sentence] of refused) assert.deepEqual(await checkKey(page, key), { ok: false, text: sentence }, key);
    // Another key is not covered by the last answer.
    await page.fill('input[name="dart_key"]', DART_KEY);
    assert.equal(await page.textContent("#dart-status"), "");
    assert.deepEqual(await checkKey(page, " " + DART_KEY + " "), { ok: true, text: "확인했습니다. 이 인증키로 공시를 읽습니다." });
    assert.deepEqual(await brokenWords(page), [], "words split across lines");
    await shot(page, "setup-surprise");

    await page.click("#finish-setup");
    await page.waitForFunction(() => document.body.dataset.page === "dashboard", null, { timeout: LIMIT_MS });
    const info = await page.evaluate(() => window.pavo.call("surprise_info"));
    assert.equal(info.enabled, true, JSON.stringify(info));
  });
});

describe("the test server's bridge", { skip }, () => {
  it("refuses deeply nested arguments with an answer and keeps running", async () => {
    const server = await startServer();
    try {
      const post = async (name, body) => fetch(`${server.base}/api/${name}`, { method: "POST", body });
      const deep = await post("mdd_consent", "[".repeat(40000) + "]".repeat(40000));
      assert.equal(deep.status, 200);
      assert.deepEqual(await deep.json(), { ok: false, error: "화면 요청이 너무 깊게 겹쳐 있어 처리하지 않았습니다." });
      assert.equal((await (await post("my_ip", "[]")).json()).ok, true);
    } finally {
      await server.close();
    }
  });
});

describe("leaving the trial account", { skip }, () => {
  const at = serverAndPage();

  it("asks first, and goes back to the welcome only once the investor agreed", async () => {
    const { page } = at.view;
    await page.click("#start-demo");
    await page.waitForSelector("#status-text", { timeout: LIMIT_MS });
    await page.click('#nav button[data-page="settings"]');
    await page.waitForSelector("#leave-demo", { timeout: LIMIT_MS });
    await page.click("#leave-demo");
    await page.waitForSelector(".dialog.ask");
    assert.equal(await page.textContent(".dialog.ask h3"), "체험 계좌를 끝낼까요?");
    await shot(page, "leave-demo");
    await page.click(".dialog.ask .btn.ghost");
    assert.equal(await page.$(".dialog"), null);
    assert.equal(await page.isVisible("#leave-demo"), true, "still in the trial account");
    assert.equal(await page.isHidden("#nav"), false);

    await page.click("#leave-demo");
    await page.click(".dialog.ask .btn.primary");
    await page.waitForSelector("#start-demo", { timeout: LIMIT_MS });
    assert.equal(await page.isHidden("#nav"), true);
  });
});

describe("a wait that runs out", { skip }, () => {
  const at = serverAndPage();

  it("tells what the test server reported", async () => {
    const { page } = at.view;
    // A call the program refuses with an error it logs, then a wait for a screen that never comes.
    await page.evaluate(() => window.pavo.call("calendar", 1, 13));
    const e = await page.waitForSelector("#never-drawn", { timeout: 200 }).then(() => null, (x) => x);
    assert.ok(e, "the wait ran out");
    assert.match(e.message, /the test server reported:\n.*api calendar: 달력의 연도나 월이 올바르지 않습니다/);
  });
});
