// The value line and the allocation ring, drawn by Chart.js (shipped in vendor/, loaded as a
// deferred plain script, which runs before the modules). Animations are off: the screen is redrawn on every visit.
const INK = "#1C2224";
const COLORS = ["#2F6FED", "#F2A93B", "#E4C441", "#3BB273", "#8E5CD9", "#E05A6D", "#FF7F3F", "#9AA3AD"];

function destroyOld(canvas) {
  const old = window.Chart && window.Chart.getChart(canvas);
  if (old) old.destroy();
}

// A tick of the value axis in 만원, with as many decimals as the axis' step needs: a narrow range
// (a new account near its principal) steps by a few hundred won, and one decimal would say
// "999.9만" for several ticks.
function manwon(v, ticks) {
  const step = ticks.length > 1 ? Math.abs(ticks[1].value - ticks[0].value) / 10000 : 1;
  let digits = 0;
  while (digits < 4 && Math.abs(step * 10 ** digits - Math.round(step * 10 ** digits)) > 1e-6) digits++;
  return (v / 10000).toLocaleString("ko-KR", { minimumFractionDigits: digits, maximumFractionDigits: digits }) + "만";
}

// series: [[day, value, principal], ...] oldest first.
export function valueChart(canvas, series) {
  if (!window.Chart) return null;
  destroyOld(canvas);
  return new window.Chart(canvas, {
    type: "line",
    data: {
      labels: series.map((r) => r[0]),
      datasets: [
        { label: "평가금액", data: series.map((r) => r[1]), borderColor: COLORS[0], backgroundColor: "rgba(47,111,237,0.08)",
          fill: true, pointRadius: 0, tension: 0.2 },
        { label: "원금", data: series.map((r) => r[2]), borderColor: "#9AA3AD", borderDash: [4, 4], pointRadius: 0 },
      ],
    },
    options: {
      animation: false, responsive: true, maintainAspectRatio: false,
      plugins: { legend: { labels: { color: INK } } },
      scales: { y: { ticks: { callback: (v, i, ticks) => manwon(v, ticks) } } },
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
    options: { animation: false, responsive: true, maintainAspectRatio: false, cutout: "62%", plugins: { legend: { display: false } } },
  });
}

export function colorOf(i) {
  return COLORS[i % COLORS.length];
}
