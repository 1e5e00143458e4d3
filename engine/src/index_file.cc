// The index file beside each target records how far every slice has got,
// so that an interrupted download resumes. Layout: a fixed 29-byte header,
// then one compact JSON object with sorted member names.

#include <cstring>
#include <ctime>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "slice_manager.h"
#include "support/utils.h"

namespace weft {
namespace {

using json = nlohmann::json;

// This text comes before the JSON body. LoadExistingSlices compares these 29 bytes exactly, so any
// change to the text makes existing index files read as INVALID_INDEX_FORMAT.
constexpr char kIndexHeader[] = "WEFT:PARALLEL-FILE-INDEX(2.0)";
constexpr size_t kIndexHeaderSize = sizeof(kIndexHeader) - 1;
static_assert(kIndexHeaderSize == 29);
constexpr char kIndexSuffix[] = ".weftidx";
// The new index is written here first and then renamed over the old one,
// so a crash while writing never leaves a truncated index behind.
constexpr char kStagingSuffix[] = ".tmp";

// A missing member reads as null, which then fails the typed read.
const json& Member(const json& object, const char* name) {
  // It is static so that the returned reference stays valid after the function returns; a
  // non-object also yields it.
  static const json kNull;
  if (!object.is_object()) return kNull;
  const auto it = object.find(name);
  return it == object.end() ? kNull : *it;
}

// Fills bytes with the file's contents plus one trailing zero. On a short read bytes is left
// empty, and the caller's size check then rejects it.
bool ReadWholeFile(const std::string& path, std::vector<char>* bytes) {
  FILE* file = OpenFile(path, "rb");
  if (file == nullptr) return false;
  const int64_t size = GetStreamSize(file);
  bool ok = size >= 0 && SeekFile(file, 0, SeekOrigin::kStart) == 0;
  if (ok) {
    // One zero byte more than the file: the body text ends at the first zero.
    bytes->assign(static_cast<size_t>(size) + 1, 0);
    ok = std::fread(bytes->data(), 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
    if (!ok) bytes->clear();
  }
  CloseFile(file);
  return true;
}

}  // namespace

// The index sits in the target's directory under the target's file name plus kIndexSuffix, so the
// target a.bin gives a.bin.weftidx. An empty result makes both writing and loading the index fail.
std::string SliceManager::MakeIndexFilePath() const {
  if (options_ == nullptr || options_->target_file_path.empty()) return {};
  const std::string& target = options_->target_file_path;
  return AppendFileName(GetDirectory(target), GetFileName(target) + kIndexSuffix);
}

// Saves the begin, capacity, end and index of each slice, with the file size, checksum, URLs,
// temporary file path and the current time. Null slices are skipped. Returns false whenever the
// index was not replaced.
bool SliceManager::UpdateIndexFile() {
  if (index_file_path_.empty() || options_ == nullptr) return false;

  json slices = json::array();
  for (const auto& slice : slices_) {
    if (!slice) continue;
    slices.push_back(
        json{{"begin", slice->begin()}, {"capacity", slice->capacity()}, {"end", slice->end()}, {"index", slice->index()}});
  }
  const json body{
      {"content_md5", content_md5_},
      {"file_size", file_size_},
      {"redirect_url", redirect_url_},
      {"slices", std::move(slices)},
      {"target_tmp_file_path", target_file_ ? target_file_->path() : std::string()},
      {"update_time", static_cast<int64_t>(std::time(nullptr))},
      {"url", options_->url},
  };
  std::string text;
  try {
    // An indent of -1 gives compact output. The strict handler throws on strings that are not
    // valid UTF-8, such as a URL with raw bytes, instead of writing them.
    text = body.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    // Such an index could never be read back; an older one must not
    // outlive this state either.
    RemoveFile(index_file_path_);
    return false;
  }

  const std::string staging = index_file_path_ + kStagingSuffix;
  FILE* file = OpenFile(staging, "wb");
  if (file == nullptr) return false;
  bool ok = std::fwrite(kIndexHeader, 1, kIndexHeaderSize, file) == kIndexHeaderSize;
  ok = ok && std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Each call stands left of &&, so flush and close run even after a failed write, and the file is
  // always closed.
  ok = std::fflush(file) == 0 && ok;
  ok = std::fclose(file) == 0 && ok;
  if (!ok || !RenameFile(staging, index_file_path_)) {
    RemoveFile(staging);
    return false;
  }
  return true;
}

Result SliceManager::LoadExistingSlices(int64_t file_size, const std::string& content_md5) {
  std::vector<char> bytes;
  // A missing or unreadable index returns before any state is touched, leaving slices_ and
  // target_file_ as they were.
  if (index_file_path_.empty() || options_ == nullptr || !ReadWholeFile(index_file_path_, &bytes)) {
    return OPEN_INDEX_FILE_FAILED;
  }
  // bytes holds the file plus a zero, so this needs at least the 29 header bytes. With exactly 29
  // the body is empty and parsing throws.
  if (bytes.size() < kIndexHeaderSize + 1 || std::memcmp(bytes.data(), kIndexHeader, kIndexHeaderSize) != 0) {
    return INVALID_INDEX_FORMAT;
  }

  std::shared_ptr<TargetFile> tmp_file;
  try {
    // The body string stops at the first zero byte, which is the appended one unless the file
    // holds a zero of its own.
    const json index = json::parse(std::string(bytes.data() + kIndexHeaderSize));

    const int64_t update_time = Member(index, "update_time").get<int64_t>();
    // A negative tmp_file_expired_time turns the age check off. With a limit of 3600, an index
    // written 4000 seconds ago gives TMP_FILE_EXPIRED.
    if (options_->tmp_file_expired_time >= 0 &&
        static_cast<int64_t>(std::time(nullptr)) - update_time > options_->tmp_file_expired_time) {
      return TMP_FILE_EXPIRED;
    }

    const int64_t recorded_size = Member(index, "file_size").get<int64_t>();
    if (recorded_size != file_size) {
      OutputVerbose(options_->verbose_functor, "[weft] File size has changed, tmp file expired: %lld -> %lld.\n",
                    static_cast<long long>(recorded_size), static_cast<long long>(file_size));
      return TMP_FILE_EXPIRED;
    }

    const std::string recorded_md5 = Member(index, "content_md5").get<std::string>();
    // Checksums are compared without letter case, and a difference counts only when
    // content_md5_enabled is set.
    if (!EqualsIgnoreAsciiCase(recorded_md5, content_md5) && options_->content_md5_enabled) {
      OutputVerbose(options_->verbose_functor, "[weft] Content md5 has changed, tmp file expired: %s -> %s.\n",
                    recorded_md5.c_str(), content_md5.c_str());
      return TMP_FILE_EXPIRED;
    }

    const std::string tmp_path = Member(index, "target_tmp_file_path").get<std::string>();
    if (!FileIsReadWritable(tmp_path)) return TMP_FILE_CANNOT_RW;

    tmp_file = std::make_shared<TargetFile>(tmp_path);
    if (!tmp_file->Open()) return OPEN_TMP_FILE_FAILED;
    // The temporary file must already have the full file size, since slices write at absolute
    // offsets within it.
    if (tmp_file->FileSize() != file_size) return TMP_FILE_SIZE_ERROR;

    if (Member(index, "url").get<std::string>() != options_->url) return URL_DIFFERENT;
    if (Member(index, "redirect_url").get<std::string>() != redirect_url_ && options_->redirected_url_check_enabled) {
      return REDIRECT_URL_DIFFERENT;
    }

    // Slices are replaced only once every check above has passed; each new Slice keeps a shared
    // pointer to this manager.
    slices_.clear();
    const json& slices = Member(index, "slices");
    // A null slices member restores no slices; any other non-array value makes get_ref throw.
    if (!slices.is_null()) {
      for (const json& element : slices.get_ref<const json::array_t&>()) {
        const int64_t capacity = Member(element, "capacity").get<int64_t>();
        const int64_t end = Member(element, "end").get<int64_t>();
        const int64_t begin = Member(element, "begin").get<int64_t>();
        const int32_t slice_index = Member(element, "index").get<int32_t>();
        slices_.push_back(std::make_shared<Slice>(slice_index, begin, end, capacity, shared_from_this()));
      }
    }
  } catch (const json::exception& e) {
    OutputVerbose(options_->verbose_functor, "[weft] Load exist slice exception: %s.\n", e.what());
    // A failure part-way through the list must not leave some slices loaded and others not.
    slices_.clear();
    return INVALID_INDEX_FORMAT;
  }

  // The manager's file, checksum and size change only on success; on every early return tmp_file
  // is simply dropped.
  target_file_ = std::move(tmp_file);
  content_md5_ = content_md5;
  file_size_ = file_size;
  OutputVerbose(options_->verbose_functor, "[weft] Load exist slice success.\n");
  DumpSlices();
  return SUCCESSED;
}

}  // namespace weft
