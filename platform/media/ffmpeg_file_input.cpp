// SPDX-License-Identifier: Apache-2.0
#include "platform/media/ffmpeg_file_input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "platform/core/error.h"

extern "C" {
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

namespace platform {

namespace {

constexpr int kIoBufferSize = 1 << 16;

// Buffer size handed to avio_alloc_context; the buffer is later freed through io->buffer rather
// than this pointer, because the I/O context may replace it while reading.
int refuseFurtherFiles(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
  // Installed as the format context's io_open, so every request by a demuxer to open another file
  // or address fails with EPERM.
  return AVERROR(EPERM);
}

// Formats whose files only name other files or network addresses to read.
// Even with every opening refused, their demuxers fail with misleading
// reasons (an HLS playlist reports that memory ran out), so they are
// recognised by name and refused in words the user can act on.
const char* refersElsewhere(const AVInputFormat& format) {
  const std::string_view name = format.name;
  if (name == "hls" || name == "dash" || name == "concat" || name == "imf") {
    return "is a playlist that refers to other files, which this tool does not read; give it a single video file";
  }
  if (name == "sdp" || name == "rtp" || name == "rtsp" || name == "sap") {
    return "describes a network stream, which this tool does not read; give it a single video file";
  }
  return nullptr;
}

// Holds the options given to avformat_open_input and frees whatever that call leaves in the
// dictionary, also when the constructor throws.
struct Options {
  AVDictionary* entries = nullptr;
  Options() = default;
  Options(const Options&) = delete;
  Options& operator=(const Options&) = delete;
  ~Options() { av_dict_free(&entries); }
};

}  // namespace

int FfmpegFileInput::read(void* opaque, uint8_t* buffer, int size) {
  // The opaque pointer is the FfmpegFileInput passed to avio_alloc_context in the constructor.
  auto& self = *static_cast<FfmpegFileInput*>(opaque);
  for (;;) {
    ssize_t got = ::read(self.file_.fd, buffer, static_cast<size_t>(size));
    if (got > 0) {
      // The bytes go to continuity_ with the offset they were read from, before position_
      // advances, so the transport scanner places each byte at its file offset.
      self.continuity_.consume(self.position_, buffer, static_cast<size_t>(got));
      self.position_ += got;
      return static_cast<int>(got);
    }
    if (got == 0) return AVERROR_EOF;
    // An interrupted read is retried; any other failure becomes an AVERROR code.
    if (errno != EINTR) return AVERROR(errno);
  }
}

int64_t FfmpegFileInput::seek(void* opaque, int64_t offset, int whence) {
  auto& self = *static_cast<FfmpegFileInput*>(opaque);
  // AVSEEK_SIZE only asks for the file's total size, answered from fstat without moving the file
  // position.
  if (whence & AVSEEK_SIZE) {
    struct stat info {};
    if (::fstat(self.file_.fd, &info) != 0) return AVERROR(errno);
    return info.st_size;
  }
  // AVSEEK_FORCE is masked off so lseek gets a plain SEEK_SET, SEEK_CUR or SEEK_END.
  off_t at = ::lseek(self.file_.fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  if (at < 0) return AVERROR(errno);
  // position_ follows every successful seek, so the next read reports the right offset to
  // continuity_.
  self.position_ = at;
  return at;
}

// For streams video, audio, cover art, video, the result is {0, 3}.
std::vector<int> videoStreamIndices(const AVFormatContext& format) {
  std::vector<int> indices;
  for (unsigned i = 0; i < format.nb_streams; ++i) {
    const AVStream* stream = format.streams[i];
    if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    // Embedded cover art is a still picture, not a video track.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) continue;
    indices.push_back(static_cast<int>(i));
  }
  return indices;
}

std::string ffmpegErrorText(int averror) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(averror, text, sizeof text);
  return text;
}

FfmpegFileInput::FileDescriptor::~FileDescriptor() {
  if (fd >= 0) ::close(fd);
}

void FfmpegFileInput::IoContextDeleter::operator()(AVIOContext* io) const {
  av_freep(&io->buffer);
  avio_context_free(&io);
}

void FfmpegFileInput::FormatContextDeleter::operator()(AVFormatContext* format) const {
  avformat_close_input(&format);
}

FfmpegFileInput::FfmpegFileInput(const std::string& path) {
  // Non-blocking so that a FIFO without a writer cannot hang the open.
  file_.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (file_.fd < 0) throw systemError(kMediaErrorDomain, errno, "The file \"" + path + "\" could not be opened");
  struct stat info {};
  // When fstat fails, info stays zeroed, so the path is reported as not a regular file.
  if (::fstat(file_.fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    if (S_ISDIR(info.st_mode)) throw Error(kMediaErrorDomain, EISDIR, "The path \"" + path + "\" is a directory, not a video file.");
    throw Error(kMediaErrorDomain, EINVAL, "The path \"" + path + "\" is not a regular file.");
  }
  ::fcntl(file_.fd, F_SETFL, ::fcntl(file_.fd, F_GETFL) & ~O_NONBLOCK);

  // If avio_alloc_context fails, the buffer is freed here; once io_ holds it, IoContextDeleter
  // frees it.
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer) io_.reset(avio_alloc_context(buffer, kIoBufferSize, 0, this, read, nullptr, seek));
  if (!io_) av_free(buffer);
  format_.reset(avformat_alloc_context());
  if (!io_ || !format_) throw Error(kMediaErrorDomain, ENOMEM, "Out of memory while opening the video file.");
  format_->pb = io_.get();
  // With AVFMT_FLAG_CUSTOM_IO, closing the format context leaves pb alone; io_ stays its owner.
  format_->flags |= AVFMT_FLAG_CUSTOM_IO;
  format_->io_open = refuseFurtherFiles;

  const AVInputFormat* probed = nullptr;
  // Probing reads from the start of the file through io_; a negative result means
  // avformat_open_input probes again itself.
  int result = av_probe_input_buffer2(io_.get(), &probed, nullptr, nullptr, 0, 0);
  if (result >= 0 && probed) {
    if (const char* why = refersElsewhere(*probed)) {
      throw Error(kMediaErrorDomain, AVERROR(ENOTSUP), oneLineSentence("The file \"" + path + "\" " + why));
    }
  }
  // Nested demuxers (a concat list's entries) open files through the
  // protocols rather than io_open; a list naming no protocol leaves none.
  Options options;
  av_dict_set(&options.entries, "protocol_whitelist", "none", 0);
  // avformat_open_input frees the context on failure and leaves null.
  AVFormatContext* opening = format_.release();
  // The context is released first so the unique_ptr never holds a pointer that avformat_open_input
  // has freed; whatever comes back, null on failure, is adopted again.
  result = avformat_open_input(&opening, nullptr, result >= 0 ? probed : nullptr, &options.entries);
  format_.reset(opening);
  if (result < 0) {
    throw Error(kMediaErrorDomain, result,
                oneLineSentence("The file \"" + path + "\" is not a readable media file: " +
                                ffmpegErrorText(result)));
  }
  // Continuity counters exist only in MPEG transport streams; stopping frees the scanner's pending
  // bytes and ignores later reads.
  if (std::string_view(format_->iformat->name) != "mpegts") continuity_.stop();
  result = avformat_find_stream_info(format_.get(), nullptr);
  if (result < 0) {
    throw Error(kMediaErrorDomain, result,
                oneLineSentence("The streams of \"" + path + "\" could not be read: " +
                                ffmpegErrorText(result)));
  }
}

// Members are destroyed in reverse order: the format context closes before the I/O context is
// freed and the descriptor closed.
FfmpegFileInput::~FfmpegFileInput() = default;

}  // namespace platform
