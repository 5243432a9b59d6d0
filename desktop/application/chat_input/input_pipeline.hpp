#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop/application/chat_input/input_records.hpp"
#include "desktop/infrastructure/media/audio_extractor.hpp"
#include "desktop/infrastructure/media/frame_extractor.hpp"
#include "desktop/infrastructure/media/media_asset_registry.hpp"

// The attachment preprocessing of a message: the pipeline sorts images and documents into the
// prepared input, then its preprocessors run one after another, each free to add to it.
namespace zentova::app::chat_input {

using infra::media::AudioTranscript;
using infra::media::MediaAssetRegistry;
using infra::media::TimestampedFrame;

class InputPreprocessor {
 public:
  virtual ~InputPreprocessor() = default;
  virtual std::string id() const = 0;
  // Adds to `prepared`; a problem becomes a note, never a failure.
  virtual void process(const RawInputBundle& raw, PreparedInput& prepared) = 0;
};

// Stills and duration of a video.
class FrameExtractor {
 public:
  virtual ~FrameExtractor() = default;
  virtual std::vector<TimestampedFrame> extract(const std::string& video_path) = 0;
  virtual std::optional<double> duration_seconds(const std::string& video_path) = 0;
};

// The sound track of a video and its transcript.
class AudioExtractor {
 public:
  virtual ~AudioExtractor() = default;
  virtual AudioTranscript extract(const std::string& video_path) = 0;
};

class DefaultFrameExtractor final : public FrameExtractor {
 public:
  std::vector<TimestampedFrame> extract(const std::string& video_path) override;
  std::optional<double> duration_seconds(const std::string& video_path) override;
};

// The transcript with the written audio file's path.
class DefaultAudioExtractor final : public AudioExtractor {
 public:
  AudioTranscript extract(const std::string& video_path) override;
};

// Registers each video attachment as a media asset and adds its stills, its transcript and
// notes telling the model how to look at other moments.
class VideoPreprocessor final : public InputPreprocessor {
 public:
  explicit VideoPreprocessor(std::shared_ptr<MediaAssetRegistry> registry);
  VideoPreprocessor(std::shared_ptr<MediaAssetRegistry> registry,
                    std::shared_ptr<FrameExtractor> frames, std::shared_ptr<AudioExtractor> audio);

  std::string id() const override { return "video"; }
  void process(const RawInputBundle& raw, PreparedInput& prepared) override;

 private:
  void process_video(int number, const std::string& path, PreparedInput& prepared);

  std::shared_ptr<MediaAssetRegistry> registry_;
  std::shared_ptr<FrameExtractor> frames_;
  std::shared_ptr<AudioExtractor> audio_;
};

class ImagePreprocessor final : public InputPreprocessor {
 public:
  std::string id() const override { return "image"; }
  void process(const RawInputBundle&, PreparedInput&) override {}
};

class DocumentPreprocessor final : public InputPreprocessor {
 public:
  std::string id() const override { return "document"; }
  void process(const RawInputBundle&, PreparedInput&) override {}
};

class InputPipeline {
 public:
  explicit InputPipeline(std::vector<std::shared_ptr<InputPreprocessor>> preprocessors)
      : preprocessors_(std::move(preprocessors)) {}

  // [video (holding the registry), image, document].
  static InputPipeline default_with_registry(std::shared_ptr<MediaAssetRegistry> registry);

  // Never fails.
  PreparedInput preprocess(RawInputBundle raw) const;

  const std::vector<std::shared_ptr<InputPreprocessor>>& preprocessors() const {
    return preprocessors_;
  }

 private:
  std::vector<std::shared_ptr<InputPreprocessor>> preprocessors_;
};

// Whole seconds as "HH:MM:SS" (hours may have more digits); negative and not-a-number count
// as 0, the fraction is dropped.
std::string clock_text(double seconds);

}  // namespace zentova::app::chat_input
