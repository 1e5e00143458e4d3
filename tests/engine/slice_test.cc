/*
 * Tests one Slice on its own. It covers when it counts as complete, how OnNewData splits data
 * between its buffer and the temporary file, the refusal to pass its range, and the Range that
 * Start logs. It also covers Start's failures, what Stop keeps under each save policy and how a
 * failed flush is reported. capacity() is the number of bytes written to the file and
 * disk_cache_used() the number still in the buffer, as the checks below trace.
 */
#include "slice.h"

#include <gtest/gtest.h>

#include <string>

#include "core_test_support.h"

namespace weft {
namespace {

using testing::ManagerFixture;
using testing::Multi;
using testing::Pattern;
using testing::ReadAll;

class SliceTest : public ::testing::Test, public ManagerFixture {
 protected:
  SliceTest() : ManagerFixture("slice") {}

  // Offsets are positions in the whole temporary file, not in the slice.
  std::string TmpBytes(int64_t offset, int64_t size) const {
    return ReadAll(TmpPath()).substr(static_cast<size_t>(offset), static_cast<size_t>(size));
  }
};

// The fourth argument counts bytes the slice already holds: 100 of the 100 in 100..199 completes
// it, 99 does not. An open-ended slice is never complete, and size() is end - begin + 1 whatever
// is held.
TEST_F(SliceTest, ConstructedCompleteOnlyWhenTheRangeIsCovered) {
  auto manager = NewManager();
  EXPECT_EQ(Slice(1, 100, 199, 100, manager).status(), SLICE_COMPLETED);
  EXPECT_TRUE(Slice(1, 100, 199, 100, manager).IsCompleted());
  EXPECT_EQ(Slice(1, 100, 199, 99, manager).status(), SLICE_WAITING);
  EXPECT_EQ(Slice(0, 0, -1, 500, manager).status(), SLICE_WAITING);
  EXPECT_FALSE(Slice(0, 0, -1, 500, manager).IsCompleted());
  EXPECT_EQ(Slice(1, 100, 199, 0, manager).size(), 100);
}

TEST_F(SliceTest, BufferWriteOut) {
  auto manager = Sliced(10000, SLICE_POLICY_FIXED_SIZE, 5000);
  ASSERT_TRUE(manager);
  // With a buffer of 1000 bytes.
  auto slice = manager->slices()[1];  // bytes 5000..9999
  Multi multi;
  ASSERT_EQ(slice->Start(multi.get(), 1000, -1), SUCCESSED);
  const std::string data = Pattern(5000, 2600);

  // 900 fit in the 1000-byte buffer, so nothing reaches the file yet.
  ASSERT_TRUE(slice->OnNewData(data.data(), 900));
  EXPECT_EQ(slice->capacity(), 0);
  EXPECT_EQ(slice->disk_cache_used(), 900);

  // 200 more do not fit: the 900 go to the file, the 200 into the buffer.
  ASSERT_TRUE(slice->OnNewData(data.data() + 900, 200));
  EXPECT_EQ(slice->capacity(), 900);
  EXPECT_EQ(slice->disk_cache_used(), 200);
  EXPECT_EQ(TmpBytes(5000, 900), data.substr(0, 900));

  // 1500 are more than the whole buffer: write-out, then straight to disk.
  ASSERT_TRUE(slice->OnNewData(data.data() + 1100, 1500));
  // 900 + 200 from the earlier writes, then 1500 written directly.
  EXPECT_EQ(slice->capacity(), 2600);
  EXPECT_EQ(slice->disk_cache_used(), 0);
  EXPECT_EQ(TmpBytes(5000, 2600), data);
  EXPECT_EQ(TmpBytes(0, 5000), std::string(5000, '\0'));  // the other slice untouched

  // Nothing to take.
  ASSERT_TRUE(slice->OnNewData(data.data(), 0));
  ASSERT_TRUE(slice->OnNewData(nullptr, 10));
  EXPECT_EQ(slice->capacity() + slice->disk_cache_used(), 2600);
  // Marked completed so that Stop keeps the bytes under any save policy, as the policy table below
  // shows.
  slice->set_status(SLICE_COMPLETED);
  EXPECT_EQ(slice->Stop(multi.get()), SUCCESSED);
}

TEST_F(SliceTest, NoTargetFileFailsTheWrite) {
  auto manager = NewManager();  // never made or loaded a temporary file
  Slice slice(1, 0, 99, 0, manager);
  // Nothing to write into: the data is refused and not counted.
  EXPECT_FALSE(slice.OnNewData("abc", 3));
  EXPECT_EQ(slice.capacity(), 0);
  // The transfer's body callback turns that into an abort.
  char bytes[] = "abc";
  // Returning fewer bytes than given makes libcurl end the transfer with a write error.
  EXPECT_EQ(Slice::__SliceWriteBodyCallback(bytes, 1, 3, &slice), 0u);
}

TEST_F(SliceTest, NeverWritesPastItsEnd) {
  auto manager = Sliced(200, SLICE_POLICY_FIXED_SIZE, 100);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[0];
  const std::string data = Pattern(0, 101);
  // Never started, so with no buffer both writes go straight to disk.
  ASSERT_TRUE(slice->OnNewData(data.data(), 60));
  // 60 + 41 = 101 > 100: the whole chunk is refused, not trimmed, and none of it is counted.
  EXPECT_FALSE(slice->OnNewData(data.data() + 60, 41));
  EXPECT_TRUE(log_.Has("[weft] Slice<1> received more than its range: 101/100.\n"));
  EXPECT_EQ(slice->capacity(), 60);
  // Exactly the remaining 40 bytes are accepted and complete the slice.
  ASSERT_TRUE(slice->OnNewData(data.data() + 60, 40));
  EXPECT_TRUE(slice->IsCompleted());
  // Slice 2's region was never touched.
  EXPECT_EQ(TmpBytes(100, 100), std::string(100, '\0'));
}

TEST_F(SliceTest, StartAsksForTheRestOfTheRange) {
  auto manager = NewManager();
  Multi multi;
  Slice ranged(1, 100, 199, 40, manager);
  // 40 of 100..199 are held, so the request starts at 140.
  ASSERT_EQ(ranged.Start(multi.get(), 0, -1), SUCCESSED);
  EXPECT_EQ(ranged.status(), SLICE_DOWNLOADING);
  EXPECT_NE(ranged.curl(), nullptr);
  EXPECT_TRUE(log_.Has("[weft] Slice<1>, Range: 140-199.\n"));

  Slice open_ended(0, 0, -1, 0, manager);
  ASSERT_EQ(open_ended.Start(multi.get(), 0, -1), SUCCESSED);
  EXPECT_TRUE(log_.Has("[weft] Slice<0>, Range: 0-INFINITE.\n"));

  // Stop gives back the handle and the buffer.
  Slice again(2, 0, 9, 0, manager);
  ASSERT_EQ(again.Start(multi.get(), 100, -1), SUCCESSED);
  EXPECT_EQ(again.Stop(multi.get()), SUCCESSED);
  EXPECT_EQ(again.curl(), nullptr);

  EXPECT_EQ(ranged.Stop(multi.get()), SUCCESSED);
  EXPECT_EQ(open_ended.Stop(multi.get()), SUCCESSED);
  EXPECT_EQ(ranged.curl(), nullptr);
}

TEST_F(SliceTest, StartFailures) {
  // A slice without a manager fails before touching the transfer and stays waiting.
  Slice orphan(1, 0, 9, 0, nullptr);
  Multi multi;
  EXPECT_EQ(orphan.Start(multi.get(), 100, -1), UNKNOWN_ERROR);
  EXPECT_EQ(orphan.status(), SLICE_WAITING);

  auto manager = NewManager();
  Slice slice(1, 0, 9, 0, manager);
  // A null multi handle fails the add. The slice becomes failed with its handle released, no
  // buffer and no failure counted.
  EXPECT_EQ(slice.Start(nullptr, 100, -1), ADD_CURL_HANDLE_FAILED);
  EXPECT_TRUE(log_.HasPrefix("[weft] curl_multi_add_handle failed: "));
  EXPECT_EQ(slice.status(), SLICE_FAILED);
  EXPECT_EQ(slice.curl(), nullptr);
  EXPECT_EQ(slice.failed_times(), 0);
  EXPECT_EQ(slice.disk_cache_used(), 0);
}

// DISCARD_UNCOMPLETED keeps only completed slices and ones that ended at an unknown size.
// KEEP_UNLESS_FAILED drops only failed slices, and KEEP_UNCOMPLETED and unknown values always
// keep.
TEST_F(SliceTest, StopAppliesTheSavePolicy) {
  struct Case {
    int32_t policy;
    SliceStatus status;
    int64_t expected_capacity;
  } cases[] = {
      {DISCARD_UNCOMPLETED, SLICE_DOWNLOADING, 0},
      {DISCARD_UNCOMPLETED, SLICE_FAILED, 0},
      {DISCARD_UNCOMPLETED, SLICE_COMPLETED, 1700},
      {DISCARD_UNCOMPLETED, SLICE_ENDED_UNKNOWN_SIZE, 1700},
      {KEEP_UNLESS_FAILED, SLICE_DOWNLOADING, 1700},
      {KEEP_UNLESS_FAILED, SLICE_FAILED, 0},
      {KEEP_UNCOMPLETED, SLICE_DOWNLOADING, 1700},
      {KEEP_UNCOMPLETED, SLICE_FAILED, 1700},
      {7, SLICE_FAILED, 1700},  // any other value keeps
  };
  const std::string data = Pattern(0, 1700);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "policy " << c.policy << " status " << c.status);
    options_.uncompleted_slice_save_policy = c.policy;
    // An open-ended slice in an empty temporary file, so the kept bytes decide the file's size.
    auto manager = Sliced(-1, SLICE_POLICY_AUTO, 0);
    ASSERT_TRUE(manager);
    auto slice = manager->slices()[0];
    Multi multi;
    // A 1000-byte buffer: 1500 exceeds it and goes to disk, and the next 200 stay buffered.
    ASSERT_EQ(slice->Start(multi.get(), 1000, -1), SUCCESSED);
    ASSERT_TRUE(slice->OnNewData(data.data(), 1500));         // straight to disk
    ASSERT_TRUE(slice->OnNewData(data.data() + 1500, 200));   // buffered
    slice->set_status(c.status);

