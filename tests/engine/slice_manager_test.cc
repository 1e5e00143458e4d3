/*
 * Tests how SliceManager turns a file size, a slicing policy with its value and range support into
 * numbered slices over a temporary file, and how it reports a failed file creation. It also covers
 * the text DumpSlices logs and the lookups by status and by transfer handle. The total it counts
 * includes bytes still in a slice's buffer. Managers come from ManagerFixture (Sliced,
 * NewManager), which also supplies options_, log_, dir_ and TmpPath.
 */
#include "slice_manager.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "core_test_support.h"

namespace weft {
namespace {

using testing::ManagerFixture;
using testing::Multi;
using testing::Pattern;

// One slice as a comparable value: its index and its inclusive first and last byte, with end -1
// for an open-ended slice, so whole expected tables compare in one EXPECT_EQ.
struct Span {
  int32_t index;
  int64_t begin;
  int64_t end;
  bool operator==(const Span&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Span& s) {
  return os << s.index << ":[" << s.begin << "," << s.end << "]";
}

// Keeps the manager's own slice order, so the expected tables also check the numbering.
std::vector<Span> Spans(const SliceManager& manager) {
  std::vector<Span> spans;
  for (const auto& slice : manager.slices()) spans.push_back({slice->index(), slice->begin(), slice->end()});
  return spans;
}

class SliceManagerTest : public ::testing::Test, public ManagerFixture {
 protected:
  SliceManagerTest() : ManagerFixture("manager") {}
};

// AUTO cuts 10 MiB slices and lets the last one take the rest: 15 MiB stays whole, but 15 MiB + 1
// becomes 10485760 bytes plus 5242881 bytes. FIXED_NUM gives each slice size/num bytes and the
// last slice the remainder: 10/3 gives 3, 3, 4. The temporary file is sized to the file, or 0 when
// the size is unknown.
TEST_F(SliceManagerTest, SlicingPolicies) {
  constexpr int64_t kMiB = 1048576;
  struct Case {
    int64_t size;
    int32_t policy;
    int64_t value;
    bool accept_ranges;
    std::vector<Span> expected;
    int64_t tmp_size;
  } cases[] = {
      {15 * kMiB, SLICE_POLICY_AUTO, 0, true, {{1, 0, 15728639}}, 15 * kMiB},
      {15 * kMiB + 1, SLICE_POLICY_AUTO, 0, true, {{1, 0, 10485759}, {2, 10485760, 15728640}}, 15 * kMiB + 1},
      {30 * kMiB,
       SLICE_POLICY_AUTO,
       0,
       true,
       {{1, 0, 10485759}, {2, 10485760, 20971519}, {3, 20971520, 31457279}},
       30 * kMiB},
      {10, SLICE_POLICY_FIXED_SIZE, 4, true, {{1, 0, 3}, {2, 4, 7}, {3, 8, 9}}, 10},
      {10, SLICE_POLICY_FIXED_SIZE, 100, true, {{1, 0, 9}}, 10},
      {10, SLICE_POLICY_FIXED_NUM, 3, true, {{1, 0, 2}, {2, 3, 5}, {3, 6, 9}}, 10},
      {10, SLICE_POLICY_FIXED_NUM, 4, true, {{1, 0, 1}, {2, 2, 3}, {3, 4, 5}, {4, 6, 9}}, 10},
      // Degenerate policies: no slice, and still SUCCESSED.
      {3, SLICE_POLICY_FIXED_NUM, 4, true, {}, 3},
      {10, SLICE_POLICY_FIXED_NUM, 0, true, {}, 10},
      {10, SLICE_POLICY_FIXED_SIZE, 0, true, {}, 10},
      {10, 9, 4, true, {}, 10},
      // One open-ended slice when the size is unknown or ranges are refused.
      {-1, SLICE_POLICY_AUTO, 0, true, {{0, 0, -1}}, 0},
      {5000, SLICE_POLICY_FIXED_SIZE, 100, false, {{0, 0, -1}}, 5000},
  };
  // Each case builds its own manager and calls ReleaseAll before the next case runs.
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "size " << c.size << " policy " << c.policy << " value " << c.value);
    auto manager = Sliced(c.size, c.policy, c.value, c.accept_ranges);
    ASSERT_TRUE(manager);
    EXPECT_EQ(Spans(*manager), c.expected);
    EXPECT_EQ(manager->target_file()->FileSize(), c.tmp_size);
    // Slices write into the temporary file, not into the target path.
    EXPECT_EQ(manager->target_file()->path(), TmpPath());
    for (const auto& slice : manager->slices()) EXPECT_EQ(slice->status(), SLICE_WAITING);
    manager->ReleaseAll();
  }
}

TEST_F(SliceManagerTest, CreateFailureIsReported) {
  // A regular file where the temporary file's directory should be.
  testing::WriteAll(dir_.File("blocker"), "x");
  // Nothing can be created below a regular file, so making the temporary file must fail.
  options_.target_file_path = testing::ToUtf8(testing::FromUtf8(dir_.File("blocker")) / "a.bin");
  auto manager = NewManager();
  // Set by hand because NewManager, unlike Sliced, knows no size.
  manager->set_file_size(10);
  // On failure no slice is kept, so a caller sees an empty list as well as the code.
  EXPECT_EQ(manager->MakeSlices(true), CREATE_TARGET_FILE_FAILED);
  EXPECT_TRUE(log_.HasPrefix("[weft] Create target file failed, GLE: "));
  EXPECT_TRUE(manager->slices().empty());
}

// DumpSlices writes all slices as one log message, one "\r\n"-ended row each: index, inclusive
// range, size, bytes on disk and bytes buffered.
TEST_F(SliceManagerTest, DumpSlicesTable) {
  auto manager = Sliced(15728641, SLICE_POLICY_AUTO, 0);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[1];
  Multi multi;
  ASSERT_EQ(slice->Start(multi.get(), 1000, -1), SUCCESSED);
  // Pattern bytes taken from offset 10485760, where slice 2 begins; 4196 is 4096 for the first
  // write plus 100 for the second.
  const std::string bytes = Pattern(10485760, 4196);
  ASSERT_TRUE(slice->OnNewData(bytes.data(), 4096));  // larger than the buffer: straight to disk
  ASSERT_TRUE(slice->OnNewData(bytes.data() + 4096, 100));

  log_.Clear();
  manager->DumpSlices();
  ASSERT_EQ(log_.Lines().size(), 1u);
  EXPECT_EQ(log_.Lines()[0],
            "<1> [0~10485759] (10485760), Disk: 0, Buffer: 0\r\n"
            "<2> [10485760~15728640] (5242881), Disk: 4096, Buffer: 100\r\n");
  slice->Stop(multi.get());

  // Never started, so it has no buffer and all 700 bytes go to disk; its unknown size prints as
  // (*).
  auto open_ended = Sliced(-1, SLICE_POLICY_AUTO, 0);
  const std::string seven_hundred = Pattern(0, 700);
  ASSERT_TRUE(open_ended->slices()[0]->OnNewData(seven_hundred.data(), 700));
  log_.Clear();
  open_ended->DumpSlices();
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{"<0> [0~-1] (*), Disk: 700, Buffer: 0\r\n"});

