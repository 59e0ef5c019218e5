// What closing the window does: while the program is not quitting, the window is only hidden
// and the program keeps running in the tray; the first time, a notification says so. A desktop
// without a tray service would leave a hidden window out of reach: there the window is only
// minimised, and the notification says how to end the program.
#pragma once

#include "app/app.h"

namespace pavo {

inline constexpr const char* CLOSE_HINT_TITLE = "PAVO는 계속 실행 중입니다";
inline constexpr const char* CLOSE_HINT_BODY =
    "창을 닫아도 화면 위쪽 패널의 트레이 아이콘에서 운용을 이어갑니다. 끄려면 트레이 아이콘 → 종료.";
inline constexpr const char* CLOSE_HINT_NO_TRAY_BODY =
    "트레이 아이콘을 둘 곳이 없어 창을 닫지 않고 최소화했습니다. 운용은 계속됩니다. 끄려면 창을 다시 열고 "
    "설정 → PAVO 종료를 누르세요.";

// The closing handler; returns whether the window may close. While quitting: true. Otherwise,
// with the tray icon shown, hides the window and clears the visible flag; without it,
// minimises the window (it stays visible). Sends the matching hint once (app.json's tray_hint
// keeps it shown across restarts; a failed notification still counts as shown) and returns
// false. Main thread.
bool on_window_close(App& app, bool tray_shown);

}  // namespace pavo
