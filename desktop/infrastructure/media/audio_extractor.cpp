#include "desktop/infrastructure/media/audio_extractor.hpp"

#include <filesystem>
#include <mutex>

#include "core/process/process.hpp"
#include "core/text/text.hpp"
#include "desktop/infrastructure/media/media_programs.hpp"

namespace zentova::infra::media {
namespace fs = std::filesystem;

namespace {

constexpr const char* kDefaultLocale = "en-US";

std::mutex& transcriber_mutex() {
  static std::mutex mutex;
  return mutex;
}

SpeechTranscriber& transcriber_slot() {
  static SpeechTranscriber transcriber;
  return transcriber;
}

SpeechTranscriber current_transcriber() {
  std::lock_guard lock(transcriber_mutex());
  return transcriber_slot();
}

}  // namespace

void set_speech_transcriber(SpeechTranscriber transcriber) {
  std::lock_guard lock(transcriber_mutex());
  transcriber_slot() = std::move(transcriber);
}

AudioExtraction extract_audio_with_transcript(const std::string& video_path) {
  const auto thumbs = video_thumbs_folder(/*tmp_without_home=*/false);
  const auto program = build_or_find_audio_extractor();
  const auto video = absolute_video_path(video_path);
  if (!thumbs || !program || !video || !is_media_file(*video)) return {};
  const std::string file_name = video->filename().string();
  if (file_name.empty() || !core::is_valid_utf8(file_name)) return {};
  const auto folder = video_media_folder(*thumbs, *video);
  if (!folder) return {};
  const fs::path audio = *folder / (file_name + ".m4a");
  std::error_code ignored;
  fs::remove(audio, ignored);

  core::ProcessSpec spec;
  spec.program = *program;
  spec.args = {"-nostdin",
               "-hide_banner",
               "-loglevel",
               "error",
               "-y",
               "-i",
               media_file_argument(*video),
               "-map",
               "0:a:0",
               "-vn",
               "-c:a",
               "aac",
               media_file_argument(audio)};
  spec.stdin_mode = core::Stdio::Null;
  spec.stdout_mode = core::Stdio::Null;
  spec.stderr_mode = core::Stdio::Null;
  spec.timeout = media_deadlines().audio;
  spec.die_with_parent = true;
  spec.kill_grace = std::chrono::milliseconds(0);
  const auto out = core::run_process(spec);
  if (!out || !out->success() || !is_nonempty_file(audio)) {
    // A killed export may have left a partial file behind; it is nobody's audio.
    if (out && (out->timed_out || out->cancelled)) fs::remove(audio, ignored);
    return {};
  }
  make_private(audio);

  AudioExtraction result;
  result.audio_path = audio.string();
  if (const auto transcriber = current_transcriber()) {
    if (auto recognised = transcriber(audio.string(), kDefaultLocale)) {
      if (!recognised->text.empty()) {
        result.transcript.transcript_text = std::move(recognised->text);
        if (!recognised->locale.empty()) result.transcript.language = recognised->locale;
      }
    }
  }
  return result;
}

}  // namespace zentova::infra::media