  // No slices: one empty message.
  auto none = Sliced(3, SLICE_POLICY_FIXED_NUM, 4);
  log_.Clear();
  none->DumpSlices();
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{""});
}

TEST_F(SliceManagerTest, LookupsAndTotals) {
  // 4000 bytes in 1000-byte slices: four slices, all waiting.
  auto manager = Sliced(4000, SLICE_POLICY_FIXED_SIZE, 1000);
  ASSERT_TRUE(manager);
  const auto& slices = manager->slices();
  ASSERT_EQ(slices.size(), 4u);
  EXPECT_EQ(manager->CountWaitingSlices(), 4);
  EXPECT_EQ(manager->FindSliceByStatus(SLICE_WAITING), slices[0]);

  slices[0]->set_status(SLICE_COMPLETED);
  slices[1]->set_status(SLICE_FAILED);
  slices[3]->set_status(SLICE_FAILED);
  // The earliest match in creation order.
  EXPECT_EQ(manager->FindSliceByStatus(SLICE_FAILED), slices[1]);
  // Only slice 2 is still waiting, which also explains the count of 1 below.
  EXPECT_EQ(manager->FindSliceByStatus(SLICE_WAITING), slices[2]);
  EXPECT_EQ(manager->FindSliceByStatus(SLICE_DOWNLOADING), nullptr);
  EXPECT_EQ(manager->CountWaitingSlices(), 1);

  // Buffered bytes count in the total before they reach the disk.
  Multi multi;
  // A 512-byte buffer, so the 300 bytes written below stay in memory.
  ASSERT_EQ(slices[2]->Start(multi.get(), 512, -1), SUCCESSED);
  EXPECT_EQ(manager->FindSliceByHandle(slices[2]->curl()), slices[2]);
  EXPECT_EQ(manager->FindSliceByHandle(nullptr), nullptr);
  const std::string bytes = Pattern(2000, 300);
  ASSERT_TRUE(slices[2]->OnNewData(bytes.data(), 300));
  // Slice 3 was never started and has no buffer, so capacity grows at once.
  ASSERT_TRUE(slices[3]->OnNewData(bytes.data(), 200));  // no buffer: on disk
  EXPECT_EQ(slices[2]->capacity(), 0);
  // 300 buffered plus 200 on disk.
  EXPECT_EQ(manager->TotalDownloaded(), 500);

  // Flushing moves bytes from buffer to disk without changing the total.
  EXPECT_TRUE(manager->FlushAllSlices());
  EXPECT_EQ(slices[2]->capacity(), 300);
  EXPECT_EQ(manager->TotalDownloaded(), 500);
  slices[2]->Stop(multi.get());
}

}  // namespace
}  // namespace weft
