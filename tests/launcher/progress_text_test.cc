#include "launcher/progress_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "launcher/file_downloader.h"

namespace kestrune {
namespace {

TEST(FormatSizeTest, Table) {
  const struct {
    int64_t bytes;
    const char* text;
  } cases[] = {
      {0, "0 B"},
      {1023, "1023 B"},
      {1024, "1 KB"},
      {1536, "1.5 KB"},
      {1000000, "976.6 KB"},
      {1048575, "1024.0 KB"},  // just under one MB, to the nearest tenth of a KB
      {1048576, "1 MB"},
      {2147483647, "2.0 GB"},
      {-1, "-1 B"},
      // 64-bit sizes: 2 GiB and beyond keep their true value.
      {2147483648LL, "2 GB"},
      {5368709120LL, "5 GB"},
      {1099511627776LL, "1 TB"},
      {1649267441664LL, "1.5 TB"},
      {INT64_MAX, "8 EB"},  // as a double, exactly 2^63
  };
  for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

TEST(FormatTimeLeftTest, Table) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "0 seconds"},
      {1, "1 seconds"},  // the unit words stand as they are for every count
      {59, "59 seconds"},
      {-7, "-7 seconds"},
      {60, "1 minutes"},
      {76, "1 minutes 16 seconds"},
      {120, "2 minutes"},
      {3599, "59 minutes 59 seconds"},
      // An hour and more: still minutes, as there is no word for hours.
      {3600, "60 minutes"},
      {5430, "90 minutes 30 seconds"},
      {86399, "1439 minutes 59 seconds"},
      // A day and more: days and the remaining minutes, seconds dropped.
      {86400, "1 days"},
      {86459, "1 days"},
      {90061, "1 days 61 minutes"},
      {10 * 86400 + 600, "10 days 10 minutes"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatTimeLeft(c.seconds), c.text) << c.seconds;
}

// The downloader's figures and texts, driven by report sequences as the
// engine's reporters deliver them.
TEST(DownloaderProgressTest, Reports) {
  struct Report {
    bool speed;
    int64_t a;
    int64_t b;
  };
  const struct {
    const char* name;
    std::vector<Report> reports;
    float fraction;  // NaN: expect NaN
    const char* left;
    const char* right;
  } cases[] = {
      {"example", {{true, 524595, 0}, {false, 41943040, 1572864}}, 0.0375f, "ETA 1 minutes 16 seconds",
       "1.5 MB of 40 MB | 512.3 KB/s"},
      {"before the first speed report", {{false, 1000, 250}}, 0.25f, "ETA 0 seconds", "250 B of 1000 B | 0 B/s"},
      {"stalled: the estimate keeps its last value",
       {{true, 100, 0}, {false, 10000, 4000}, {true, 0, 0}, {false, 10000, 5000}},
       0.5f,
       "ETA 1 minutes",
       "4.9 KB of 9.8 KB | 0 B/s"},
      {"two-unit boundary", {{true, 1, 0}, {false, 200, 80}}, 0.4f, "ETA 2 minutes", "80 B of 200 B | 1 B/s"},
      {"beyond 2 GiB", {{true, 1073741824, 0}, {false, 5368709120LL, 2684354560LL}}, 0.5f, "ETA 2 seconds",
       "2.5 GB of 5 GB | 1 GB/s"},
      {"hours left", {{true, 1024, 0}, {false, 5368709120LL, 0}}, 0.0f, "ETA 60 days 981 minutes",
       "0 B of 5 GB | 1 KB/s"},
      {"unknown size", {{true, 10, 0}, {false, -1, 99}}, -99.0f, "ETA -10 seconds", "99 B of -1 B | 10 B/s"},
      {"total of 0, nothing downloaded", {{false, 0, 0}}, NAN, "ETA 0 seconds", "0 B of 0 B | 0 B/s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileDownloader downloader;
    int calls = 0;
    float fraction = 0;
    std::string left, right;
    downloader.BindCallbacks(
        [&](float f, std::string l, std::string r) {
          ++calls;
          fraction = f;
          left = std::move(l);
          right = std::move(r);
        },
        {}, {});
    int progress_reports = 0;
    for (const Report& r : c.reports) {
      if (r.speed) {
        downloader.ReportSpeed(r.a);
      } else {
        downloader.ReportProgress(r.a, r.b);
        ++progress_reports;
      }
    }
    // Speed reports alone call nothing; each progress report calls once.
    EXPECT_EQ(calls, progress_reports);
    if (std::isnan(c.fraction)) {
      EXPECT_TRUE(std::isnan(fraction));
    } else {
      EXPECT_FLOAT_EQ(fraction, c.fraction);
    }
    EXPECT_EQ(left, c.left);
    EXPECT_EQ(right, c.right);
  }
}

TEST(ProgressFractionTest, NothingOfNothingAndSomethingOfNothing) {
  EXPECT_TRUE(std::isnan(ProgressFraction(0, 0)));
  EXPECT_TRUE(std::isinf(ProgressFraction(0, 5)));
  EXPECT_GT(ProgressFraction(0, 5), 0);
}

}  // namespace
}  // namespace kestrune
