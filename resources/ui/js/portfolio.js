// The holdings table against the targets, and the calendar of open days, rebalance days and
// booster days.
import { call } from "./bridge.js";
import { h, fill, won, pct, errorLine, headRow, shares, outside, kdateTime } from "./dom.js";

export async function renderPortfolio(root) {
  const r = await call("portfolio");
  if (!r.ok) { fill(root, h("h2", {}, "보유 종목"), errorLine(r)); return; }
  fill(root,
    h("div", { class: "page-head" }, h("h2", {}, "보유 종목"), h("span", { class: "muted" }, r.updated + " 기준" + (r.busy ? " · " + r.busy : ""))),
    h("div", { class: "cards stats" },
      h("div", { class: "card" }, h("span", {}, "합계"), h("b", { class: "big" }, won(r.total))),
      h("div", { class: "card" }, h("span", {}, "장부 현금"), h("b", {}, won(r.ledger_cash))),
      h("div", { class: "card" }, h("span", {}, "마지막 리밸런싱"), h("b", {}, r.last_rebalance_at ? kdateTime(r.last_rebalance_at) : "−")),
      h("div", { class: "card" }, h("span", {}, "거래 시간"), h("b", {}, r.in_window ? "주문 가능" : "주문 시간 아님"))),
    h("table", { class: "table", id: "holdings" },
      headRow(["자산", "종목", "구분", "수량", "현재가", "평가금액", "비중", "목표 금액", "목표 비중"], [3, 4, 5, 6, 7, 8]),
      h("tbody", {}, (r.rows || []).map((row) => h("tr", {},
        h("td", {}, row.asset), h("td", {}, outside(row.name), h("small", { class: "muted" }, " " + row.code)), h("td", { class: "nobr" }, row.kind || ""),
        h("td", { class: "num" }, shares(row.qty)), h("td", { class: "num" }, won(row.price)), h("td", { class: "num" }, won(row.value)),
        h("td", { class: "num" }, pct(row.pct)), h("td", { class: "num" }, won(row.target)), h("td", { class: "num" }, pct(row.target_pct)))))),
    (r.rows || []).length ? null : h("p", { class: "muted" }, "아직 보유 종목이 없습니다."));
}

export async function renderCalendar(root, ctx, ym = null) {
  const r = ym ? await call("calendar", ym[0], ym[1]) : await call("calendar");
  if (!r.ok) { fill(root, h("h2", {}, "달력"), errorLine(r)); return; }
  const shift = (d) => {
    let y = r.year, m = r.month + d;
    if (m < 1) { m = 12; y -= 1; }
    if (m > 12) { m = 1; y += 1; }
    renderCalendar(root, ctx, [y, m]);
  };
  const cells = [];
  const first = r.days.length ? r.days[0].wd : 0;
  for (let i = 0; i < first; i++) cells.push(h("div", { class: "day blank" }));
  for (const d of r.days) {
    cells.push(h("div", { class: ["day", d.open ? "open" : "closed", d.reb ? "reb" : "", d.ev ? "ev" : "", d.today ? "today" : ""].join(" "), dataset: { iso: d.iso } },
      h("span", { class: "dn" }, String(d.d)),
      d.reb ? h("span", { class: "tag reb" }, "리밸런싱") : null,
      d.ev ? h("span", { class: "tag ev" }, "부스터") : null,
      !d.open ? h("small", { class: "muted" }, "휴장") : null));
  }
  fill(root,
    h("div", { class: "page-head" }, h("h2", {}, r.year + "년 " + r.month + "월"),
      h("div", { class: "row" },
        h("button", { class: "btn small ghost", type: "button", onclick: () => shift(-1) }, "◀ 이전 달"),
        h("button", { class: "btn small ghost", type: "button", onclick: () => renderCalendar(root, ctx) }, "이번 달"),
        h("button", { class: "btn small ghost", type: "button", onclick: () => shift(1) }, "다음 달 ▶"))),
    h("div", { class: "cal" }, "월화수목금토일".split("").map((w) => h("div", { class: "wd" }, w)), cells),
    h("p", { class: "muted" }, "리밸런싱: 그달 정기 리밸런싱 날 · 부스터: 이벤트 기간" + (r.booster ? "" : " (부스터를 쓰지 않는 전략입니다)")));
}
