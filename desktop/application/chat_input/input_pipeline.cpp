#include "desktop/application/chat_input/input_pipeline.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "core/text/text.hpp"

namespace zentova::app::chat_input {

std::string clock_text(double seconds) {
  std::uint64_t whole = 0;
  if (seconds > 0) {
    constexpr double kMax = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    whole = seconds >= kMax ? std::numeric_limits<std::uint64_t>::max()
                            : static_cast<std::uint64_t>(seconds);
  }
  return fmt::format("{:02}:{:02}:{:02}", whole / 3600, (whole % 3600) / 60, whole % 60);
}

std::vector<TimestampedFrame> DefaultFrameExtractor::extract(const std::string& video_path) {
  return infra::media::extract_video_thumbnails(video_path);
}

std::optional<double> DefaultFrameExtractor::duration_seconds(const std::string& video_path) {
  return infra::media::get_video_duration_secs(video_path);
}

AudioTranscript DefaultAudioExtractor::extract(const std::string& video_path) {
  auto extraction = infra::media::extract_audio_with_transcript(video_path);
  AudioTranscript out = std::move(extraction.transcript);
  if (!out.audio_path) out.audio_path = std::move(extraction.audio_path);
  return out;
}

VideoPreprocessor::VideoPreprocessor(std::shared_ptr<MediaAssetRegistry> registry)
    : VideoPreprocessor(std::move(registry), std::make_shared<DefaultFrameExtractor>(),
                        std::make_shared<DefaultAudioExtractor>()) {}

VideoPreprocessor::VideoPreprocessor(std::shared_ptr<MediaAssetRegistry> registry,
                                     std::shared_ptr<FrameExtractor> frames,
                                     std::shared_ptr<AudioExtractor> audio)
    : registry_(std::move(registry)), frames_(std::move(frames)), audio_(std::move(audio)) {}

void VideoPreprocessor::process(const RawInputBundle& raw, PreparedInput& prepared) {
  int number = 0;
  for (const auto& attachment : raw.attachments) {
    if (attachment.kind != InputAttachmentKind::Video) continue;
    process_video(++number, attachment.path, prepared);
  }
}

void VideoPreprocessor::process_video(int number, const std::string& path,
                                      PreparedInput& prepared) {
  const auto frames = frames_->extract(path);
  std::optional<double> duration = frames_->duration_seconds(path);
  if (!duration && !frames.empty()) {
    duration = std::max_element(frames.begin(), frames.end(), [](const auto& a, const auto& b) {
                 return a.timestamp_secs < b.timestamp_secs;
               })->timestamp_secs;
  }

  MediaAsset asset;
  asset.id = "placeholder";
  asset.kind = infra::media::MediaAssetKind::Video;
  asset.source_path = path;
  asset.duration_seconds = duration;
  const MediaAssetId id = registry_->register_asset(std::move(asset));
  if (auto registered = registry_->resolve(id)) prepared.media_assets.push_back(*registered);

  const std::string duration_text =
      duration ? " (duration " + clock_text(*duration) + ")" : std::string();
  prepared.context_notes.push_back(
      fmt::format("[Video {}] id={}{}. Use the `video_frame_at` tool with this id and a "
                  "`timestamp_seconds` to see any frame you need.",
                  number, id, duration_text));

  if (!frames.empty()) {
    std::vector<std::string> clocks;
    int k = 0;
    for (const auto& frame : frames) {
      const std::string clock = clock_text(frame.timestamp_secs);
      PreparedImage image;
      image.path = frame.frame_path;
      image.source_media_id = id;
      image.timestamp_seconds = frame.timestamp_secs;
      image.label = fmt::format("Video {} frame {} @ {}", number, ++k, clock);
      prepared.images.push_back(std::move(image));
      clocks.push_back(clock);
    }
    prepared.context_notes.push_back(
        fmt::format("[Video {}] frames included at: {}.", number, fmt::join(clocks, ", ")));
  } else {
    prepared.context_notes.push_back(
        fmt::format("[Video {}] no frames could be extracted; call `video_frame_at` if you need "
                    "a specific moment.",
                    number));
  }

  const AudioTranscript transcript = audio_->extract(path);
  if (!transcript.transcript_text.empty()) {
    const std::string language =
        transcript.language ? " (" + *transcript.language + ")" : std::string();
    prepared.context_notes.push_back(fmt::format("[Video {} transcript{}] {}", number, language,
                                                 core::trim(transcript.transcript_text)));
  } else if (transcript.audio_path) {
    prepared.context_notes.push_back(
        fmt::format("[Video {}] audio extracted but no transcript was produced (Speech "
                    "permission may be denied).",
                    number));
  }
}

InputPipeline InputPipeline::default_with_registry(std::shared_ptr<MediaAssetRegistry> registry) {
  return InputPipeline({std::make_shared<VideoPreprocessor>(std::move(registry)),
                        std::make_shared<ImagePreprocessor>(),
                        std::make_shared<DocumentPreprocessor>()});
}

PreparedInput InputPipeline::preprocess(RawInputBundle raw) const {
  PreparedInput prepared;
  prepared.text = raw.text;
  for (const auto& attachment : raw.attachments) {
    if (attachment.kind == InputAttachmentKind::Image) {
      prepared.images.push_back(PreparedImage{attachment.path, {}, {}, {}});
    } else if (attachment.kind == InputAttachmentKind::Document) {
      prepared.document_paths.push_back(attachment.path);
    }
  }
  for (const auto& preprocessor : preprocessors_) preprocessor->process(raw, prepared);
  return prepared;
}

}  // namespace zentova::app::chat_input
