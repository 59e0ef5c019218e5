// The settings screen: notifications, autostart, the account and its keys, the amount,
// folders and the log export, and the two actions that cannot be undone behind typed words.
import { call } from "./bridge.js";
import { h, fill, won, runButton, errorLine, kdateTime } from "./dom.js";
import { confirmWord, confirmStep } from "./dialogs.js";

const NOTIFY = [["trades", "매매 알림"], ["reminders", "리밸런싱 예고"], ["daily", "매일 마감 요약"]];
const WHEN = { now: "지금 반영합니다.", later: "다음 장중에 반영합니다.", next: "다음 리밸런싱 때 반영합니다." };
// Waiting work waits for the resume while automatic operation is paused.
const PAUSED_WHEN = "자동 운용을 다시 켜면 반영합니다.";

function summaryText(s) {
  return "연결했습니다 · 평가금액 " + won(s.total) + " · 주문 가능 " + won(s.cash !== undefined ? s.cash : s.deposit);
}

// The last send's error of company mode, for a person.
function companyError(e) {
  if (!e) return "없음";
  if (e === "403") return "서버가 회사 계좌 키가 아니라고 답했습니다(403)";
  if (e === "no key") return "회사 계좌 키가 없어 보내지 못했습니다";
  if (e === "insecure address") return "서버 주소가 안전하지 않아 보내지 못했습니다";
  if (/^http \d+$/.test(e)) return "서버가 받지 않았습니다(" + e + ")";
  return "서버에 연결하지 못했습니다(" + e + ")";
}

// Company mode is switched on only at launch; the page shows whether it reports, and when it
// does not, why.
function companyPanel(c, env) {
  let state = "켜짐";
  let why = "매 개장일 오후 3시 45분 뒤에 그날의 성과 기록을 보냅니다.";
  if (c.disabled) {
    state = "꺼짐";
    why = "서버가 회사 계좌 키가 아니라고 답해 껐습니다(403). 성과 기록은 더 보내지 않습니다.";
  } else if (env !== "real") {
    state = "쉬는 중";
    why = "실전 계좌에서만 성과 기록을 보냅니다.";
  }
  const rows = [["상태", h("span", { id: "company-state" }, state)], ["보낼 기록", c.queue + "건"],
    ["마지막 전송", c.last_sent ? kdateTime(c.last_sent) : "−"], ["마지막 오류", companyError(c.last_error)]];
  return h("section", { class: "panel", id: "company" }, h("h3", {}, "회사 실계좌 모드"),
    h("p", { class: c.disabled ? "notice warn" : "muted", id: "company-why" }, why),
    h("dl", { class: "info" }, rows.map(([k, v]) => [h("dt", {}, k), h("dd", {}, v)])));
}

