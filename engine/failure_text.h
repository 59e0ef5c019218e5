// Korean sentences for the failures of the computer's own files that a person reads: a full
// or read-only disk, a database another program holds. The system's English text (with the
// temporary file's name and errno) belongs in the log, never in a notice.
//
// Pure; any thread.
#pragma once

#include <exception>
#include <string>

namespace pavo {

// Why a file could not be written, for errno err: "디스크 공간이 부족합니다" and so on.
std::string file_failure_reason(int err);

// The reader's text of e: for a file write (std::system_error) or a pavo.db failure
// (StoreError) a Korean sentence naming the cause; any other failure's own text.
std::string readable_failure(const std::exception& e);

}  // namespace pavo
