#pragma once

#include <functional>
#include <optional>
#include <string>

// The sound track of a video, exported by ffmpeg as an M4A file next to the video's stills, and
// its transcript when a speech transcriber is installed.
namespace zentova::infra::media {

struct AudioTranscript {
  std::string transcript_text;  // may be empty
  std::optional<std::string> language;
  std::optional<std::string> audio_path;

  bool operator==(const AudioTranscript&) const = default;
};

struct AudioExtraction {
  AudioTranscript transcript;             // its audio_path is left empty
  std::optional<std::string> audio_path;  // the written audio file

  bool operator==(const AudioExtraction&) const = default;
};

// What a transcriber answers for one audio file: the text and the locale it recognised in.
struct SpeechRecognition {
  std::string text;
  std::string locale;
};
// Transcribes an audio file in the given locale ("en-US"); none when it cannot.
using SpeechTranscriber = std::function<std::optional<SpeechRecognition>(
    const std::string& audio_path, const std::string& locale)>;

// Installed by the speech subsystem; until then no transcript is produced. An empty function
// removes it.
void set_speech_transcriber(SpeechTranscriber transcriber);

// Exports the video's sound track (45 seconds at most, then the export is killed) and
// transcribes it when a transcriber is installed. Every failure gives the empty result.
AudioExtraction extract_audio_with_transcript(const std::string& video_path);

}  // namespace zentova::infra::media
