#include "adapters/guides.h"

namespace pavo::brokers {

Json GuideStep::to_json() const {
  Json pairs = Json::array();
  for (const auto& [key, label] : links) pairs.push_back(Json::array({key, label}));
  return Json{{"title", title}, {"text", text}, {"links", pairs}, {"where", where}, {"ip", ip}};
}

GuideStep make_step(std::string title, std::string text, std::vector<std::pair<std::string, std::string>> links,
            std::string where, bool ip) {
  return GuideStep{std::move(title), std::move(text), std::move(links), std::move(where), ip};
}

Json guide_json(const Guide& guide) {
  Json out = Json::array();
  for (const auto& step : guide) out.push_back(step.to_json());
  return out;
}

const GuideStep& paste_step() {
  static const GuideStep step = make_step("왼쪽에 붙여 넣기", "[연결 확인]을 누르면 주문 가능 금액이 보입니다.");
  return step;
}

const GuideStep& paste_mock_step() {
  static const GuideStep step = make_step("왼쪽에 붙여 넣기", "모의 키와 모의 계좌번호를 넣고 [연결 확인]을 누릅니다.");
  return step;
}

const Guide& kis_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 한국투자 앱에서 비대면으로 엽니다. 이미 있으면 건너뛰세요.",
        {{"kis_app_android", "한국투자 앱(안드로이드)"},
         {"kis_app_ios", "한국투자 앱(아이폰)"},
         {"kis_open", "비대면 계좌개설 안내"}},
        "mobile"),
      make_step("홈페이지 ID 등록", "처음이면 홈페이지 ID를 만들고 계좌를 연결합니다.", {{"kis_id", "ID 등록 바로가기"}}, "both"),
      make_step("Open API 신청",
        "공동인증서나 간편인증으로 로그인하고 휴대폰 문자 인증을 마친 뒤, 실전 계좌를 골라 신청합니다. "
        "한국투자 앱에서도 신청할 수 있습니다.",
        {{"kis_apply", "Open API 신청 바로가기"}, {"kis_apply_mts", "앱에서 신청"}, {"kis_guide", "공식 신청 방법"}},
        "both"),
      make_step("APP KEY · APP SECRET 복사",
        "같은 페이지의 신청현황 표에서 APP KEY와 APP SECRET을 복사합니다. 키가 새어 나갔을 수 있으면 "
        "'해지'한 뒤 '추가신청하기'로 새 키를 받으세요.",
        {{"kis_apply", "신청현황 열기"}}),
      paste_step(),
  };
  return g;
}

const Guide& kis_guide_mock() {
  static const Guide g = {
      make_step("모의투자 참가 신청",
        "모의투자 안내 페이지의 '신청/재도전'에서 주식 모의투자를 신청합니다(공격형 단계를 써 보려면 "
        "선물옵션 모의투자도 함께). 신청하면 8자리 모의 계좌번호가 나옵니다.",
        {{"kis_mock", "모의투자 신청 바로가기"}}, "both"),
      make_step("모의 키 받기",
        "Open API 페이지에서 '추가신청하기' → 모의투자를 고르고 1단계의 모의 계좌번호를 넣습니다. "
        "증권사가 번호를 확인하지 않으니, 번호가 틀리면 키는 나와도 잔고와 주문이 되지 않습니다.",
        {{"kis_apply", "Open API 신청 바로가기"}}),
      paste_mock_step(),
  };
  return g;
}

const Guide& kiwoom_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 영웅문S# 앱이나 본인 명의 휴대폰의 모바일 웹에서 엽니다.",
        {{"kiwoom_app_android", "영웅문S#(안드로이드)"},
         {"kiwoom_app_ios", "영웅문S#(아이폰)"},
         {"kiwoom_open", "계좌개설 안내"}},
        "mobile"),
      make_step("API 사용 신청",
        "키움 REST API 사이트에 로그인해 약관에 동의하고 사용을 신청합니다. 태블릿과 휴대폰으로는 "
        "로그인할 수 없으니 컴퓨터에서 합니다.",
        {{"kiwoom_apply", "API 사용신청 바로가기"}, {"kiwoom_guide", "공식 이용 안내"}}),
      make_step("허용 IP 등록",
        "'계좌 App Key 관리' 탭에서 이 컴퓨터의 공인 IP를 추가합니다(최대 10개). 아래 버튼이 복사할 주소를 "
        "보여 줍니다.",
        {{"kiwoom_apply", "App Key 관리 열기"}}, "pc", true),
      make_step("계좌 등록 → 키 받기",
        "'계좌 등록하기'에서 계좌 비밀번호와 휴대폰 문자 인증을 마치고 APP KEY와 SECRET KEY를 내려받습니다. "
        "한 번만 내려받을 수 있으니 잘 보관하세요."),
      paste_step(),
  };
  return g;
}