    EXPECT_EQ(slice->Stop(multi.get()), SUCCESSED);
    // Kept means the 200 buffered bytes are flushed, giving 1700; dropped resets the count to 0.
    EXPECT_EQ(slice->capacity(), c.expected_capacity);
    EXPECT_EQ(slice->disk_cache_used(), 0);
    if (c.expected_capacity > 0) {
      EXPECT_EQ(manager->target_file()->FileSize(), 1700);
    }
    manager->ReleaseAll();
  }
}

TEST_F(SliceTest, FlushAndStopReportShortWrites) {
  // 5000 bytes in two slices; slice 2 covers 2500..4999.
  auto manager = Sliced(5000, SLICE_POLICY_FIXED_SIZE, 2500);
  ASSERT_TRUE(manager);
  auto slice = manager->slices()[1];
  Multi multi;
  ASSERT_EQ(slice->Start(multi.get(), 1000, -1), SUCCESSED);
  const std::string data = Pattern(2500, 400);

  ASSERT_TRUE(slice->OnNewData(data.data(), 300));
  ASSERT_TRUE(slice->Flush());
  EXPECT_EQ(slice->capacity(), 300);
  EXPECT_EQ(TmpBytes(2500, 300), data.substr(0, 300));

  // The file goes away under the slice: the buffered bytes are dropped and
  // not counted.
  ASSERT_TRUE(slice->OnNewData(data.data() + 300, 100));
  // The file is closed under the slice, so the next write-out writes nothing.
  manager->target_file()->Close();
  EXPECT_FALSE(slice->Flush());
  EXPECT_TRUE(log_.Has("[weft] Slice[2] flush to disk failed: 0/100.\n"));
  EXPECT_EQ(slice->capacity(), 300);
  EXPECT_EQ(slice->disk_cache_used(), 0);

  ASSERT_TRUE(slice->OnNewData(data.data() + 300, 100));
  slice->set_status(SLICE_COMPLETED);
  // Stop writes out the buffer even for a completed slice, and reports the write failure.
  EXPECT_EQ(slice->Stop(multi.get()), FLUSH_TMP_FILE_FAILED);
  EXPECT_EQ(slice->capacity(), 300);
  EXPECT_EQ(slice->disk_cache_used(), 0);
}

}  // namespace
}  // namespace weft
