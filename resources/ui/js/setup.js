// The first-run wizard: the trial account or a firm, the firm's guide with QR codes and the
// public-address lookup, the keys and their connection test, a preset or a strength with the
// drawdown consent, the amount, and starting now or on the next rebalance day.
import { call } from "./bridge.js";
import { h, fill, won, pct, keepWords } from "./dom.js";
import { askConsent } from "./dialogs.js";

export const STRENGTHS = [0.5, 0.75, 1, 1.5, 2];
const STRENGTH_NOTE = {
  0.5: "변동이 가장 작습니다",
  0.75: "변동이 작은 편입니다",
  1: "기본 강도",
  1.5: "수익과 변동이 큰 편입니다",
  2: "가장 높은 강도 · 최대 낙폭 확인 필요",
};
export const CONSENT_M = 2.0;

// The backtest row's key for a combination, as the program builds it.
export function comboKey(m, booster, safe) {
  const b = booster && m <= 1 ? 1 : 0;
  return "m" + String(Number(m)) + "_b" + b + "_s" + (safe ? 1 : 0);
}

// The consent of a one-click preset as the program words it for this account: the preset's own
// figures, or, where its dividend-momentum half cannot run, those of what does.
export function pickConsent(pick) {
  return call("pick_consent", pick.key);
}