const Guide& kiwoom_guide_mock() {
  static const Guide g = {
      make_step("상시 모의투자 신청", "키움 홈페이지 → 모의투자 → 상시모의투자에서 참가를 신청합니다.",
        {{"kiwoom_mock", "상시 모의투자 바로가기"}, {"kiwoom_mock_guide", "모의투자 API 안내"}}),
      make_step("허용 IP 등록", "API 사이트 '모의투자 App Key 관리' 탭에서 이 컴퓨터의 공인 IP를 추가합니다.",
        {{"kiwoom_apply", "App Key 관리 열기"}}, "pc", true),
      make_step("모의 키 받기",
        "모의 계좌를 등록하고 모의투자용 APP KEY와 SECRET KEY를 내려받습니다. 한 번만 내려받을 수 있습니다."),
      paste_mock_step(),
  };
  return g;
}

const Guide& ls_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 LS증권 투혼 앱이나 홈페이지에서 엽니다.",
        {{"ls_app_android", "투혼 앱(안드로이드)"}, {"ls_app_ios", "투혼 앱(아이폰)"}, {"ls_home", "LS증권 홈페이지"}},
        "both"),
      make_step("API 사용등록",
        "LS증권 홈페이지에 공동인증서로 로그인합니다(처음이면 보안 프로그램이 설치됩니다). 고객센터 → "
        "매매시스템 → API → 사용등록에서 먼저 xingAPI를 등록한 뒤, API 구분 'OPEN API'로 계좌와 계좌 "
        "비밀번호를 넣어 신청합니다.",
        {{"ls_apply", "API 사용등록 바로가기"}, {"ls_guide", "공식 신청 방법"}}),
      make_step("APP KEY · SECRET KEY 확인", "같은 사용등록 화면에서 키 두 개를 확인합니다."),
      paste_step(),
  };
  return g;
}

const Guide& ls_guide_mock() {
  static const Guide g = {
      make_step("모의투자 OPEN API 신청",
        "사용등록 화면에서 모의투자용 OPEN API를 따로 신청합니다. 실전 계좌와 다른 키가 나옵니다.",
        {{"ls_apply", "API 사용등록 바로가기"}, {"ls_guide", "공식 신청 방법"}}),
      paste_mock_step(),
  };
  return g;
}

const Guide& db_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 'DB증권 MTS' 앱에서 비대면으로 엽니다.",
        {{"db_app_android", "DB증권 앱(안드로이드)"}, {"db_app_ios", "DB증권 앱(아이폰)"}, {"db_open", "비대면 계좌개설 안내"}},
        "mobile"),
      make_step("공동인증서 준비", "홈페이지 로그인에 공동인증서가 필요합니다. 없으면 먼저 발급합니다.",
        {{"db_cert", "인증서 발급 바로가기"}}),
      make_step("Open API 신청",
        "온라인지점 → OpenAPI → 신청에서 계좌를 조회해 '신청가능'으로 표시된 계좌를 신청합니다(한 사람에 "
        "세 계좌까지). 약관에 동의하면 앱 키와 앱 시크릿이 보입니다.",
        {{"db_apply", "OpenAPI 신청 바로가기"}, {"db_guide", "공식 신청 방법"}}),
      paste_step(),
  };
  return g;
}

const Guide& db_guide_mock() {
  static const Guide g = {
      make_step("상시 모의투자 참가", "홈페이지에서 상시모의투자 참가를 신청해 모의 계좌를 받습니다.",
        {{"db_mock", "상시모의투자 신청 바로가기"}}),
      make_step("모의 키 받기", "OpenAPI 신청 페이지 → 모의투자OpenAPI에서 모의 계좌를 골라 신청합니다.",
        {{"db_apply", "OpenAPI 신청 바로가기"}}),
      paste_mock_step(),
  };
  return g;
}

const Guide& toss_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 토스 앱에서 토스증권 계좌를 엽니다.",
        {{"toss_app_android", "토스 앱(안드로이드)"}, {"toss_app_ios", "토스 앱(아이폰)"}}, "mobile"),
      make_step("토스증권 웹 로그인",
        "컴퓨터에서 토스증권 웹사이트에 로그인합니다. 휴대폰 토스 앱의 확인이나 QR 코드 인증을 요청할 수 "
        "있습니다.",
        {{"toss_settings", "토스증권 설정 열기"}}),
      make_step("CLIENT ID · SECRET 받기", "설정 → Open API에서 약관에 동의하면 키 두 개가 나옵니다.",
        {{"toss_settings", "토스증권 설정 열기"}, {"toss_api", "공식 안내"}}),
      make_step("허용 IP 등록",
        "같은 화면 아래쪽 '허용 IP 관리'에 이 컴퓨터의 공인 IP를 등록합니다. 등록하지 않은 주소에서는 "
        "연결되지 않습니다.",
        {}, "pc", true),
      paste_step(),
  };
  return g;
}

