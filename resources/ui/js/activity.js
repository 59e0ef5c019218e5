// The activity list with its kind filter and paging, and the orders of one run.
import { call } from "./bridge.js";
import { h, fill, won, errorLine, headRow, kdateTime, shares, outside } from "./dom.js";

const KINDS = [["", "전체"], ["trade", "매매"], ["setting", "설정"], ["setup", "시작"], ["error", "오류"],
  ["surprise", "서프라이즈"], ["company", "회사"]];
const PAGE = 60;  // the program answers at most this many entries per call

const when = kdateTime;

// One entry; the title and body are outside text and go in as text only.
export function activityItem(a, ctx) {
  const run = a.data && a.data.run_id;
  return h("li", { class: "act " + (a.level || "info"), dataset: { id: String(a.id), kind: a.kind || "" } },
    h("div", { class: "act-head" }, h("b", { class: "act-title" }, outside(a.title, "text")), h("small", { class: "muted nobr" }, when(a.ts))),
    a.body ? h("p", { class: "act-body" }, outside(a.body, "text")) : null,
    run ? h("button", { class: "btn small ghost", type: "button",
      onclick: () => ctx.go("orders", { run, title: a.title, ts: a.ts }) }, "주문 보기") : null);
}

export async function renderActivity(root, ctx, kind = "") {
  const list = h("ul", { class: "activity", id: "activity-list" });
  const more = h("button", { class: "btn ghost", type: "button", id: "activity-more", hidden: true }, "더 보기");
  const msg = h("div");
  let oldest = null;
  const load = async () => {
    more.disabled = true;
    const r = await call("activity", kind || null, oldest);
    more.disabled = false;
    if (!r.ok) { fill(msg, errorLine(r)); return; }
    for (const a of r.items) list.append(activityItem(a, ctx));
    if (r.items.length) oldest = r.items[r.items.length - 1].id;
    more.hidden = r.items.length < PAGE;
    if (!list.children.length) fill(msg, h("p", { class: "muted" }, "기록이 없습니다."));
  };
  more.addEventListener("click", load);
  const filter = h("select", { id: "activity-kind", onchange: (e) => renderActivity(root, ctx, e.target.value) },
    KINDS.map(([v, t]) => h("option", { value: v, selected: v === kind }, t)));
  fill(root, h("div", { class: "page-head" }, h("h2", {}, "활동 기록"), filter), msg, list, more);
  await load();
}

const STATUS = new Map([["done", "체결"], ["partial", "일부 체결"], ["failed", "실패"], ["unsure", "확인 필요"]]);

// of: the run's activity entry {run, title, ts}; the page names the run by what the investor
// saw of it (its entry's title and time), never by its internal id.
export async function renderOrders(root, ctx, of) {
  const run = typeof of === "string" ? { run: of } : of || {};
  const r = await call("run_orders", run.run || "");
  const head = h("div", { class: "page-head" }, h("h2", {}, "주문 내역"),
    h("button", { class: "btn ghost", type: "button", onclick: () => ctx.go("activity") }, "활동 기록으로"));
  if (!r.ok) { fill(root, head, errorLine(r)); return; }
  const about = [run.title, run.ts ? when(run.ts) : null].filter(Boolean);
  fill(root, head, about.length ? h("p", { class: "muted", id: "orders-of" }, outside(about[0], "text"), about[1] ? " · " + about[1] : "") : null,
    r.orders.length ? h("table", { class: "table", id: "orders" },
      headRow(["시각", "종목", "구분", "수량", "체결", "평균가", "금액", "상태", "메시지"], [3, 4, 5, 6]),
      h("tbody", {}, r.orders.map((o) => h("tr", { class: o.status },
        h("td", { class: "nobr" }, when(o.ts)), h("td", {}, outside(o.name || ""), h("small", { class: "muted" }, " " + (o.code || ""))),
        h("td", {}, o.side === "buy" ? "매수" : "매도"),
        h("td", { class: "num" }, shares(o.qty)), h("td", { class: "num" }, shares(o.filled)),
        h("td", { class: "num" }, o.avg ? won(o.avg) : "−"), h("td", { class: "num" }, won(o.amount)),
        h("td", {}, STATUS.get(o.status) || o.status), h("td", { class: "msg" }, outside(o.msg || "", "text"))))))
      : h("p", { class: "muted" }, "이 매매의 주문이 없습니다."));
}