function qrImage(svg) {
  return h("img", { class: "qr", alt: "QR 코드", src: "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svg) });
}

export function guideStep(step, i) {
  const links = (step.links || []).map(([key, label]) => {
    const btn = h("button", { class: "btn small", type: "button", onclick: () => call("open_url", key) }, label);
    if (step.where !== "mobile" && step.where !== "both") return btn;
    const qr = h("div", { class: "qr-box" });
    call("qr_svg", key).then((r) => { if (r.ok) fill(qr, qrImage(r.svg), h("small", {}, label)); });
    return h("div", { class: "link-qr" }, btn, qr);
  });
  const where = { pc: "컴퓨터에서", mobile: "휴대폰에서", both: "컴퓨터나 휴대폰에서" }[step.where] || "";
  let ipBox = null;
  if (step.ip) {
    const out = h("span", { class: "ip" });
    ipBox = h("div", { class: "ip-row" },
      h("button", { class: "btn small", type: "button", onclick: async () => {
        fill(out, "확인 중…");
        const r = await call("my_ip");
        if (r.ok && r.ip) fill(out, "이 컴퓨터의 공인 IP: ", h("b", { class: "ip-value" }, r.ip));
        else fill(out, "주소를 찾지 못했습니다. ",
          h("button", { class: "btn small ghost", type: "button", onclick: () => call("open_url", "naver_ip") }, "검색으로 확인"));
      } }, "내 공인 IP 보기"), out);
  }
  return h("li", { class: "guide-step" },
    h("div", { class: "step-head" }, h("span", { class: "step-no" }, String(i + 1)), h("b", {}, step.title),
      where ? h("span", { class: "tag" }, where) : null),
    h("p", {}, keepWords(step.text)), ipBox, links.length ? h("div", { class: "links" }, links) : null);
}

export function renderSetup(root, boot, onDone) {
  const s = {
    step: "welcome", broker: null, env: "real", keys: { appkey: "", appsecret: "", account: "" },
    tested: null, pick: null, strategy: { ...(boot.strategy || { m: 1, booster: false, safe: false }) },
    consent: false,  // false, or the drawdown figure the investor confirmed
    amount: "", start: "now",
    // The earnings-surprise sleeve, optional: its amount, the investor's OpenDART key, and the
    // key the last check passed (the check is about that key only).
    surprise: { amount: "", key: "", checked: null },
    // Whether the sleeve would buy anything (a signal threshold is stored): undefined until
    // asked, null while asking.
    surpriseReady: undefined,
  };
  const go = (step) => { s.step = step; draw(); };
  // Keys belong to one firm: another firm starts from empty fields, and the amount proposed from
  // the last firm's test goes with them.
  const chooseFirm = (b) => {
    if (!s.broker || s.broker.id !== b.id) {
      s.keys = { appkey: "", appsecret: "", account: "" };
      s.amount = "";
    }
    s.broker = b;
    s.tested = null;
    if (!b.mock) s.env = "real";
  };

  function frame(title, sub, ...body) {
    const steps = ["firm", "keys", "strategy", "amount"];
    const idx = steps.indexOf(s.step);
    return h("div", { class: "setup" },
      h("div", { class: "setup-head" }, h("div", { class: "brand big" }, "PAVO"),
        idx >= 0 ? h("ol", { class: "progress" }, ["증권사", "키 연결", "전략", "금액"].map((t, i) =>
          h("li", { class: i === idx ? "on" : i < idx ? "done" : "" }, t))) : null),
      h("h2", {}, title), sub ? h("p", { class: "muted" }, sub) : null, ...body);
  }

  function welcome() {
    const err = h("p", { class: "error" });
    return frame("처음 오셨군요", "PAVO는 증권 계좌 안에서 올웨더 ETF 포트폴리오를 규칙대로 운용합니다.",
      h("div", { class: "cards two" },
        h("button", { class: "card choice", type: "button", id: "start-demo", onclick: async (ev) => {
          const btn = ev.currentTarget;
          btn.disabled = true;
          fill(err, "체험 계좌를 준비하는 중…");
          const r = await call("start_demo");
          if (r.ok) onDone(); else { btn.disabled = false; fill(err, r.error); }
        } }, h("b", {}, "체험 계좌로 둘러보기"), h("span", {}, "가상 1,000만 원으로 실제와 같은 화면을 봅니다. 돈이 들지 않습니다.")),
        h("button", { class: "card choice", type: "button", id: "start-real", onclick: () => go("firm") },
          h("b", {}, "내 증권 계좌 연결하기"), h("span", {}, "증권사에서 Open API 키를 받아 연결합니다. 받는 방법을 차례로 안내합니다."))),
      err);
  }

  function firm() {
    const rows = boot.brokers || [];
    return frame("증권사를 고르세요", "계좌가 있는 증권사를 고릅니다. 모의투자로 먼저 연습할 수도 있습니다.",
      h("div", { class: "cards firms" }, rows.map((b) =>
        h("button", { class: "card firm" + (s.broker && s.broker.id === b.id ? " on" : ""), type: "button",
          dataset: { broker: b.id }, onclick: () => { chooseFirm(b); draw(); } },
          h("b", {}, b.name), b.mock ? h("span", { class: "tag" }, "모의투자 가능") : null))),
      s.broker && s.broker.mock ? h("div", { class: "row" },
        ["real", "mock"].map((env) => h("label", { class: "radio" },
          h("input", { type: "radio", name: "env", checked: s.env === env, onchange: () => { s.env = env; s.tested = null; } }),
          env === "real" ? " 실전 계좌" : " 모의투자 계좌"))) : null,
      s.broker && s.broker.note ? h("p", { class: "note" }, s.broker.note) : null,
      h("div", { class: "row end" },
        h("button", { class: "btn ghost", type: "button", onclick: () => go("welcome") }, "이전"),
        h("button", { class: "btn primary", type: "button", disabled: !s.broker, onclick: () => go("keys") }, "다음")));
  }

  function keys() {
    const guide = (s.env === "mock" ? s.broker.guide_mock : s.broker.guide) || [];
    const input = (name, label, type = "text") => h("label", { class: "field" }, h("span", {}, label),
      h("input", { type, name, value: s.keys[name], autocomplete: "off", oninput: (e) => {
        s.keys[name] = e.target.value;
        s.tested = null;
        next.disabled = true;
        // The last test's answer was about other keys.
        status.className = "run";
        fill(status);
      } }));
    const status = h("div", { class: "run", id: "test-status" });
    const next = h("button", { class: "btn primary", type: "button", disabled: !s.tested, onclick: () => go("strategy") }, "다음");
    const test = h("button", { class: "btn", type: "button", id: "test-connection", onclick: async () => {
      test.disabled = true;
      status.className = "run running";
      fill(status, h("span", { class: "spinner" }), "증권사에 연결하는 중…");
      const r = await call("test_connection", s.env, s.keys.appkey, s.keys.appsecret, s.keys.account, s.broker.id);
      test.disabled = false;
      if (r.ok) {
        s.tested = r.summary;
        status.className = "run ok";
        fill(status, "연결했습니다 · 계좌 ", r.summary.account, " · 주문 가능 금액 ", won(r.summary.cash),
          " · 평가금액 ", won(r.summary.total));
        if (!s.amount) s.amount = String(r.summary.cash);
        next.disabled = false;
      } else {
        s.tested = null;
        status.className = "run error";
        fill(status, r.error);
      }
    } }, "연결 확인");
    return frame(s.broker.name + (s.env === "mock" ? " 모의투자" : "") + " 연결", "오른쪽 순서대로 키를 받아 왼쪽에 붙여 넣습니다.",
      h("div", { class: "split" },
        h("div", { class: "panel" }, input("appkey", s.broker.key || "APP KEY"), input("appsecret", s.broker.secret || "APP SECRET", "password"),
          input("account", "계좌번호" + (s.broker.account_ph ? " (예: " + s.broker.account_ph + ")" : "")),
          s.broker.account_hint ? h("p", { class: "muted small" }, s.broker.account_hint) : null, test, status),
        h("ol", { class: "guide panel" }, guide.map(guideStep))),
      h("div", { class: "row end" },
        h("button", { class: "btn ghost", type: "button", onclick: () => go("firm") }, "이전"), next));
  }

  function strategy() {
    const combos = (boot.presets && boot.presets.combos) || {};
    const picks = boot.picks ? [...(boot.picks.allweather || []), ...(boot.picks.max || [])] : [];
    const pickCards = picks.length ? h("div", { class: "cards" }, picks.map((p) =>
      h("button", { class: "card pick" + (s.pick === p.key ? " on" : ""), type: "button", dataset: { pick: p.key },
        onclick: () => { s.pick = p.key; s.strategy = { ...p.aw }; s.consent = false; draw(); } },
        h("b", {}, p.name), h("span", {}, p.desc), h("small", {}, "최대 낙폭 ", pct(p.mdd))))) : null;
    const st = s.strategy;
    const strengths = h("div", { class: "cards strengths" }, STRENGTHS.map((m) => {
      const c = combos[comboKey(m, st.booster, st.safe)];
      return h("button", { class: "card strength" + (!s.pick && Number(st.m) === m ? " on" : ""), type: "button",
        dataset: { m: String(m) }, onclick: () => { s.pick = null; st.m = m; s.consent = false; draw(); } },
        h("b", {}, "강도 " + m + "배"), h("span", {}, STRENGTH_NOTE[m]),
        c ? h("small", {}, "최대 낙폭 ", pct(c.mdd)) : null);
    }));
    // The booster acts only at strength 1 or below: above it the box cannot be ticked and says why.
    const boosterOff = Number(st.m) > 1;
    const toggle = (key, label, off = false) => h("label", { class: "check" },
      h("input", { type: "checkbox", name: key, checked: !!st[key] && !off, disabled: off,
        onchange: (e) => { s.pick = null; st[key] = e.target.checked; s.consent = false; draw(); } }), " " + label);
    const err = h("p", { class: "error" });
    return frame("전략을 고르세요", "강도가 높을수록 기대 수익과 함께 하락 폭도 커집니다.",
      pickCards ? h("h3", {}, "추천 조합") : null, pickCards,
      h("h3", {}, "직접 고르기"), strengths,
      h("div", { class: "row" }, toggle("booster", "부스터 (연휴·연말연초 지수 2배, 강도 1 이하)", boosterOff), toggle("safe", "안전판")),
      boosterOff ? h("small", { class: "muted", id: "booster-note" }, "부스터는 강도 1배 이하에서만 작동합니다.") : null,
      err,
      h("div", { class: "row end" },
        h("button", { class: "btn ghost", type: "button", onclick: () => go("keys") }, "이전"),
        h("button", { class: "btn primary", type: "button", id: "strategy-next", onclick: async () => {
          fill(err);
          if (Number(st.m) >= CONSENT_M && s.consent === false) {
            const pick = s.pick && picks.find((p) => p.key === s.pick);
            const c = pick ? await pickConsent(pick) : await call("mdd_consent", st.m, !!st.booster && !boosterOff, !!st.safe);
            if (!c.ok) { fill(err, c.error); return; }
            if (!(await askConsent(c))) return;
            s.consent = c.mdd ?? true;
          }
          go("amount");
        } }, "다음")));
  }

  // The optional earnings-surprise part of the last step: an amount and the OpenDART key, checked
  // with OpenDART before the set-up is sent. OpenDART's own refusal is shown as its sentence.
  function surprisePart(digits) {
    if (s.surpriseReady === undefined) {
      s.surpriseReady = null;
      // A program without the sleeve answers no; its part stays as it always was.
      call("surprise_info").then((r) => { s.surpriseReady = r.ok ? !!r.ready : true; if (s.step === "amount") draw(); });
    }
    if (s.surpriseReady === null) return null;
    if (!s.surpriseReady) {
      return h("section", { class: "panel", id: "setup-surprise" }, h("h3", {}, "서프라이즈 (선택)"),
        h("p", { class: "notice warn", id: "surprise-not-ready" }, keepWords("신호 기준값(thresh)이 surprise.json의 params에 " +
          "저장되어 있지 않아 서프라이즈는 켤 수 없습니다. 기준값이 저장되기 전에는 아무 종목도 사지 않습니다.")));
    }
    const sp = s.surprise;
    const status = h("div", { class: "run", id: "dart-status" });
    const said = (ok, text) => { status.className = "run " + (ok ? "ok" : "error"); fill(status, text); };
    if (sp.checked !== null && sp.checked === sp.key.trim()) said(true, "확인했습니다. 이 인증키로 공시를 읽습니다.");
    const key = h("input", { type: "password", name: "dart_key", value: sp.key, autocomplete: "off", oninput: (e) => {
      sp.key = e.target.value;
      sp.checked = null;
      status.className = "run";
      fill(status);
    } });
    const check = h("button", { class: "btn", type: "button", id: "test-dart", onclick: async () => {
      check.disabled = true;
      status.className = "run running";
      fill(status, h("span", { class: "spinner" }), "OpenDART에 확인하는 중…");
      const tried = sp.key.trim();
      const r = await call("test_dart", tried);
      check.disabled = false;
      sp.checked = r.ok ? tried : null;
      said(r.ok, r.ok ? "확인했습니다. 이 인증키로 공시를 읽습니다." : r.error);
    } }, "인증키 확인");
    const sur = boot.surprise || {};
    const min = Number(sur.min_amount) > 0 ? "최소 " + won(sur.min_amount) : null;
    return h("section", { class: "panel", id: "setup-surprise" }, h("h3", {}, "서프라이즈 (선택)"),
      h("p", { class: "muted" }, keepWords("실적 공시가 예상보다 좋았던 종목을 사서 정해진 기간 들고 파는 별도 운용입니다. " +
        "공시는 OpenDART에서 내 인증키(40자리)로 이 컴퓨터가 직접 읽습니다. 쓰지 않으려면 비워 두세요.")),
      h("div", { class: "row" },
        h("label", { class: "field" }, h("span", {}, "서프라이즈 운용 금액 (원)"),
          h("input", { type: "text", name: "surprise_amount", inputmode: "numeric", value: sp.amount,
            oninput: (e) => { sp.amount = e.target.value; } }), min ? h("small", { class: "muted" }, min) : null),
        h("label", { class: "field" }, h("span", {}, "OpenDART 인증키"), key)),
      h("div", { class: "row" }, check,
        h("button", { class: "btn ghost", type: "button", onclick: () => call("open_url", "dart_key") }, "OpenDART에서 인증키 받기")),
      status);
  }

  function amount() {
    const digits = (t) => String(t).replace(/[^0-9]/g, "");
    const status = h("div", { class: "run", id: "finish-status" });
    const cash = s.tested ? s.tested.cash : null;
    const finish = h("button", { class: "btn primary", type: "button", id: "finish-setup", onclick: async () => {
      const p = {
        env: s.env, strategy: { m: Number(s.strategy.m), booster: !!s.strategy.booster && Number(s.strategy.m) <= 1, safe: !!s.strategy.safe },
        consent_mdd: s.consent, appkey: s.keys.appkey, appsecret: s.keys.appsecret, account: s.keys.account,
        amount: Number(digits(s.amount)), start: s.start, broker: s.broker.id,
      };
      if (s.pick) p.pick = s.pick;
      const surpriseAmount = Number(digits(s.surprise.amount));
      if (surpriseAmount > 0 || s.surprise.key.trim()) p.surprise = { amount: surpriseAmount, dart_key: s.surprise.key.trim() };
      finish.disabled = true;
      status.className = "run running";
      fill(status, h("span", { class: "spinner" }), "설정을 저장하는 중…");
      const r = await call("finish_setup", p);
      finish.disabled = false;
      if (r.ok) { onDone(); return; }
      if (r.need_consent) { s.consent = false; go("strategy"); return; }
      status.className = "run error";
      fill(status, r.error);
    } }, "운용 시작");
    const echo = h("small", { class: "muted" }, digits(s.amount) ? won(digits(s.amount)) : "");
    const st = s.strategy;
    return frame("운용 금액과 시작", cash !== null ? "주문 가능 금액: " + won(cash) : null,
      h("p", {}, "전략: 강도 " + Number(st.m) + "배" + (st.booster && Number(st.m) <= 1 ? " · 부스터" : "") + (st.safe ? " · 안전판" : "")),
      h("label", { class: "field" }, h("span", {}, "운용 금액 (원)"),
        h("input", { type: "text", name: "amount", inputmode: "numeric", value: s.amount,
          oninput: (e) => { s.amount = e.target.value; fill(echo, digits(s.amount) ? won(digits(s.amount)) : ""); } }), echo),
      h("div", { class: "row" },
        [["now", "지금 바로 시작 (장중이면 오늘 매수)"], ["next", "다음 리밸런싱 날에 시작 (" + (boot.next_rebalance_k || "") + ")"]].map(([v, t]) =>
          h("label", { class: "radio" }, h("input", { type: "radio", name: "start", checked: s.start === v, onchange: () => { s.start = v; } }), " " + t))),
      s.env === "demo" ? null : surprisePart(digits),
      status,
      h("div", { class: "row end" },
        h("button", { class: "btn ghost", type: "button", onclick: () => go("strategy") }, "이전"), finish));
  }

  function draw() {
    const view = { welcome, firm, keys, strategy, amount }[s.step];
    fill(root, view());
  }
  draw();
}