const Guide& nh_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 나무증권 앱에서 엽니다.",
        {{"nh_app_android", "나무증권 앱(안드로이드)"}, {"nh_app_ios", "나무증권 앱(아이폰)"}}, "mobile"),
      make_step("NH PLUG 사용 신청",
        "'API 사용신청'에서 화면의 QR 코드를 나무증권 앱으로 찍어 로그인하고(홈페이지에서는 공동인증서로), "
        "약관과 유의사항에 동의한 뒤 신청합니다.",
        {{"nh_apply", "API 사용신청 바로가기"}, {"nh_guide", "공식 신청 방법"}}, "both"),
      make_step("APP KEY · APP SECRET 확인", "신청현황 → '보안인증키 확인'에서 키 두 개를 확인합니다(고객번호 하나에 키 하나).",
        {{"nh_status", "신청현황 바로가기"}}),
      paste_step(),
  };
  return g;
}

const Guide& meritz_guide() {
  static const Guide g = {
      make_step("계좌 만들기", "계좌가 없으면 메리츠 SMART 앱에서 비대면으로 엽니다(Super365 또는 종합매매).",
        {{"meritz_app_android", "메리츠 SMART(안드로이드)"},
         {"meritz_app_ios", "메리츠 SMART(아이폰)"},
         {"meritz_open", "비대면 계좌개설 안내"}},
        "mobile"),
      make_step("포털 로그인",
        "QR 코드 로그인(메리츠 SMART 앱 → 인증/OTP → PC(QR) 인증)이나, 웹 브라우저 인증과 휴대폰 문자 "
        "본인확인으로 로그인합니다.",
        {{"meritz_apply", "API 신청 바로가기"}}, "both"),
      make_step("API 신청",
        "계좌를 고르고 계좌 비밀번호를 넣은 뒤 약관과 위험 고지에 동의하고 '거래신청'을 누릅니다. 계좌 "
        "비밀번호는 컴퓨터에서 넣습니다.",
        {{"meritz_apply", "API 신청 바로가기"}, {"meritz_guide", "공식 신청 방법"}}),
      make_step("APP KEY 발급", "'신청현황'에서 'App Key 발급'을 누르고, 같은 화면의 APP SECRET을 복사합니다.",
        {{"meritz_status", "신청현황 바로가기"}}),
      paste_step(),
  };
  return g;
}

const Guide& kis_futures_prep() {
  static const Guide g = {
      make_step("선물 계좌 두 개 열기",
        "한국투자 앱에서 비대면으로 국내 선물옵션 계좌(끝자리 03)와 해외 선물옵션 계좌(끝자리 08)를 엽니다. "
        "모바일 웹이 아니라 앱에서만 열 수 있습니다.",
        {{"kis_app_android", "한국투자 앱(안드로이드)"},
         {"kis_app_ios", "한국투자 앱(아이폰)"},
         {"kis_open", "비대면 계좌개설 안내"}},
        "mobile"),
      make_step("파생상품 사전교육",
        "금융투자교육원에서 파생상품 사전교육을 듣고 수료증을 받습니다. 국내 선물은 1시간 이상, 해외 선물은 "
        "나이와 경험에 따라 1·3·10시간 과정입니다.",
        {{"kifin_1h", "1시간 과정"}, {"kifin_3h", "3시간 과정"}, {"kifin_10h", "10시간 과정"}}),
      make_step("모의거래 이수", "한국투자 HTS 모의투자로 이수합니다. 국내 3시간 이상, 해외는 3·5·10시간입니다.",
        {{"kis_mock_dom", "국내 모의거래 안내"}, {"kis_mock_ovs", "해외 모의거래 안내"}, {"kis_hts", "HTS 내려받기"}}),
      make_step("이수 등록", "교육 수료와 모의거래 이수를 홈페이지에 등록합니다.",
        {{"kis_reg_dom", "국내 파생 이수 등록"}, {"kis_reg_ovs", "해외 파생 이수 등록"}, {"kis_fo_proc", "파생 거래 절차 안내"}}),
      make_step("기본예탁금", "국내 선물은 처음 주문할 때 기본예탁금 1,000만 원 이상이 선물 계좌에 있어야 합니다."),
      make_step("해외선물 시세 신청(유료)",
        "한국투자 HTS [7936] 화면에서 무료인 HTS+MTS 해외선물 실시간 시세와 유료인 API 실시간 시세를 모두 "
        "신청하고, 거래소는 CME만 고릅니다(PAVO는 금 선물을 거래하지 않아 COMEX는 필요 없습니다). API 시세는 "
        "한 달 약 214달러(2024년 증권사 공지)이고, 신청 뒤 최대 2시간 안에 시작됩니다.",
        {{"kis_cme_faq", "공식 신청 방법"}, {"kis_cme_fee", "요금 공지"}, {"kis_hts", "HTS 내려받기"}}),
      make_step("선물 계좌 연결",
        "아래 칸에 국내(03)와 해외(08) 선물 계좌번호, 그리고 각 계좌에 넣어 둔 금액을 적습니다. 주식 계좌의 "
        "APP KEY로 선물 계좌도 함께 씁니다."),
  };
  return g;
}

}  // namespace pavo::brokers
