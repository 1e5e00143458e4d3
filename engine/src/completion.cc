// The end of a run: is the temporary file complete (and, where asked for,
// does its digest match), then the move to the target name.

#include <string>

#include "slice_manager.h"
#include "support/utils.h"

namespace weft {
Result SliceManager::CheckCompletion(bool verify) {
  const VerboseFunctor verbose = options_ != nullptr ? options_->verbose_functor : VerboseFunctor{};
  const int32_t policy = options_ != nullptr ? options_->hash_verify_policy : static_cast<int32_t>(HASH_VERIFY_NEVER);
  const std::string hash_value = options_ != nullptr ? options_->hash_value : std::string();
  const bool md5_usable = !content_md5_.empty() && options_ != nullptr && options_->content_md5_enabled;
  const bool need_verify = verify &&
                           (policy == HASH_VERIFY_ALWAYS || (policy == HASH_VERIFY_ONLY_NO_FILESIZE && file_size_ == -1)) &&
                           (!hash_value.empty() || md5_usable);

  if (file_size_ != -1) {
    const int64_t total = TotalDownloaded();
    if (total != file_size_) {
      OutputVerbose(verbose, "[weft] Slices total size(%lld) not qualified(%lld).\n", static_cast<long long>(total),
                    static_cast<long long>(file_size_));
      return SLICE_DOWNLOAD_FAILED;
    }
    if (!need_verify) return SUCCESSED;
  } else if (!need_verify) {
    // Without a length or a digest nothing tells a whole file from a part.
    return NOT_CLEARLY_RESULT;
  }

  if (!target_file_) return NOT_CLEARLY_RESULT;
  std::string computed;
  const std::string* expected = nullptr;
  if (!hash_value.empty()) {
    OutputVerbose(verbose, "[weft] Start calculate temp file hash.\n");
    if (target_file_->CalculateHash(options_, &computed) != SUCCESSED) {
      OutputVerbose(verbose, "[weft] Calculate temp file hash failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    OutputVerbose(verbose, "[weft] Temp file hash: %s.\n", computed.c_str());
    expected = &hash_value;
  } else {
    OutputVerbose(verbose, "[weft] Start calculate temp file md5.\n");
    if (target_file_->CalculateMd5(options_, &computed) != SUCCESSED) {
      OutputVerbose(verbose, "[weft] Calculate temp file md5 failed.\n");
      return CALCULATE_HASH_FAILED;
    }
    OutputVerbose(verbose, "[weft] Temp file md5: %s.\n", computed.c_str());
    expected = &content_md5_;
  }

  if (EqualsIgnoreAsciiCase(computed, *expected)) {
    OutputVerbose(verbose, "[weft] Hash check passed.\n");
    return SUCCESSED;
  }
  OutputVerbose(verbose, "[weft] Hash check not pass.\n");
  return HASH_VERIFY_NOT_PASS;
}

Result SliceManager::FinishDownload(bool verify, CURLM* multi) {
  const VerboseFunctor verbose = options_ != nullptr ? options_->verbose_functor : VerboseFunctor{};
  OutputVerbose(verbose, "[weft] Start flushing cache to disk.\n");

  // Every slice is stopped, so that every buffer gets its chance to reach
  // the file, even after one of them failed.
  Result stop_result = SUCCESSED;
  for (const auto& slice : slices_) {
    if (!slice) continue;
    const Result r = slice->Stop(multi);
    if (r != SUCCESSED) stop_result = r;
  }

  // Written whatever the outcome, so that a later run resumes from the
  // final capacities.
  if (!UpdateIndexFile()) OutputVerbose(verbose, "[weft] Flush index file failed.\n");

  if (stop_result != SUCCESSED) return stop_result;
  if (verify) {
    const Result r = CheckCompletion(true);
    if (r != SUCCESSED) return r;
  }

  const std::string target_path = options_ != nullptr ? options_->target_file_path : std::string();
  if (!target_file_ || target_path.empty() || !target_file_->Rename(target_path)) {
    const unsigned error = static_cast<unsigned>(GetLastErrorCode());
    const std::string tmp_path = target_file_ ? target_file_->path() : std::string();
    OutputVerbose(verbose, "[weft] Rename file failed, GLE: %u, %s => %s.\n", error, tmp_path.c_str(),
                  target_path.c_str());
    return RENAME_TMP_FILE_FAILED;
  }

  // Only now is the download safe at its target; until then the index is
  // what lets a later run resume.
  if (!RemoveFile(index_file_path_)) OutputVerbose(verbose, "[weft] Remove index file failed.\n");

  OutputVerbose(verbose, "[weft] Flush cache to disk successful.\n");
  return SUCCESSED;
}

}  // namespace weft
