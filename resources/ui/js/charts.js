// The value line and the allocation ring, drawn by Chart.js (shipped in vendor/, loaded as a
// deferred plain script, which runs before the modules). Animations are off: the screen is redrawn on every visit.
// Their tooltips write figures as the rest of the page does.
import { won, pct } from "./dom.js";

const INK = "#1C2224";
const COLORS = ["#2F6FED", "#F2A93B", "#E4C441", "#3BB273", "#8E5CD9", "#E05A6D", "#FF7F3F", "#9AA3AD"];

function destroyOld(canvas) {
  const old = window.Chart && window.Chart.getChart(canvas);
  if (old) old.destroy();
}

// An amount as Korean investors say it: "1,000만", "1억 2,500만", "850.5만". The 만 part takes
// as many decimals as the axis' step needs, so that neighbouring ticks never read the same.
export function koreanAmount(v, step = 10000) {
  let digits = 0;
  const s = step / 10000;
  while (digits < 4 && Math.abs(s * 10 ** digits - Math.round(s * 10 ** digits)) > 1e-6) digits++;
  const fmt = (x) => x.toLocaleString("ko-KR", { minimumFractionDigits: digits, maximumFractionDigits: digits });
  const sign = v < 0 ? "−" : "";
  const man = Math.round(Math.abs(v) / 10000 * 10 ** digits) / 10 ** digits;
  const eok = Math.floor(man / 10000);
  if (!eok) return sign + fmt(man) + "만";
  const rest = Math.round((man - eok * 10000) * 10 ** digits) / 10 ** digits;
  return sign + eok.toLocaleString("ko-KR") + "억" + (rest ? " " + fmt(rest) + "만" : "");
}

// The value axis never spans less than this share of the value: a day's small move is drawn
// as the small move it is, not stretched over the whole height.
const MIN_SPAN = 0.02;

// The axis' bounds: the data's range, widened about its middle to the minimum span, on whole
// steps of a round size so that the ticks land on figures people say.
export function valueAxis(values) {
  const lo = Math.min(...values), hi = Math.max(...values);
  const mid = (lo + hi) / 2;
  const span = Math.max(hi - lo, Math.abs(mid) * MIN_SPAN, 10000);
  // A round step giving four to ten ticks: 1, 2 or 5 times a power of ten.
  const raw = span / 5;
  const p = 10 ** Math.floor(Math.log10(raw));
  const step = [1, 2, 5, 10].map((k) => k * p).find((x) => x >= raw);
  const min = Math.floor((mid - span / 2) / step) * step;
  const max = Math.ceil((mid + span / 2) / step) * step;
  return { min, max, step };
}

// "2026-12-16" -> "12월 16일".
function dayLabel(iso) {
  const m = /^\d{4}-(\d{2})-(\d{2})$/.exec(String(iso));
  return m ? Number(m[1]) + "월 " + Number(m[2]) + "일" : String(iso);
}

// The radius of a day's point where it is drawn: a single day, or the day under the pointer.
// The first and last days lie on the plot's edges; their points may reach past it by their
// radius and border, so that they are drawn whole.
const MARK = 4;
const MARK_ROOM = MARK + 1;

// series: [[day, value, principal], ...] oldest first. A single day is drawn as a dot.
export function valueChart(canvas, series) {
  if (!window.Chart) return null;
  destroyOld(canvas);
  const axis = valueAxis(series.flatMap((r) => [r[1], r[2]]).filter((v) => Number.isFinite(v)));
  const dot = series.length === 1 ? MARK : 0;
  return new window.Chart(canvas, {
    type: "line",
    data: {
      labels: series.map((r) => dayLabel(r[0])),
      datasets: [
        { label: "평가금액", data: series.map((r) => r[1]), borderColor: COLORS[0], backgroundColor: "rgba(47,111,237,0.08)",
          fill: true, pointRadius: dot, pointHoverRadius: MARK, pointBackgroundColor: COLORS[0], tension: 0.2, clip: MARK_ROOM },
        { label: "원금", data: series.map((r) => r[2]), borderColor: "#9AA3AD", borderDash: [4, 4], pointRadius: dot,
          pointHoverRadius: MARK, pointBackgroundColor: "#9AA3AD", clip: MARK_ROOM },
      ],
    },
    options: {
      animation: false, responsive: true, maintainAspectRatio: false,
      // The points are not drawn between days, so no pointer could rest on one: anywhere over the
      // plot the nearest day's figures show, and its points are drawn while they do.
      interaction: { mode: "index", intersect: false },
      plugins: { legend: { labels: { color: INK } },
        tooltip: { callbacks: { label: (c) => c.dataset.label + " " + won(c.parsed.y) } } },
      // A single day stands in the middle of the chart, not on its left edge.
      scales: { x: { offset: series.length === 1 }, y: { min: axis.min, max: axis.max, ticks: { stepSize: axis.step, callback: (v) => koreanAmount(v, axis.step) } } },
    },
  });
}

// rows: [{id, name, pct}, ...]
export function allocationChart(canvas, rows) {
  if (!window.Chart) return null;
  destroyOld(canvas);
  return new window.Chart(canvas, {
    type: "doughnut",
    data: {
      labels: rows.map((r) => r.name),
      datasets: [{ data: rows.map((r) => r.pct), backgroundColor: rows.map((_, i) => COLORS[i % COLORS.length]), borderWidth: 1 }],
    },
    options: { animation: false, responsive: true, maintainAspectRatio: false, cutout: "62%",
      plugins: { legend: { display: false }, tooltip: { callbacks: { label: (c) => pct(c.parsed) } } } },
  });
}

export function colorOf(i) {
  return COLORS[i % COLORS.length];
}
