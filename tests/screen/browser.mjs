// What every screen test needs: the test server (serve.cc) on a fresh data folder, headless
// Chromium from the system, a page whose console errors and outside requests are collected,
// and screenshots under the build folder.
import { before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";

const CHROMIUM = process.env.PAVO_CHROMIUM || "/usr/bin/chromium";
const SERVE = process.env.PAVO_SERVE;
const UI = process.env.PAVO_UI;
const RESOURCES = process.env.PAVO_RESOURCES;
const SHOTS = process.env.PAVO_SHOTS || path.join(tmpdir(), "pavo-screen-shots");

const HAVE_CHROMIUM = existsSync(CHROMIUM);
if (!HAVE_CHROMIUM) console.log(`SKIP: no chromium at ${CHROMIUM}; install Debian's chromium package to run the screen tests`);
// The describe option: skipped only when there is no browser to drive.
export const skip = HAVE_CHROMIUM ? false : "no chromium";

// A bounded wait for the page or the engine's thread; the limit only keeps a broken screen
// from hanging the run, and is far above what a sound screen needs under ASan on a busy machine.
export const LIMIT_MS = 120000;

// Opens a page from the menu and waits until this visit has drawn it. The mark of the page
// drawn last is cleared first: opening the page already shown would otherwise count as drawn
// at once, while the new visit still shows "불러오는 중…".
export async function showDrawn(page, name) {
  await page.evaluate(() => delete document.body.dataset.shown);
  await page.click(`#nav button[data-page="${name}"]`);
  await page.waitForFunction((p) => document.body.dataset.shown === p, name, { timeout: LIMIT_MS });
}

export async function startServer(extra = []) {
  assert.ok(SERVE && UI && RESOURCES, "PAVO_SERVE, PAVO_UI and PAVO_RESOURCES are set by CTest");
  const home = mkdtempSync(path.join(tmpdir(), "pavo-screen-"));
  mkdirSync(path.join(home, "Downloads"));
  // HOME is the data folder too, so that a log export lands in its Downloads folder.
  const child = spawn(SERVE, ["--ui", UI, "--pavo", RESOURCES, "--home", home, ...extra],
    { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, HOME: home } });
  // The server's log goes on to the test's output and its warnings and errors are kept: a wait
  // that runs out tells them, since the cause of a screen that never moves on is often there.
  const reported = [];
  let partial = "";
  child.stderr.on("data", (d) => {
    process.stderr.write(d);
    const lines = (partial + d).split("\n");
    partial = lines.pop();
    for (const l of lines) if (/\b(ERROR|WARNING)\b/.test(l)) reported.push(l.trim());
  });
  const port = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const m = out.match(/PORT (\d+)/);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error("test server ended with " + code)));
  });
  return {
    base: `http://127.0.0.1:${port}`,
    home,
    reported,
    // Moves the server's simulated clock forward.
    async advance(seconds) {
      const res = await fetch(`http://127.0.0.1:${port}/test/advance`, { method: "POST", body: String(seconds) });
      assert.equal(res.status, 200);
    },
    async close() {
      const ended = new Promise((res) => child.on("exit", (code, signal) => res({ code, signal })));
      child.stdin.end();  // the server runs until its standard input closes
      const end = await ended;
      rmSync(home, { recursive: true, force: true });
      // A clean stop: under the sanitizer build a leak or a bad access ends it otherwise.
      assert.deepEqual(end, { code: 0, signal: null }, "the test server's end");
    },
  };
}

let browser = null;
before(async () => {
  if (!HAVE_CHROMIUM) return;
  const { chromium } = await import("playwright-core").catch((e) => {
    throw new Error("playwright-core is not installed next to the screen tests: run scripts/install-deps.sh (" + e.message + ")");
  });
  browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--no-sandbox"] });
});
after(async () => {
  if (browser) await browser.close();
});

// A page on the server, loaded until the screen says it is ready. Every request that does not
// go to the server is recorded and stopped.
export async function openPage(server) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 840 }, locale: "ko-KR" });
  const watch = { errors: [], outside: [] };
  await context.route("**/*", (route) => {
    const url = route.request().url();
    if (url.startsWith(server.base + "/") || url.startsWith("data:")) return route.continue();
    watch.outside.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  explainWaits(page, server);
  page.on("console", (m) => { if (m.type() === "error") watch.errors.push(m.text()); });
  page.on("pageerror", (e) => watch.errors.push(String(e)));
  await page.goto(server.base + "/index.html");
  await page.waitForFunction(() => document.body.dataset.ready === "1", null, { timeout: LIMIT_MS });
  return { page, context, watch };
}

// A wait on the page that runs out says what the server last reported since the page opened.
function explainWaits(page, server) {
  const since = server.reported.length;
  for (const name of ["waitForFunction", "waitForSelector"]) {
    const wait = page[name].bind(page);
    page[name] = async (...args) => {
      try {
        return await wait(...args);
      } catch (e) {
        const said = server.reported.slice(since);
        if (said.length) e.message += "\nthe test server reported:\n  " + said.slice(-8).join("\n  ");
        throw e;
      }
    };
  }
}

// No console error and no request outside the app so far.
export function checkClean(watch) {
  assert.deepEqual(watch.errors, [], "console errors");
  assert.deepEqual(watch.outside, [], "requests outside the app");
}

// Every Hangul word (text between blanks) shown on the page whose boxes lie on more than one
// line, with the text around it.
export function brokenWords(page) {
  return page.evaluate(() => {
    const bad = [];
    const range = document.createRange();
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      const el = n.parentElement;
      if (!el || !el.getClientRects().length) continue;
      for (const m of n.data.matchAll(/\S+/g)) {
        if (!/[\uAC00-\uD7A3]/.test(m[0])) continue;
        range.setStart(n, m.index);
        range.setEnd(n, m.index + m[0].length);
        const boxes = [...range.getClientRects()].filter((r) => r.width > 0);
        if (boxes.length < 2) continue;
        const tops = boxes.map((r) => r.top);
        if (Math.max(...tops) - Math.min(...tops) > boxes[0].height / 2) bad.push(m[0] + " in «" + n.data.slice(0, 60) + "»");
      }
    }
    return bad;
  });
}

export async function shot(page, name) {
  mkdirSync(SHOTS, { recursive: true });
  await page.screenshot({ path: path.join(SHOTS, name + ".png"), fullPage: true });
}

// For one describe block: a server (started with `extra` options) and a page on it for all of
// its tests, each test followed by checkClean. The returned object gets .server and .view.
export function serverAndPage(extra = []) {
  const s = { server: null, view: null };
  before(async () => {
    s.server = await startServer(extra);
    s.view = await openPage(s.server);
  });
  after(async () => {
    if (s.view) await s.view.context.close();
    if (s.server) await s.server.close();
  });
  afterEach(() => checkClean(s.view.watch));
  return s;
}

// Every text field whose example text (placeholder) does not fit inside it, as
// "id: placeholder".
export function cutPlaceholders(page) {
  return page.evaluate(() => {
    const ctx = document.createElement("canvas").getContext("2d");
    const out = [];
    for (const el of document.querySelectorAll("input[placeholder]")) {
      if (!el.placeholder || !el.getClientRects().length) continue;
      const cs = getComputedStyle(el);
      ctx.font = cs.font;
      const room = el.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight);
      if (ctx.measureText(el.placeholder).width > room + 0.5) out.push((el.id || el.name) + ": " + el.placeholder);
    }
    return out;
  });
}
