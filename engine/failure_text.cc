/*
 * Turns a failed write into a short Korean reason for the investor. readable_failure picks the
 * wording by exception type: a StoreError by its SQLite code, a std::system_error by its errno
 * value, and any other exception by its own what() text.
 */
#include "engine/failure_text.h"

#include <sqlite3.h>
#include <cerrno>
#include <system_error>

#include "store/sqlite_db.h"

namespace pavo {

std::string file_failure_reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
      return "디스크 공간이 부족합니다";
    case EROFS:
      return "데이터 폴더가 읽기 전용입니다";
    case EACCES:
    case EPERM:
      return "데이터 폴더에 쓸 권한이 없습니다";
    case EIO:
      return "디스크 입출력 오류가 났습니다";
    default:
      return "파일을 쓰지 못했습니다";
  }
}

namespace {

std::string store_failure_reason(int code) {
  // SQLite extended codes keep the primary code in the low byte, so SQLITE_BUSY_SNAPSHOT (517)
  // masks to 5, SQLITE_BUSY.
  switch (code & 0xff) {
    case SQLITE_FULL:
      return "디스크 공간이 부족해 pavo.db에 기록하지 못했습니다";
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return "다른 프로그램이 pavo.db를 쓰고 있어 기록하지 못했습니다";
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
      return "pavo.db에 쓸 수 없어 기록하지 못했습니다";
    default:
      return "pavo.db에 기록하지 못했습니다";
  }
}

}  // namespace

std::string readable_failure(const std::exception& e) {
  if (const auto* se = dynamic_cast<const StoreError*>(&e)) return store_failure_reason(se->code()) + ".";
  if (const auto* sys = dynamic_cast<const std::system_error*>(&e))
    return "파일을 저장하지 못했습니다: " + file_failure_reason(sys->code().value()) + ".";
  // Any other exception's own message is passed through unchanged.
  return e.what();
}

}  // namespace pavo
