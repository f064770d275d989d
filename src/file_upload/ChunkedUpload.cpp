#include "src/file_upload/ChunkedUpload.h"

#include <algorithm>
#include <cinttypes>
#include <utility>

#include "host/api/Log.h"
#include "host/api/ToolUtil.h"
#include "src/file_upload/PodFileReader.h"
#include "src/file_upload/UploadAnswers.h"

namespace {

constexpr uint64_t kChunkSize = 10240;
constexpr uint64_t kChunkGapMs = 100;

std::optional<ContentFailure> Fetch(const UploadTask& task, const UploadSettings& settings,
                                    PodFileReader* reader) {
  if (!reader->HasService()) return ContentFailure{"Vexa service error!"};
  if (!reader->IsFile(task.path)) return ContentFailure{"Vexa IsFile Fail"};
  const uint64_t size = reader->GetSize();
  if (!settings.AllowsSize(size)) {
    VRN_LOG(kWarn, "file size limit:%s,%" PRIu64 ",%d", task.path.c_str(), size,
            settings.max_file_size);
    return ContentFailure{"File Size Fail"};
  }
  const bool fetched = std::cmp_greater(size, settings.max_mem_file_size)
                           ? reader->CopyToTempFile(settings.temp_file_path)
                           : reader->ReadToMemory();
  if (!fetched) return ContentFailure{"Read File Fail"};
  if (reader->GetSha256() != task.hash) return ContentFailure{"Md5 Has Changed"};
  return std::nullopt;
}

std::optional<ContentFailure> SendChunks(const UploadTask& task, PodFileReader* reader) {
  const uint64_t size = reader->GetSize();
  const auto total_count = static_cast<uint32_t>((size + kChunkSize - 1) / kChunkSize);
  for (uint32_t index = 1; index <= total_count; ++index) {
    const uint64_t offset = (index - 1) * kChunkSize;
    const auto content = reader->ReadChunk(offset, std::min(kChunkSize, size - offset));
    if (!content) return ContentFailure{"ReadOffsetFile Fail", total_count};
    const ContentChunk chunk{.result = "success",
                             .content = *content,
                             .is_start = index == 1,
                             .is_end = index == total_count,
                             .index = index,
                             .total_count = total_count};
    if (!SendContentChunk(task, chunk)) return ContentFailure{"Send File Msg Fail", total_count};
    if (!chunk.is_end) vrn::CToolUtil::msleep(kChunkGapMs);
  }
  return std::nullopt;
}

}  // namespace

std::optional<uint64_t> UploadByMessage(const UploadTask& task,
                                        vrn::scoped_refptr<IPodService> service,
                                        const UploadSettings& settings) {
  std::optional<ContentFailure> failure;
  {  // The temp file is gone before a failure is answered.
    PodFileReader reader(std::move(service));
    failure = Fetch(task, settings, &reader);
    if (!failure) failure = SendChunks(task, &reader);
    if (!failure) return reader.GetSize();
  }
  SendContentError(task, *failure);
  return std::nullopt;
}
