// The earnings-surprise screen: whether the sleeve runs, its last OpenDART scan, the companies
// waiting for their entry day, the stocks held with their selling days and the hedge, and
// switching it on (amount and OpenDART key) and off. Company names and scan errors come from
// OpenDART and are put in as text.
import { call } from "./bridge.js";
import { h, fill, won, signedWon, signedPct, pct, errorLine, headRow, shares, outside, kdate } from "./dom.js";
import { head, unavailable, lastError, amountText, field, textInput, info, offButton, actionButton, showSaid } from "./sleeve.js";

const TITLE = "서프라이즈";
const ABOUT = "분기 영업이익이 시가총액에 비해 크게 늘었다고 공시한 회사를 사서 정해진 날 팝니다. " +
  "공시는 OpenDART에서 내 인증키로 읽습니다.";
// Without a stored signal threshold the sleeve reads no filing and buys nothing.
const NOT_READY = "신호 기준값(thresh)이 surprise.json의 params에 저장되어 있지 않습니다. " +
  "기준값이 저장되기 전에는 아무 종목도 사지 않으므로 켤 수 없습니다.";
const NOT_READY_ON = "신호 기준값(thresh)이 surprise.json의 params에 저장되어 있지 않아 새 종목을 사지 않습니다.";
const CLOSING = "끄는 중입니다. 새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다.";

function heldTable(rows) {
  return h("table", { class: "table", id: "surprise-rows" },
    headRow(["종목", "수량", "매입금액", "평가금액", "손익", "매도일", "남은 개장일"], [1, 2, 3, 4, 6]),
    h("tbody", {}, rows.map((p) => h("tr", {},
      h("td", {}, outside(p.name || p.code || "", "name company"), h("small", { class: "muted" }, " " + (p.code || ""))),
      h("td", { class: "num" }, shares(p.qty)), h("td", { class: "num" }, won(p.cost)), h("td", { class: "num" }, won(p.value)),
      h("td", { class: "num" }, p.pnl === null ? "−" : signedWon(p.pnl) + (p.pnl_pct === null ? "" : " (" + signedPct(p.pnl_pct) + ")")),
      h("td", {}, p.exit_k || "−"), h("td", { class: "num" }, p.left === null || p.left === undefined ? "−" : p.left === 0 ? "오늘" : p.left + "일")))));
}

function queueList(queue) {
  if (!queue.length) return h("p", { class: "muted" }, "기다리는 종목이 없습니다.");
  return h("table", { class: "table", id: "surprise-queue" }, headRow(["종목", "공시일", "매수 예정일"]),
    h("tbody", {}, queue.map((q) => h("tr", {},
      h("td", {}, outside(q.name || q.code || "", "name company"), h("small", { class: "muted" }, " " + (q.code || ""))),
      h("td", {}, q.filed ? kdate(q.filed) : "−"), h("td", {}, q.entry ? kdate(q.entry) : "−")))));
}

export async function renderSurprise(root, ctx, said = null) {
  if (ctx.boot.env === "demo" || ctx.boot.profile === "demo") {
    fill(root, unavailable(TITLE, "체험 계좌에서는 서프라이즈를 쓸 수 없습니다.", ABOUT));
    return;
  }
  const r = await call("surprise_info");
  if (!r.ok) { fill(root, h("h2", {}, TITLE), errorLine(r)); return; }
  const redraw = (line) => renderSurprise(root, ctx, line);
  const status = h("div", { class: "run", id: "surprise-status" });
  const minimum = (ctx.boot.surprise && ctx.boot.surprise.min_amount) || 0;
  const params = info([["최대 종목 수", r.k === null ? null : r.k + "종목"], ["보유 기간", r.hold === null ? null : r.hold + "개장일"],
    ["헤지 비율", r.hedge === null ? null : pct(Number(r.hedge) * 100, 0)], ["신호 기준값", r.ready ? "준비됨" : "아직 없음"],
    ["마지막 공시 확인", r.last_scan || "−"]]);
  const scan = lastError(r.scan_error, "마지막 공시 확인 오류");

  let body;
  if (r.enabled) {
    const rows = r.rows || [];
    body = [
      h("div", { class: "cards" },
        h("div", { class: "card" }, h("span", {}, "운용 원금"), h("b", {}, won(r.principal))),
        h("div", { class: "card" }, h("span", {}, "평가금액"), h("b", { class: "big", id: "surprise-equity" }, won(r.equity))),
        h("div", { class: "card" }, h("span", {}, "손익"), h("b", {}, signedWon(r.pnl) + " (" + signedPct(r.pnl_pct) + ")")),
        h("div", { class: "card" }, h("span", {}, "현금"), h("b", {}, won(r.cash)))),
      h("section", { class: "panel" }, h("h3", {}, "보유 종목"),
        rows.length ? heldTable(rows) : h("p", { class: "muted" }, "아직 산 종목이 없습니다."),
        h("p", { class: "muted", id: "surprise-hedge" }, "헤지 ", outside(r.hedge_name || ""), " " + shares(r.hedge_qty || 0) + " · " + won(r.hedge_value))),
      r.closing ? h("p", { class: "notice warn", id: "surprise-closing" }, CLOSING)
        : h("section", { class: "panel" }, h("h3", {}, "매수를 기다리는 종목"), queueList(r.queue || [])),
      r.closing ? null : h("section", { class: "panel danger-zone" }, h("h3", {}, "서프라이즈 끄기"),
        h("p", { class: "muted" }, "새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다."),
        offButton({ id: "surprise-off", title: "서프라이즈 끄기", body: "새로 사지 않고, 들고 있는 종목은 각자 매도일에 팝니다.",
          method: "surprise_disable", done: () => redraw("끄는 중입니다. 들고 있는 종목은 각자 매도일에 팝니다.") })),
    ];
    if (!r.ready && !r.closing) body.unshift(h("p", { class: "notice warn", id: "surprise-not-ready" }, NOT_READY_ON));
  } else if (!r.ready) {
    body = [h("section", { class: "panel" }, h("h3", {}, "서프라이즈 켜기"),
      h("p", { class: "notice warn", id: "surprise-not-ready" }, NOT_READY))];
  } else {
    const amount = textInput("surprise-amount", "예: 10000000");
    const key = textInput("surprise-dart-key", "저장된 키를 쓰려면 비워 두세요", "password");
    body = [h("section", { class: "panel" }, h("h3", {}, "서프라이즈 켜기"),
      h("div", { class: "row" }, field("운용 금액(원)", amount, minimum > 0 ? "최소 " + won(minimum) : "PAVO 다른 상품 몫을 뺀 주문 가능 금액 안에서"),
        field("OpenDART 인증키", key)),
      actionButton("서프라이즈 켜기", "surprise-on", () => call("surprise_enable", amountText(amount), key.value), status,
        () => redraw("켰습니다. 다음 공시 확인부터 종목을 고릅니다.")))];
  }
  const newKey = textInput("dart-key-new", "새 인증키", "password");
  const keyStatus = h("div", { class: "run", id: "dart-key-status" });
  fill(root,
    head(TITLE, { enabled: r.enabled, closing: r.closing }),
    h("p", { class: "muted" }, ABOUT),
    scan,
    h("section", { class: "panel" }, h("h3", {}, "운용 방식"), params),
    body, status,
    h("section", { class: "panel" }, h("h3", {}, "OpenDART 인증키 바꾸기"),
      h("div", { class: "row" }, newKey, actionButton("인증키 바꾸기", "dart-key-save", () => call("set_dart_key", newKey.value), keyStatus,
        () => "인증키를 바꿨습니다.")), keyStatus));
  showSaid(status, said);
}