export async function renderSettings(root, ctx) {
  const r = await call("settings_get");
  if (!r.ok) { fill(root, h("h2", {}, "설정"), errorLine(r)); return; }
  const caution = await call("update_caution");

  const notify = h("div", { class: "row" }, NOTIFY.map(([k, t]) => h("label", { class: "check" },
    h("input", { type: "checkbox", dataset: { notify: k }, checked: !!(r.notify || {})[k],
      onchange: (e) => call("settings_set", { [k]: e.target.checked }) }), " " + t)));
  const autostart = h("label", { class: "check" }, h("input", { type: "checkbox", id: "autostart", checked: !!r.autostart,
    onchange: (e) => call("settings_set", null, e.target.checked) }), " 컴퓨터를 켜면 PAVO 자동 실행");

  const connStatus = h("div", { class: "run", id: "reconnect-status" });
  const reconnect = runButton("다시 연결", () => call("reconnect"), { status: connStatus, done: (a) => summaryText(a.summary) });

  const keyFields = { appkey: h("input", { type: "text", name: "appkey", autocomplete: "off" }),
    appsecret: h("input", { type: "password", name: "appsecret", autocomplete: "off" }),
    account: h("input", { type: "text", name: "account", autocomplete: "off" }) };
  const keyStatus = h("div", { class: "run", id: "keys-status" });
  const keys = runButton("키 바꾸기", () => call("update_keys", keyFields.appkey.value, keyFields.appsecret.value, keyFields.account.value),
    { status: keyStatus, done: (a) => summaryText(a.summary) });

  const delta = h("input", { type: "text", id: "amount-delta", inputmode: "numeric", placeholder: "예: 1000000 또는 -500000" });
  const amountNow = h("input", { type: "checkbox", id: "amount-now", checked: true });
  const amountStatus = h("div", { class: "run", id: "amount-status" });
  const amount = runButton("금액 바꾸기", () => {
    const text = delta.value.replace(/[,\s원]/g, "").replace("−", "-");
    if (!/^-?\d+$/.test(text)) return Promise.resolve({ ok: false, error: "금액을 숫자로 입력해 주세요." });
    return call("set_amount", Number(text), amountNow.checked);
  }, { status: amountStatus, done: (a) => "바꿨습니다. " + (a.when === "later" && r.paused ? PAUSED_WHEN : WHEN[a.when] || "") });

  const exportStatus = h("div", { class: "run", id: "export-status" });
  const exportLogs = runButton("로그 내보내기", () => call("export_logs"), { status: exportStatus, done: (a) => (a.note ? a.note + " " : "") + "저장했습니다: " + a.path });

  const dangerStatus = h("div", { class: "run" });
  const liquidate = h("button", { class: "btn danger", type: "button", id: "liquidate", onclick: async () => {
    const a = await confirmWord({ title: "전량 매도", body: "PAVO가 운용하는 모든 종목을 팔고 자동 운용을 멈춥니다.", word: "전량매도", button: "전량 매도",
      act: (typed) => call("liquidate", typed) });
    if (a) { dangerStatus.className = "run ok"; fill(dangerStatus, a.when === "now" ? "매도를 시작했습니다." : "다음 장중에 매도합니다."); }
  } }, "전량 매도");
  const reset = h("button", { class: "btn danger", type: "button", id: "reset-profile", onclick: async () => {
    const a = await confirmWord({ title: "처음부터 다시 설정", body: "이 프로필의 설정, 기록과 저장된 키를 지웁니다. 증권 계좌의 종목은 그대로 남습니다.",
      word: "초기화", button: "초기화", act: (typed) => call("reset_profile", typed) });
    if (a) ctx.restart();
  } }, "처음부터 다시 설정");

  const info = [["계좌", r.account], ["증권사", r.broker], ["종류", { real: "실전", mock: "모의투자", demo: "체험" }[r.env] || r.env || "−"],
    ["원금", won(r.principal)], ["장부 현금", won(r.ledger_cash)], ["버전", r.version], ["데이터 폴더", r.data_dir]];
  const demo = r.profile === "demo";
  fill(root,
    h("div", { class: "page-head" }, h("h2", {}, "설정")),
    r.notice ? h("div", { class: "notice " + (r.notice.level || "info") }, h("b", {}, r.notice.title), h("p", {}, r.notice.body)) : null,
    h("section", { class: "panel" }, h("h3", {}, "계좌"), h("dl", { class: "info" }, info.map(([k, v]) => [h("dt", {}, k), h("dd", {}, v || "−")])),
      demo ? h("button", { class: "btn", type: "button", id: "leave-demo", onclick: async () => {
        const leave = await confirmStep({ title: "체험 계좌를 끝낼까요?",
          body: "내 증권 계좌 화면으로 갑니다. 아직 연결한 계좌가 없으면 처음 안내 화면이 나옵니다. " +
            "체험 계좌의 기록은 그대로 남아 나중에 다시 둘러볼 수 있습니다.",
          button: "체험 끝내기" });
        if (!leave) return;
        const a = await call("leave_demo");
        if (a.ok) ctx.restart(); else fill(dangerStatus, a.error);
      } }, "체험 끝내기") : h("div", { class: "row" }, reconnect), connStatus),
    demo ? null : h("section", { class: "panel" }, h("h3", {}, "증권사 키 바꾸기"), h("p", { class: "muted" }, "같은 계좌의 새 키만 넣을 수 있습니다."),
      h("div", { class: "row" }, h("label", { class: "field" }, h("span", {}, "APP KEY"), keyFields.appkey),
        h("label", { class: "field" }, h("span", {}, "APP SECRET"), keyFields.appsecret),
        h("label", { class: "field" }, h("span", {}, "계좌번호"), keyFields.account)), keys, keyStatus),
    h("section", { class: "panel" }, h("h3", {}, "운용 금액"), h("p", { class: "muted" }, "늘리려면 양수, 줄이려면 음수를 넣습니다."),
      h("div", { class: "row" }, delta, h("label", { class: "check" }, amountNow, " 지금 반영"), amount), amountStatus),
    h("section", { class: "panel" }, h("h3", {}, "알림과 실행"), notify, autostart),
    // The preset choice sends the investor here to connect the futures accounts first.
    demo ? null : h("section", { class: "panel" }, h("h3", {}, "공격형 배수"),
      h("p", { class: "muted" }, "국내·해외 선물 계좌를 연결하면 3·4·5배를 고를 수 있습니다."),
      h("button", { class: "btn", type: "button", id: "settings-overlay", onclick: () => ctx.go("overlay") }, "선물 계좌 연결")),
    r.company ? companyPanel(r.company, r.env) : null,
    h("section", { class: "panel" }, h("h3", {}, "프로그램"),
      caution.ok && caution.msg ? h("p", { class: "notice warn" }, caution.msg) : null,
      h("div", { class: "row" }, runButton("데이터 폴더 열기", () => call("open_path", "data"),
        { status: exportStatus, done: () => "파일 관리자에서 데이터 폴더를 엽니다.", className: "btn ghost" }),
        exportLogs, h("button", { class: "btn ghost", type: "button", onclick: () => call("open_url", "support") }, "고객 지원"),
        h("button", { class: "btn ghost", type: "button", onclick: () => call("quit_app") }, "PAVO 종료")), exportStatus),
    h("section", { class: "panel danger-zone" }, h("h3", {}, "되돌릴 수 없는 작업"),
      h("div", { class: "row" }, liquidate, reset), dangerStatus));
}
