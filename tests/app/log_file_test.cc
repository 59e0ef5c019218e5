// The daily log file: line form, midnight rotation, the 90 kept days, old numbered backups.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/log_file.h"
#include "common/log.h"
#include "tests/support/helpers.h"
#include "tests/support/sandbox.h"
#include "tests/support/sim_clock.h"

namespace pavo {
namespace {

namespace fs = std::filesystem;
using testing::read_file;

// Writes in binary mode so the bytes land exactly as given, with no newline translation, and tests
// can compare whole files byte for byte.
void write_file(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// Counts entries whose name begins with "pavo.log." (rfind at position 0 is a prefix test), so the
// current file, which has no trailing dot, is never counted, while any suffix after the dot is.
int dated_files(const fs::path& logs) {
  int n = 0;
  for (const auto& e : fs::directory_iterator(logs))
    if (e.path().filename().string().rfind("pavo.log.", 0) == 0) ++n;
  return n;
}

// The clock starts half a second before midnight, so one write followed by a clock move crosses a
// day. open() hands LogFile a lambda that reads this SimClock, which lets tests move time with
// clock.set instead of sleeping. The lambda captures this, so the fixture must outlive the
// LogFile.
struct LogFixture {
  testing::Sandbox box;
  fs::path logs = box.dir() / "logs";
  testing::SimClock clock{DateTime::parse_iso("2025-01-31T23:59:59.500")};
  LogFixture() { fs::create_directories(logs); }
  std::unique_ptr<LogFile> open() {
    return std::make_unique<LogFile>(logs, [this] { return clock.now(); });
  }
};

TEST(LogFileTest, LineForm) {
  // 123'999 microseconds shows as ",123": the line keeps milliseconds by cutting off, not by
  // rounding.
  const DateTime t(Date(2025, 1, 31), 9, 10, 5, 123'999);
  EXPECT_EQ(LogFile::line(t, log::Level::Info, "PAVO 1.1.25 시작 (background=False)"),
            "2025-01-31 09:10:05,123 INFO PAVO 1.1.25 시작 (background=False)");
  EXPECT_EQ(LogFile::line(t, log::Level::Warning, "w"), "2025-01-31 09:10:05,123 WARNING w");
  EXPECT_EQ(LogFile::line(t, log::Level::Error, "e"), "2025-01-31 09:10:05,123 ERROR e");
}

TEST(LogFileTest, NumberedBackupsGoDatedOnesStay) {
  LogFixture fx;
  // Opening the file deletes the two names made of pavo.log plus a plain number. A dated name, a
  // number followed by a letter, and another program's numbered log are left alone.
  for (const char* name : {"pavo.log.1", "pavo.log.2", "pavo.log.2025-01-30", "pavo.log.1a", "other.log.1"})
    write_file(fx.logs / name, "x\n");
  auto f = fx.open();
  EXPECT_FALSE(fs::exists(fx.logs / "pavo.log.1"));
  EXPECT_FALSE(fs::exists(fx.logs / "pavo.log.2"));
  EXPECT_TRUE(fs::exists(fx.logs / "pavo.log.2025-01-30"));
  EXPECT_TRUE(fs::exists(fx.logs / "pavo.log.1a"));
  EXPECT_TRUE(fs::exists(fx.logs / "other.log.1"));
}

TEST(LogFileTest, PastMidnightTheNextRecordStartsAFreshFile) {
  LogFixture fx;
  auto f = fx.open();
  f->write(log::Level::Info, "before midnight");
  // No timer rotates the file. The first write after the clock passes midnight moves the earlier
  // line to a file named for its own day, and pavo.log keeps only the new line.
  fx.clock.set(DateTime::parse_iso("2025-02-01T00:00:00.250"));
  f->write(log::Level::Error, "after midnight");
  EXPECT_EQ(read_file(fx.logs / "pavo.log.2025-01-31"), "2025-01-31 23:59:59,500 INFO before midnight\n");
  EXPECT_EQ(read_file(fx.logs / "pavo.log"), "2025-02-01 00:00:00,250 ERROR after midnight\n");
}

TEST(LogFileTest, TheNinetySecondDayDeletesTheOldestDatedFile) {
  LogFixture fx;
  const Date first(2025, 1, 1);
  fx.clock.set(DateTime(first, 12));
  auto f = fx.open();
  // The file is opened on day 0, so no rotation comes before the first write. Each later day's
  // first write rotates the day before it under that day's date.
  for (int day = 0; day < 91; ++day) {
    fx.clock.set(DateTime(first + day, 12));
    f->write(log::Level::Info, "day " + std::to_string(day));
  }
  // 91 days written: 90 dated files and today's pavo.log.
  EXPECT_EQ(dated_files(fx.logs), 90);
  EXPECT_TRUE(fs::exists(fx.logs / "pavo.log.2025-01-01"));
  // Day 91 rotates day 90, which would make 91 dated files. The 90-file limit deletes the oldest
  // one, so the count stays at 90 and only the first day's file is gone.
  fx.clock.set(DateTime(first + 91, 12));
  f->write(log::Level::Info, "day 91");
  EXPECT_EQ(dated_files(fx.logs), 90);
  EXPECT_FALSE(fs::exists(fx.logs / "pavo.log.2025-01-01"));
  EXPECT_TRUE(fs::exists(fx.logs / "pavo.log.2025-01-02"));
  EXPECT_TRUE(fs::exists(fx.logs / "pavo.log"));
}

TEST(LogFileTest, AFileFromAnEarlierDayIsRotatedUnderThatDayAtTheFirstRecord) {
  LogFixture fx;
  write_file(fx.logs / "pavo.log", "old line\n");
  // Backdating by 72 hours leaves the file's modification time as the only clue to its day. The
  // expected name below is worked out the same way, from the local clock.
  fs::last_write_time(fx.logs / "pavo.log", fs::file_time_type::clock::now() - std::chrono::hours(72));
  const Date then = (local_now().plus_seconds(-72 * 3600.0)).date();
  LogFile f(fx.logs);  // the real local clock: nothing here waits on it
  f.write(log::Level::Info, "new line");
  EXPECT_EQ(read_file(fx.logs / ("pavo.log." + then.iso())), "old line\n");
  EXPECT_NE(read_file(fx.logs / "pavo.log").find("INFO new line"), std::string::npos);
}

TEST(LogFileTest, ADayAlreadyRotatedGetsTheLinesAddedNotWrittenOver) {
  LogFixture fx;
  // A dated file for that day already exists. The rotation at the next day's first write appends
  // the day's lines after its content, so "kept line" stays first.
  write_file(fx.logs / "pavo.log.2025-01-31", "kept line\n");
  auto f = fx.open();
  f->write(log::Level::Info, "a");
  fx.clock.set(DateTime::parse_iso("2025-02-01T08:00:00"));
  f->write(log::Level::Info, "b");
  EXPECT_EQ(read_file(fx.logs / "pavo.log.2025-01-31"), "kept line\n2025-01-31 23:59:59,500 INFO a\n");
}

TEST(LogFileTest, SetupLoggingSendsTheProgramsRecordsToTheFile) {
  testing::Sandbox box;
  testing::SimClock clock{DateTime::parse_iso("2025-03-04T09:00:00")};
  // setup_logging sends the program's records to <dir>/logs/pavo.log. A message with a newline is
  // written as one record, so its second line has no time stamp.
  setup_logging(box.dir(), [&clock] { return clock.now(); });
  log::info("첫 줄");
  log::warning("둘째 줄\n다음 줄");
  // Removing the sink before reading keeps later log calls out of this sandbox's file.
  log::set_sink(nullptr);
  EXPECT_EQ(read_file(box.dir() / "logs" / "pavo.log"),
            "2025-03-04 09:00:00,000 INFO 첫 줄\n2025-03-04 09:00:00,000 WARNING 둘째 줄\n다음 줄\n");
}

TEST(LogFileTest, TheFilesAreTheOwnersAloneAndHoldValidUtf8) {
  // Under a 022 umask, new files would be readable by others. The test still expects 0600,
  // including for the two files set to 0644 beforehand, so LogFile sets the mode itself.
  testing::ScopedUmask open_umask(022);
  LogFixture fx;
  // Files an earlier version left readable by every user.
  write_file(fx.logs / "pavo.log", "today\n");
  write_file(fx.logs / "pavo.log.2025-01-30", "older\n");
  fs::permissions(fx.logs / "pavo.log", fs::perms(0644));
  fs::permissions(fx.logs / "pavo.log.2025-01-30", fs::perms(0644));
  {
    auto f = fx.open();
    // The bytes C0 and FF cannot occur in valid UTF-8, and each becomes U+FFFD (EF BF BD) in the
    // file. The valid text around them is kept unchanged.
    f->write(log::Level::Error, "api dashboard: \xC0\xFF 실패");
  }
  for (const char* name : {"pavo.log", "pavo.log.2025-01-30"})
    EXPECT_EQ(testing::mode_of(fx.logs / name), 0600u) << name;
  const std::string held = read_file(fx.logs / "pavo.log");
  EXPECT_NE(held.find("ERROR api dashboard: \xEF\xBF\xBD\xEF\xBF\xBD 실패\n"), std::string::npos) << held;
}

}  // namespace
}  // namespace pavo
